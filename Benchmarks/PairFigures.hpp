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

// The machine's one-minute load average: other builds may share these cores.
inline double loadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

}  // namespace lumaren::bench
