#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/brightness/BrightnessAnimator.hpp"
#include "LumarenApp/brightness/BrightnessNeighbours.hpp"
#include "LumarenApp/color/GammaAdjustment.hpp"
#include "LumarenApp/color/GammaNeighbours.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

// Shows each display's image adjustment by writing its gamma tables, with the software
// dimmer's factor folded in; saves adjustments per display UUID, fades between them, and puts
// identity tables on every display when the app quits.
//
// Every table write of a display goes through one ordered writer, the queue the dimmer writes
// its own ramps on: a write job reads the display's state when it runs, so whatever ran last
// shows the latest state, whoever changed it. set, apply, reapplyIfNeeded, the fades and the
// migration run on the main loop; reapply, hasActiveAdjustment and the table jobs on any
// thread. The adjustments lock is never held across a call out. Create with std::make_shared.
class GammaService final : public GammaAdjustmentCalls,
                           public GammaServiceCalls,
                           public std::enable_shared_from_this<GammaService> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        // The one ordered writer of the displays' tables.
        std::shared_ptr<platform::SerialQueue> writer;
        SoftwareDimmerCalls* dimmer = nullptr;
        PresetManualChangeCalls* presets = nullptr;
        vy::UsageEvents* usage = nullptr;
    };

    // Posted with no object; userInfo {"uuid": the display's UUID}.
    static constexpr const char* kDidChange = "lumaren.gammaAdjustmentDidChange";
    static constexpr const char* kUsageAction = vy::ActionName::imageAdjustment;
    static constexpr int kStepsPerSecond = 60;
    static constexpr std::size_t kTableLength = 256;
    // The dimmer's factor is never folded in below this.
    static constexpr double kSoftwareFloor = 0.05;
    // How long the way out waits for the identity tables.
    static constexpr double kQuitWriteWait = 1.0;

    // Whether the window server took the first table write of a change. Main loop.
    using FirstWrite = std::function<void(bool taken)>;

    explicit GammaService(Dependencies dependencies);
    ~GammaService() override;
    GammaService(const GammaService&) = delete;
    GammaService& operator=(const GammaService&) = delete;

    // Makes the adjustment the display's current one, saves it (a neutral one clears the key),
    // shows it at once or fades to it over `fade` seconds, and posts kDidChange at once.
    void set(const GammaAdjustment& adjustment, const DisplayInfo& display, double fade,
             FirstWrite firstWrite = {});
    // Shows an adjustment without saving or notifying; a paused one is ignored.
    void apply(const GammaAdjustment& adjustment, platform::DisplayID display);
    // Rebuilds the tables of an active adjustment (a new dimmer factor). Any thread.
    void reapply(platform::DisplayID display) override;
    bool hasActiveAdjustment(platform::DisplayID display) override;
    bool hasAdjustmentToReapply(const DisplayInfo& display) override;
    // Loads the saved adjustment and shows it unless it is paused.
    void reapplyIfNeeded(const std::shared_ptr<DisplayInfo>& display) override;
    std::optional<GammaAdjustment> loadSavedState(const std::string& displayUUID) const;
    void migrateLegacyStateIfNeeded(const DisplayList& displays) override;
    // Forgets a display that left; the saved state and tables stay.
    void invalidate(platform::DisplayID display);
    // The adjustment in effect (shown or paused). Any thread.
    std::optional<GammaAdjustment> currentAdjustment(platform::DisplayID display) const;

    // The display list's view.
    std::optional<ActiveAdjustment> activeAdjustment(platform::DisplayID display) override;
    void removeActiveAdjustment(platform::DisplayID display) override;
    void applyFormula(platform::DisplayID display) override;
    void applyQuantizedTable(platform::DisplayID display) override;

    // The colour profiles changed, and with them every display's tables went back to identity:
    // rebuilds the active adjustments and puts the dimmer's factor back on online displays
    // without one. Main loop.
    void profilesChanged();
    // Identity tables on every online display; no table is written after this. Waits for them
    // kQuitWriteWait at most, or `within` when the way out has less left. Main loop.
    void applicationWillTerminate(double within = kQuitWriteWait);

    // The table an adjustment gives with a dimmer factor (none: no dimming). Pure.
    struct Tables {
        std::vector<float> red, green, blue;
    };
    static Tables buildTables(const GammaAdjustment& adjustment,
                              std::optional<double> softwareFactor);
    // The white point's channel factors for a temperature offset.
    static std::array<double, 3> colorTempFactors(double temperature);
    static std::array<double, 3> kelvinToRGB(double kelvin);

private:
    // What a queued write does when the display has neither an adjustment nor a dimmer factor.
    enum class Bare { writeIdentity, leaveAlone };
    struct PendingWrite {
        Bare bare = Bare::leaveAlone;
        std::vector<FirstWrite> done;
    };

    // The saved adjustment, when there is one and it is not paused: what reapplyIfNeeded shows.
    std::optional<GammaAdjustment> adjustmentToReapply(const DisplayInfo& display) const;
    void show(const GammaAdjustment& adjustment, platform::DisplayID display, FirstWrite done);
    void storeCurrent(platform::DisplayID display, const GammaAdjustment& adjustment);
    void scheduleWrite(platform::DisplayID display, Bare bare, FirstWrite done = {});
    // On the writer: builds and writes what the display's state says now.
    bool writeCurrentState(platform::DisplayID display, Bare bare);
    void startFade(const GammaAdjustment& start, const GammaAdjustment& target,
                   platform::DisplayID display, double fade, FirstWrite done);
    std::shared_ptr<BrightnessAnimator> animator(platform::DisplayID display);

    platform::MainLoop& loop_;
    platform::WindowServer& windowServer_;
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& notifications_;
    const std::shared_ptr<platform::SerialQueue> writer_;
    SoftwareDimmerCalls* const dimmer_;
    PresetManualChangeCalls* const presets_;
    vy::UsageEvents* const usage_;

    mutable std::mutex adjustmentsLock_;
    std::map<platform::DisplayID, GammaAdjustment> activeAdjustments_;

    // Writes queued and not yet started, per display; one job covers every request made before
    // it starts.
    std::mutex pendingLock_;
    std::map<platform::DisplayID, PendingWrite> pending_;

    std::atomic<bool> quitting_ = false;

    // Main loop only.
    std::map<platform::DisplayID, std::shared_ptr<BrightnessAnimator>> fades_;
};

}  // namespace lumaren
