#pragma once

// What the benchmarks that run a program beside its yardstick report: medians of the pairs and
// the machine's load while they ran. Header-only, free of Qt.
#include <algorithm>
#include <fstream>
#include <vector>

namespace lumaren::bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value below which a share `q` (0 to 1) of `v` lies, between neighbours: the spread of the
// pairs beside their median (quartiles at 0.25 and 0.75).
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

// The machine's one-minute load average: other builds may share these cores.
inline double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace lumaren::bench
