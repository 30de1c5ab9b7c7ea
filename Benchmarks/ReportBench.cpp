// The diagnostic report from a full log: two generations of 4 MiB, every line within the last
// half hour and one in four naming a display by UUID. Reading the log back, then laying out
// the report with its UUID aliases; time per report and the peak of heap memory it takes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <new>

#include "LumarenApp/settings/DebugInfo.hpp"
#include "LumarenApp/settings/DebugReport.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"

using namespace lumaren;
namespace fs = std::filesystem;

namespace {

// The heap in use and its high-water mark, counted by the allocation functions below.
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

void noteAllocated(std::int64_t n) {
    const auto now = inUse.fetch_add(n) + n;
    auto high = peak.load();
    while (now > high && !peak.compare_exchange_weak(high, now)) {
    }
}

std::string stamp(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S.123", &tm);
    return buf;
}

// One generation of `bytes`, its lines spread over the last 25 minutes before `now`.
std::string generation(std::size_t bytes, std::chrono::system_clock::time_point now, int shift) {
    std::string out;
    out.reserve(bytes + 256);
    for (int i = 0; out.size() < bytes; ++i) {
        const auto t = now - std::chrono::seconds(1500 - (i / 60) % 1400);
        out += stamp(t) + " [4242] [com.orlvane.lumaren:ddc] info: ";
        if (i % 4 == 0) {
            char uuid[48];
            std::snprintf(uuid, sizeof uuid, "%08X-1234-4ABC-8DEF-%012X", (i + shift) % 7, i % 5);
            out += std::string("read VCP 0x10 on display ") + uuid + " in 41 ms\n";
        } else {
            out += "brightness 40 of 100 written, read back 40 after the settle time\n";
        }
    }
    return out;
}

void BM_ReportFromAFullLog(benchmark::State& state) {
    const auto dir =
        fs::temp_directory_path() / ("lumaren-report-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto file = dir / "app.log";
    auto older = file;
    older += ".1";
    const auto now = std::chrono::system_clock::now();
    const auto size = static_cast<std::size_t>(platform::Log::kMaxFileBytes);
    (void)platform::FileIO::writeAtomically(older, generation(size, now, 0));
    (void)platform::FileIO::writeAtomically(file, generation(size, now, 3));

    std::int64_t peakBytes = 0;
    std::size_t lines = 0, length = 0;
    for (auto _ : state) {
        const auto before = inUse.load();
        peak = before;
        const auto recent = DebugInfo::recentLog(file, now, {});
        const auto text = DebugReport::text(
            "2.0", "Version 26.2 (Build 25C56)", "Mac16,1, Apple M4",
            {{"Studio", false, true, 0x610, 0x9c, "1920 \u00D7 1080 HiDPI, 60Hz"}}, recent.lines,
            recent.allRuns);
        benchmark::DoNotOptimize(text.data());
        peakBytes = std::max<std::int64_t>(peakBytes, peak.load() - before);
        lines = recent.lines.size();
        length = text.size();
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(peakBytes) / (1024.0 * 1024.0);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["report_MiB"] = static_cast<double>(length) / (1024.0 * 1024.0);
    fs::remove_all(dir);
}
BENCHMARK(BM_ReportFromAFullLog)->Unit(benchmark::kMillisecond);

}  // namespace

// Counting allocation functions: the size sits in a header before the block.
void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    noteAllocated(static_cast<std::int64_t>(n));
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    inUse.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
// Declared first: clang's <new> declares the sized one only with -fsized-deallocation.
void operator delete(void* p, std::size_t) noexcept;
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

BENCHMARK_MAIN();
