#pragma once

// How the benchmark binaries start: the benchmarks the command line names, run under a Qt
// application object on the offscreen platform where they need one, with the app's log kept
// out of the user's folders. Header-only and free of Qt, so a binary that links no Qt library
// uses it too: the application type comes from the caller.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace lumaren::bench {

// A file of this run in the temporary folder: "lumaren-<prefix>-<pid>-<name>".
inline std::filesystem::path scratch(const std::string& prefix, const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("lumaren-" + prefix + "-" + std::to_string(::getpid()) + "-" + name);
}

// Runs the benchmarks the command line names; 1, running none, when it holds an argument
// Google Benchmark does not know.
inline int runSpecified(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Keeps the app's log off the figures, unless LUMAREN_LOG_STDERR already says otherwise.
inline void quietLog() {
    ::setenv("LUMAREN_LOG_STDERR", "0", 0);
}

// Runs the benchmarks the command line names with the app's log kept quiet; `home`, the
// private home they make their files in (and any home made below it), goes at exit, after what
// the benchmarks' own statics write on their way out.
inline int runInHome(int argc, char** argv, const std::filesystem::path& home) {
    static std::filesystem::path folder;
    folder = home;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
    quietLog();
    return runSpecified(argc, argv);
}

// Puts Qt on its offscreen platform, so that windows are made and painted with no display
// server. Before the application object is made.
inline void offscreen() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// The benchmarks of a binary whose code needs a Qt application object, with the app's log off
// the figures: `App` is QApplication for widgets, QCoreApplication for an event loop alone.
template <class App>
int runInApplication(int argc, char** argv) {
    quietLog();
    offscreen();
    App app(argc, argv);
    return runSpecified(argc, argv);
}

}  // namespace lumaren::bench
