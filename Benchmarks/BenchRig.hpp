#pragma once

// What the brightness and volume benchmarks share: scratch files of this run, the simulated
// machine with the DDC/CI service over it on virtual time, the brightness service and the
// displays made over it, the figures of a slider drag, and a main that keeps the app's log out of
// the user's folders.
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "Benchmarks/BenchMain.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/Machine.hpp"

namespace lumaren::bench {

// The default world on a manual loop with its defaults in a scratch file and the DDC/CI service
// over its monitors. The brightness service comes from makeBrightness(), so that a benchmark can
// hand it services made after the machine; close() takes it down again in order.
struct MachineRig {
    explicit MachineRig(const std::string& prefix) : defaults(scratch(prefix, "defaults.json")) {}

    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    platform::UserDefaults defaults;
    platform::NotificationCenter notifications{loop};
    DisplayManagerAccessor accessor;
    DDCService ddc{{machine.registry(), machine.i2c(), machine.windowServer(),
                    machine.nativeBrightness(), loop.clock()}};

    std::shared_ptr<BrightnessService> makeBrightness(SettingsService* settings = nullptr) {
        return std::make_shared<BrightnessService>(BrightnessService::Dependencies{
            loop, machine.windowServer(), machine.registry(), machine.nativeBrightness(), defaults,
            notifications, ddc, accessor, settings});
    }

    // The displays of these numbers, over one context whose brightness calls go to `brightness`.
    DisplayList makeDisplays(BrightnessService& brightness,
                             std::initializer_list<platform::DisplayID> ids) {
        auto context = std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, machine.windowServer(), machine.screens(), defaults, nullptr, &brightness});
        DisplayList displays;
        for (platform::DisplayID id : ids) displays.push_back(DisplayInfo::make(context, id));
        return displays;
    }

    // Forgets the displays, lets the brightness service go and runs what it left to the end.
    void close(std::shared_ptr<BrightnessService>& brightness) {
        accessor.displays.clear();
        brightness.reset();
        loop.runUntilIdle();
        loop.manualClock().shutdown();
    }
};

// What a slider drag on one monitor came to: the writes the monitor took, how late the value
// that counts began its write (virtual seconds), and whether the monitor ended on it.
struct DragResult {
    int writes = 0;
    double lag = 0;
    bool finalOk = false;
};

// The drag's figures as the counters `writes`, `lag_ms` and `final_ok`.
inline void reportDrag(benchmark::State& state, const DragResult& r) {
    state.counters["writes"] = r.writes;
    state.counters["lag_ms"] = r.lag * 1000;
    state.counters["final_ok"] = r.finalOk ? 1 : 0;
}

// Runs the benchmarks named on the command line with the app's log in the scratch file `log`,
// then removes it and the scratch files and folders of `leftovers`.
inline int runBenchmarks(int argc, char** argv, const std::string& prefix, const std::string& log,
                         std::initializer_list<const char*> leftovers) {
    quietLog();
    platform::Log::setFilePath(scratch(prefix, log));
    if (runSpecified(argc, argv) != 0) return 1;
    std::error_code ec;
    std::filesystem::remove(scratch(prefix, log), ec);
    for (const char* name : leftovers) std::filesystem::remove_all(scratch(prefix, name), ec);
    return 0;
}

}  // namespace lumaren::bench
