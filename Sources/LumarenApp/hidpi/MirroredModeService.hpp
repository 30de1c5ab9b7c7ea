#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/hidpi/MirrorService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Sharper sizes for wide external displays: the service makes a HiDPI virtual display whose
// modes include the wanted size at twice its pixels, sets it to look like that size, and has
// the physical display mirror it. It remembers each display's size, puts the mirror back when
// the display returns or the app starts, forgets mirrors whose displays went, frees displays
// left mirroring another process's mirror display, and ends every mirror at quit. Main loop.
//
// Applies and undos run one at a time in the order they were asked for.
class MirroredModeService final : public MirroredModeCalls {
public:
    static constexpr const char* kSavedKey = "lumaren.mirroredLooksLike";
    static constexpr std::uint32_t kVendor = 0xEEEE;
    static constexpr std::uint32_t kSerial = 0x4D495252;  // "MIRR"
    static constexpr std::uint32_t kFallbackProduct = 0x4D52;
    static constexpr double kTimeout = 10.0;
    static constexpr double kGuardRelease = 1.5;
    static constexpr int kLooksLikeAttempts = 10;
    static constexpr double kLooksLikeWait = 0.4;
    static constexpr double kOfflineWait = 1.5;
    // How long quitting waits for all the unmirror transactions together.
    static constexpr double kTeardownWait = 2.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::UserDefaults& defaults;
        ReconfigEvents& reconfigEvents;
        ResolutionService& resolution;
        MirrorService& mirror;
        PanelOpenGuard& panelGuard;
        // The layout journal's snapshot, the app's own displays left out.
        std::function<bool()> takeLayoutSnapshot;
        vy::UsageEvents* usage = nullptr;
        // "%s (Lumaren)": the mirror display's name from the physical display's.
        std::string nameFormat;
    };

    // What a mirror display is made from: the physical display as the list knows it.
    struct Physical {
        std::string name;
        std::uint32_t vendor = 0;
        std::uint32_t model = 0;
        platform::Size millimetres;
        int nativeWidth = 0;
        int nativeHeight = 0;
        std::optional<double> refreshRate;  // the current mode's
    };

    explicit MirroredModeService(Dependencies dependencies);
    ~MirroredModeService() override;
    MirroredModeService(const MirroredModeService&) = delete;
    MirroredModeService& operator=(const MirroredModeService&) = delete;

    // Physical display numbers shown through a mirror display; changes with active().
    platform::Published<std::set<platform::DisplayID>> activePhysicalIDs;
    // The mirror display of each mirrored physical display. Read-only for others.
    const std::map<platform::DisplayID, std::shared_ptr<platform::VirtualDisplay>>& active() const {
        return active_;
    }
    bool isShownThroughMirror(platform::DisplayID display) const {
        return active_.count(display) > 0;
    }

    // Sizes between the widest listed HiDPI mode and the native width, widest first.
    static std::vector<LogicalSize> beyondCapStops(const DisplayInfo& display);
    static std::vector<LogicalSize> beyondCapStops(bool builtin, int nativeWidth, int nativeHeight,
                                                   const std::vector<DisplayMode>& modes);
    // The mirror display's identity and modes for `physical`, with `mustInclude` declared too.
    static platform::VirtualDisplayDescriptor mirrorDescriptor(const Physical& physical,
                                                               const std::string& nameFormat);
    static std::vector<platform::VirtualDisplayMode> mirrorModes(
        const std::vector<LogicalSize>& stops, LogicalSize mustInclude, double refreshRate);

    // The display now shows the size through a mirror display. Reports nothing itself.
    platform::Task<bool> performApplyAction(std::shared_ptr<DisplayInfo> display, int width,
                                            int height);
    // The display no longer mirrors; true at once when it did not.
    platform::Task<bool> restore(platform::DisplayID physicalID);

    // Remembered sizes, by display UUID.
    void forgetSaved(const DisplayInfo& display);
    std::map<std::string, std::string> saved() const;

    // MirroredModeCalls, from the display list.
    void reconcile(const std::set<platform::DisplayID>& online) override;
    platform::Task<void> reapplySaved(std::shared_ptr<DisplayInfo> display) override;
    void recoverStrandedMirrors() override;

    // Quitting: ends every mirror off the main loop, waiting kTeardownWait at most for all of
    // them (or `within`, when the way out has less left), then lets every mirror display go.
    // Remembered sizes stay.
    void teardownAll(double within = kTeardownWait);

private:
    platform::Task<bool> applyNow(std::shared_ptr<DisplayInfo> display, int width, int height);
    platform::Task<bool> restoreNow(platform::DisplayID physicalID);
    platform::Task<void> rollBack(platform::DisplayID physical, platform::DisplayID virtualID);
    platform::Task<void> reapplyNow(std::shared_ptr<DisplayInfo> display);
    platform::Task<bool> reapplyQueued(std::shared_ptr<DisplayInfo> display);
    platform::Task<std::shared_ptr<platform::VirtualDisplay>> createMirrorVirtual(
        std::shared_ptr<DisplayInfo> display, LogicalSize mustInclude);
    platform::Task<std::shared_ptr<platform::VirtualDisplay>> createMirrorVirtualGuarded(
        std::shared_ptr<DisplayInfo> display, LogicalSize mustInclude);
    platform::Task<bool> setLooksLike(int width, int height, platform::DisplayID virtualID);
    platform::Task<void> waitForDisplayOffline(platform::DisplayID display);
    void remember(int width, int height, const DisplayInfo& display);
    void writeSaved(const std::map<std::string, std::string>& values);
    void drop(platform::DisplayID physicalID);

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::UserDefaults& defaults_;
    ReconfigEvents& reconfigEvents_;
    ResolutionService& resolution_;
    MirrorService& mirror_;
    PanelOpenGuard& guard_;
    const std::function<bool()> takeLayoutSnapshot_;
    vy::UsageEvents* const usage_;
    const std::string nameFormat_;

    std::map<platform::DisplayID, std::shared_ptr<platform::VirtualDisplay>> active_;
    // Physical displays whose apply is running: reconcile leaves their entries alone.
    std::set<platform::DisplayID> applying_;
    // Counted up by teardownAll(): an apply that ends after it lets its display go.
    std::uint64_t teardowns_ = 0;

    DisplayConnectionQueue chain_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    platform::TaskSet tasks_;
};

}  // namespace lumaren
