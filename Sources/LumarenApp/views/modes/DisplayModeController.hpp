#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/views/modes/ModeTexts.hpp"
#include "LumarenApp/views/modes/ResolutionGroup.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The per-display controller behind the resolution, refresh-rate and looks-like blocks and the
// settings page's pickers: it lists the display's resolutions and slider sizes (cached until the
// display's modes change), names refresh rates, switches modes one at a time with one retry, and
// drives the smooth-scaling switch that installs or removes the display's extra sizes. Main loop
// only; always owned by a shared_ptr (make()), since a running switch keeps it alive to its end.
class DisplayModeController : public std::enable_shared_from_this<DisplayModeController> {
    struct Passkey {};

public:
    static constexpr double kRetryDelay = 0.2;
    static constexpr double kErrorDuration = 3.0;
    static constexpr double kSmoothSettle = 0.8;
    static constexpr double kResignKeyGrace = 5.0;

    // What every controller of the app shares; outlives them all.
    struct Services {
        platform::MainLoop& loop;
        // The display's rotation.
        platform::WindowServer& windowServer;
        // The display's lowest variable refresh rate.
        platform::Registry& registry;
        ResolutionService& resolution;
        MirroredModeService& mirroredMode;
        HiDPIService& hidpi;
        PanelOpenGuard& panelGuard;
        vy::UsageEvents* usage = nullptr;
        // Makes the menu panel the key window when it is visible. May be empty.
        std::function<void()> focusPanel;
        ModeTexts texts;
        // Holds the controllers' switch and smooth-scaling tasks, so none outlives the services.
        // May be null: the tasks then run detached.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<DisplayModeController> make(std::shared_ptr<DisplayInfo> display,
                                                       DisplayManager& displayManager,
                                                       Services services);
    DisplayModeController(Passkey, std::shared_ptr<DisplayInfo> display,
                          DisplayManager& displayManager, Services services);
    DisplayModeController(const DisplayModeController&) = delete;
    DisplayModeController& operator=(const DisplayModeController&) = delete;

    const std::shared_ptr<DisplayInfo> display;
    DisplayManager& displayManager;

    // The group (by id) and the refresh mode (by number) being switched to: their rows spin.
    platform::Published<std::optional<std::string>> pendingResolutionID;
    platform::Published<std::optional<std::int32_t>> pendingRefreshID;
    // The last failure, shown under the mode blocks for 3 s.
    platform::Published<std::optional<std::string>> errorMessage;
    // A smooth-scaling change was saved but has not taken effect.
    platform::Published<std::optional<std::string>> reconnectHint;
    // The looks-like slider's position, 0 at the left; the slider writes it while dragged.
    platform::Published<double> sliderIndex{0.0};
    platform::Published<bool> smoothBusy{false};
    platform::Published<bool> smoothOn{false};
    platform::Published<bool> smoothWouldPrompt{true};
    // The display's modes changed and the caches were dropped: views of the controller redraw.
    platform::Signal<> changed;

    // ---- Resolution and refresh-rate lists ----

    // The display's resolution list, computed on first use after each change of its modes.
    const std::vector<ResolutionGroup>& resolutionGroups();
    // The group holding the current mode.
    std::optional<ResolutionGroup> currentGroup();
    // The refresh-rate list of the current group: one mode per label, the current mode where it
    // has that label, else the first of the group with it; group order.
    std::vector<DisplayMode> refreshRows();
    std::string refreshLabel(const DisplayMode& mode);
    void selectResolution(const ResolutionGroup& group);
    void selectRefresh(const DisplayMode& mode);
    bool isSwitching() const { return isSwitching_; }
    // The texts the controller was made with (looked up in the string catalogue).
    const ModeTexts& texts() const { return services_.texts; }

    // ---- Looks-like slider and smooth scaling ----

    const std::vector<DisplayMode>& sliderModes();
    std::optional<std::size_t> defaultSliderIndex(const std::vector<DisplayMode>& modes) const;
    // Where the knob sits: the display's current size, else (a size the slider does not offer,
    // or none) the last of `modes`.
    double currentSmoothIndex(const std::vector<DisplayMode>& modes) const;
    std::string looksLikeLabel(const std::vector<DisplayMode>& modes) const;
    // Switches to the size under the knob (the slider's release).
    void applySmooth(const std::vector<DisplayMode>& modes);
    // The in-between sizes are installed: at least 8 of them are HiDPI-only sizes of the display.
    bool smoothModesPresent() const;
    std::optional<std::string> smoothSubtitle();
    void refreshSmoothWouldPrompt();
    // The switch was clicked: installs or removes the in-between sizes.
    void userToggleSmooth(bool on);
    // The native size turned as the window server shows the display.
    LogicalSize orientedNativeSize() const;

    // ---- The rules, as pure functions (tests and the benchmark use them directly) ----

    // The mode of `group` a resolution pick switches to: the first whose rate matches the
    // current one within 1 Hz (or either is 0), else the first.
    static const DisplayMode& targetMode(const ResolutionGroup& group,
                                         const std::optional<DisplayMode>& current);
    static std::string refreshLabel(const DisplayMode& mode, bool builtin,
                                    std::optional<int> variableMinimum, const ModeTexts& texts);
    // One row per label: see refreshRows().
    static std::vector<DisplayMode> refreshRows(
        const std::vector<DisplayMode>& modes, const std::optional<DisplayMode>& current,
        const std::function<std::string(const DisplayMode&)>& label);
    static std::vector<DisplayMode> builtinLooksLikeModes(const std::vector<DisplayMode>& modes,
                                                          DisplayInfo::Resolution native);
    // `beyond` are the mirrored sizes to add (empty while the in-between sizes are missing).
    static std::vector<DisplayMode> smoothModes(const std::vector<DisplayMode>& modes,
                                                DisplayInfo::Resolution native,
                                                const std::vector<LogicalSize>& beyond);
    static bool smoothModesPresent(const std::vector<DisplayMode>& modes,
                                   DisplayInfo::Resolution native, double rotationDegrees);
    static LogicalSize orientedNativeSize(DisplayInfo::Resolution native, double rotationDegrees);
    // The slider entry of a HiDPI size shown through a mirror display: a negative number.
    static DisplayMode mirroredSizeEntry(LogicalSize size);

private:
    static platform::Task<void> runSwitch(std::shared_ptr<DisplayModeController> self,
                                          DisplayMode mode, std::function<void()> done);
    static platform::Task<void> runSmoothToggle(std::shared_ptr<DisplayModeController> self,
                                                bool on, LogicalSize oriented, std::string uuid);
    static platform::Task<bool> setModeOnce(std::shared_ptr<DisplayModeController> self,
                                            DisplayMode mode);
    void switchTo(const DisplayMode& mode, std::function<void()> done);
    void start(platform::Task<void> task);
    void showError(std::string text);
    void report(const char* action, bool success, double since);
    double rotationDegrees() const;
    std::optional<int> vrrMinimumRate();
    void modesChanged();

    Services services_;
    bool isSwitching_ = false;
    std::optional<std::vector<ResolutionGroup>> cachedGroups_;
    std::optional<std::vector<DisplayMode>> cachedSliderModes_;
    std::optional<std::optional<int>> vrrMinimumRate_;
    // Each failure text's own number: its 3 s timer clears the field only while it still shows
    // that text.
    std::uint64_t errorToken_ = 0;
    platform::Connection modesRelay_;
    platform::Connection currentRelay_;
};

}  // namespace lumaren
