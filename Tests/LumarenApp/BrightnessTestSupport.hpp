#pragma once

// Shared by the brightness tests: the brightness service on a simulated machine, with the real
// DDC/CI channel, on a manual main loop; recording stand-ins for Extra Brightness, presets and
// the gamma service.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/brightness/DDCServiceAdapter.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/Settle.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::brightnesstest {

using platform::DisplayID;

class RecordingBrightnessNeighbours final : public BrightnessOverlayCalls,
                                            public PresetManualChangeCalls,
                                            public GammaAdjustmentCalls {
public:
    void syncOverlay(DisplayInfo& display) override {
        std::lock_guard lock(mutex_);
        overlaySyncs_.push_back(display.displayID);
    }
    void noteManualChange() override {
        std::lock_guard lock(mutex_);
        ++manualChanges_;
    }
    bool hasActiveAdjustment(DisplayID display) override {
        std::lock_guard lock(mutex_);
        return active_.count(display) > 0;
    }
    void reapply(DisplayID display) override {
        std::lock_guard lock(mutex_);
        reapplied_.push_back(display);
    }

    void setActiveAdjustment(DisplayID display) {
        std::lock_guard lock(mutex_);
        active_.insert(display);
    }
    std::vector<DisplayID> overlaySyncs() {
        std::lock_guard lock(mutex_);
        return overlaySyncs_;
    }
    int manualChanges() {
        std::lock_guard lock(mutex_);
        return manualChanges_;
    }
    std::vector<DisplayID> reapplied() {
        std::lock_guard lock(mutex_);
        return reapplied_;
    }

private:
    std::mutex mutex_;
    std::vector<DisplayID> overlaySyncs_;
    int manualChanges_ = 0;
    std::set<DisplayID> active_;
    std::vector<DisplayID> reapplied_;
};

// One DDC/CI write of VCP 0x10 the monitor took, with the virtual time it started.
struct MonitorWrite {
    double time;
    int value;
    bool operator==(const MonitorWrite&) const = default;
};

struct Posted {
    std::string name;
    nlohmann::json userInfo;
    double time;
};

struct BrightnessFixture : ::testing::Test, lumaren::testing::OnManualLoop {
    sim::World world = sim::defaultWorld();
    std::unique_ptr<sim::Machine> machinePtr;
    std::filesystem::path defaultsFile =
        lumaren::testing::sandbox() / "config" / "lumaren" /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(defaultsFile);
    platform::NotificationCenter notifications{loop};
    DisplayManagerAccessor accessor;
    lumaren::testing::RecordingUsageEvents usage;
    RecordingBrightnessNeighbours fakes;
    std::unique_ptr<DDCService> ddc;
    std::shared_ptr<BrightnessService> service;
    std::shared_ptr<const DisplayInfo::Context> context;
    std::vector<Posted> posted;
    std::vector<platform::Connection> observers;
    // How make() lets the service go, when a test needs to see it go.
    std::function<void(BrightnessService*)> deleter;

    sim::Machine& machine() {
        if (!machinePtr) machinePtr = std::make_unique<sim::Machine>(loop.clock(), world);
        return *machinePtr;
    }

    BrightnessService& make(SettingsService* settings = nullptr, bool demo = false) {
        auto& m = machine();
        if (!ddc)
            ddc = std::make_unique<DDCService>(DDCService::Platform{
                m.registry(), m.i2c(), m.windowServer(), m.nativeBrightness(), loop.clock()});
        BrightnessService::Dependencies dependencies{
            loop,         m.windowServer(),
            m.registry(), m.nativeBrightness(),
            *defaults,    notifications,
            *ddc,         accessor,
            settings,     BrightnessNeighbours{&fakes, &fakes, &fakes, &usage},
            demo};
        if (deleter)
            service.reset(new BrightnessService(std::move(dependencies)), deleter);
        else
            service = std::make_shared<BrightnessService>(std::move(dependencies));
        context = std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, m.windowServer(), m.screens(), *defaults, nullptr, service.get(), false});
        for (const char* name :
             {BrightnessService::kRouteChanged, BrightnessService::kBuiltinBrightnessDidChange,
              BrightnessService::kBuiltinManualAdjust, BrightnessService::kExternalManualAdjust})
            observers.push_back(
                notifications.addObserver(name, [this](const platform::Notification& n) {
                    posted.push_back({n.name, n.userInfo, loop.clock().monotonic()});
                }));
        return *service;
    }

    // The display object as the display list would make it, and listed.
    std::shared_ptr<DisplayInfo> display(DisplayID id) {
        for (const auto& d : accessor.displays)
            if (d->displayID == id) return d;
        auto d = DisplayInfo::make(context, id);
        accessor.displays.push_back(d);
        return d;
    }

    // Drops the service as a quitting app does: its work still queued finds it gone.
    void dropService() {
        observers.clear();
        accessor.displays.clear();
        context.reset();
        service.reset();
        loop.runUntilIdle();
    }

    void TearDown() override {
        dropService();
        loop.manualClock().shutdown();
        ddc.reset();
    }

    // The monitor's brightness writes, with their start on the virtual clock.
    std::vector<MonitorWrite> writes(DisplayID d) {
        std::vector<MonitorWrite> out;
        for (const auto& e : machine().events().ofKind("ddc.vcp"))
            if (e["display"] == d && e["op"] == "set" && e["code"] == 0x10)
                out.push_back({e["t"].get<double>() - platform::ManualClock::kDefaultWallStart,
                               e["value"].get<int>()});
        return out;
    }
    std::vector<int> writtenValues(DisplayID d) {
        std::vector<int> out;
        for (const auto& w : writes(d)) out.push_back(w.value);
        return out;
    }
    // The input reads and writes (VCP 0x60) the display saw, "get" or "set <value>".
    std::vector<std::string> inputTraffic(DisplayID d = 2) {
        std::vector<std::string> out;
        for (const auto& e : machine().events().ofKind("ddc.vcp"))
            if (e["display"] == d && e["code"] == 0x60)
                out.push_back(
                    e["op"].get<std::string>() +
                    (e["op"] == "set" ? " " + std::to_string(e["value"].get<int>()) : ""));
        return out;
    }
    std::size_t countEvents(const std::string& kind) {
        return machine().events().ofKind(kind).size();
    }
    int monitorBrightness(const std::string& key) {
        return machine().world().findKey(key)->i2c->monitor->vcp.at(0x10).current;
    }
    // The top of the display's gamma ramp: the dimmer's factor as the window server shows it.
    double gammaTop(DisplayID d) {
        auto table = machine().windowServer().gammaTable(d, 256);
        return table ? table->red.back() : -1;
    }
    std::vector<std::string> postedNames() const {
        std::vector<std::string> out;
        for (const auto& p : posted) out.push_back(p.name);
        return out;
    }
    std::size_t countPosted(const std::string& name) const {
        const auto names = postedNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
    std::vector<nlohmann::json> ddcResults() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : usage.events())
            if (e.event == vy::Events::ddc_result) out.push_back(e.payload);
        return out;
    }
};

// The brightness service over the app's settings store, as the app makes it: the store reads
// the stored preferences ("Smooth brightness changes" among them) from the test's defaults.
struct SettingsBrightnessFixture : BrightnessFixture {
    std::unique_ptr<LaunchService> launch;
    std::unique_ptr<SettingsService> settings;

    // The settings store, then the brightness service over it.
    BrightnessService& makeWithSettings() {
        launch = std::make_unique<LaunchService>(machine().loginItems());
        settings = std::make_unique<SettingsService>(SettingsService::Dependencies{
            .loop = loop,
            .defaults = *defaults,
            .launch = *launch,
            .usage = usage,
            .notifications = notifications,
            .supportDir = lumaren::testing::sandbox() / "data" / "Lumaren"});
        return make(settings.get());
    }
    void TearDown() override {
        dropService();  // before the settings it reads
        settings.reset();
        BrightnessFixture::TearDown();
    }
};

// The display list with the real brightness service and DDC/CI channel as its neighbours.
struct DisplayListFixture : BrightnessFixture {
    ReconfigEvents reconfigEvents{loop};
    std::unique_ptr<DDCServiceAdapter> adapter;
    std::unique_ptr<DisplayManager> manager;

    void makeDisplayList() {
        make();
        adapter = std::make_unique<DDCServiceAdapter>(*ddc);
        DisplayNeighbours neighbours;
        neighbours.ddc = adapter.get();
        neighbours.ddcMatcher = adapter.get();
        neighbours.brightness = service.get();
        auto& m = machine();
        manager = std::make_unique<DisplayManager>(DisplayManager::Dependencies{
            loop, m.windowServer(), m.screens(), m.registry(), m.nativeBrightness(), *defaults,
            reconfigEvents, accessor, neighbours});
    }
    void TearDown() override {
        manager.reset();
        loop.advance(60);
        BrightnessFixture::TearDown();
    }
};

}  // namespace lumaren::brightnesstest
