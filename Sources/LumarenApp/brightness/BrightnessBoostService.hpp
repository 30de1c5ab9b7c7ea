#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "LumarenApp/brightness/BrightnessAnimator.hpp"
#include "LumarenApp/brightness/BrightnessBoostNeighbours.hpp"
#include "LumarenApp/brightness/BrightnessNeighbours.hpp"
#include "LumarenApp/brightness/EDROverlayManager.hpp"
#include "LumarenApp/control/LumarenControlNeighbours.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/ColorModes.hpp"
#include "Platform/PanelPrefs.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Extra Brightness and HDR switching. A display that qualifies may go above 100 %: its maximum
// rises to min(potential headroom, 2) × 100, and the part of its brightness above 100 becomes
// extra light, on the built-in panel through the extended-range overlay, on any other display
// through a gamma boost handed to the brightness service. An external display that reaches
// extended range only in HDR is switched into HDR first, and back when the feature goes off.
// The on/off state is kept per display UUID; maxima are never stored.
//
// Main loop only. Create it with std::make_shared: tasks and timers hold it weakly.
class BrightnessBoostService final : public BrightnessOverlayCalls,
                                     public BrightnessBoostCalls,
                                     public BrightnessBoostControlCalls,
                                     public std::enable_shared_from_this<BrightnessBoostService> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::Screens& screens;
        platform::WindowServer& windowServer;
        // The monitor-panel service; none leaves every display without HDR.
        platform::PanelPrefs* panel = nullptr;
        // How the displays are driven now; HDR shows there once a display follows its
        // preference. None: their screens' headroom tells.
        platform::ColorModes* colorModes = nullptr;
        platform::UserDefaults& defaults;
        DisplayManagerAccessor& displays;
        // None: no overlay, the built-in panel gets no extra light.
        EDROverlayManager* overlays = nullptr;
        vy::UsageEvents* usage = nullptr;
        VirtualDisplayCalls* virtualDisplays = nullptr;
        bool demoMode = false;
    };

    static constexpr const char* kSwitchedHDRKeyPrefix = "lumaren.BoostSwitchedHDR.";
    static constexpr std::uint32_t kAppVirtualVendor = 0xEEEE;
    static constexpr double kHeadroomThreshold = 1.05;
    // 2^(10/11): the gamma boost at the top of the range.
    static constexpr double kGammaBoostBase = 1.8778618213234126;
    static constexpr double kNoHeadroomOverlay = 1.12;
    static constexpr double kHDRSettleWait = 2.0;
    static constexpr double kHeadroomLossLimit = 1.5;
    static constexpr double kFastPollWindow = 3.0;

    explicit BrightnessBoostService(Dependencies dependencies);
    ~BrightnessBoostService() override;
    BrightnessBoostService(const BrightnessBoostService&) = delete;
    BrightnessBoostService& operator=(const BrightnessBoostService&) = delete;

    // Starts following screen-parameter changes; call once after creation.
    void start();
    // The brightness service, handed over once it exists (it calls this service too).
    void setBrightnessCalls(BoostBrightnessCalls* brightness) { brightness_ = brightness; }

    // ---- Pure rules ----
    // min(p, 2) × 100 rounded, when p > 1.05.
    static std::optional<double> boostMaximum(double potential);
    static double overlayFactor(double brightness, double maximum, double potential,
                                double current);
    static double gammaBoostLevel(double brightness, double maximum);

    // ---- Extra Brightness ----
    bool isEligible(const DisplayInfo& display) override;
    std::optional<std::string> ineligibility(const DisplayInfo& display) override;
    platform::Task<bool> setEnabled(bool enabled, std::shared_ptr<DisplayInfo> display) override;
    void syncOverlay(DisplayInfo& display) override;
    void settleMaximumBrightness(double value, DisplayInfo& display) override;
    void reapplyAll();
    void invalidate(platform::DisplayID display) override;
    bool isEnabledFlag(const DisplayInfo& display) const;
    // reapplyAll has something to put back: some listed display has Extra Brightness on, or an
    // external display's brightness is not on the route its HDR preference asks for.
    bool hasSomethingToReapply();

    // ---- HDR ----
    bool isEligibleForHDRToggle(const DisplayInfo& display);
    bool isHDREnabled(const DisplayInfo& display);
    // What the display shows now, not the preference asked of it: the preference reads as
    // switched at once, the display follows a moment later, or never.
    std::optional<bool> hdrState(const DisplayInfo& display,
                                 const std::string& expectedUUID) override;
    std::optional<bool> mutationHDRState(const DisplayInfo& display,
                                         const std::string& expectedUUID);
    std::optional<std::string> uniqueDisplayUUID(const DisplayInfo& display) override;
    platform::Task<bool> setHDREnabled(bool on, std::shared_ptr<DisplayInfo> display,
                                       std::optional<std::string> expectedUUID);
    // The switch alone, for callers that report the "hdr" action themselves.
    platform::Task<bool> applyHDRPreference(bool on, std::shared_ptr<DisplayInfo> display,
                                            std::optional<std::string> expectedUUID) override;

    // For diagnostics and tests.
    bool headroomPollRunning() const { return headroomPollTask_.valid(); }
    bool isCollapsing(platform::DisplayID display) const {
        return collapsingDisplays_.count(display) != 0;
    }

private:
    struct Screen {
        double potential = 1.0;
        double current = 1.0;
    };
    std::optional<Screen> screen(platform::DisplayID display);
    bool hasHeadroom(platform::DisplayID display);
    std::string enabledKey(const DisplayInfo& display) const;
    std::string switchedKey(const DisplayInfo& display) const;
    std::shared_ptr<BrightnessAnimator> maxAnimator(platform::DisplayID display);
    void applyBoost(DisplayInfo& display, double brightness, double maximum);

    platform::Task<bool> performSetEnabledAction(bool enabled, std::shared_ptr<DisplayInfo> display,
                                                 bool revertOwnHDR);
    void animateMaxBrightness(double target, const std::shared_ptr<DisplayInfo>& display);
    void collapseAndDisable(const std::shared_ptr<DisplayInfo>& display);
    void finishDisable(const std::shared_ptr<DisplayInfo>& display);
    void startHeadroomPollIfNeeded();
    platform::Task<void> headroomPoll();
    void screenParametersChanged();

    // Whether the display is driven in HDR now: its colour mode says so, else its screen's
    // extended range; none when neither can tell.
    std::optional<bool> shownHDR(platform::DisplayID display);
    bool setHDRMode(bool on, const DisplayInfo& display, const std::string& expectedUUID,
                    std::uint64_t requestToken);
    bool supportsHDRMode(platform::DisplayID display);
    std::optional<platform::PanelDisplay> mpDisplay(platform::DisplayID display);
    // Whether the display's brightness should run on software gamma for HDR.
    bool hdrRoutingWanted(const DisplayInfo& display);
    void syncHDRRouting();
    void reportAction(const char* name, bool success, double since);

    platform::MainLoop& loop_;
    platform::Screens& screens_;
    platform::WindowServer& windowServer_;
    platform::PanelPrefs* const panel_;
    platform::ColorModes* const colorModes_;
    platform::UserDefaults& defaults_;
    DisplayManagerAccessor& displays_;
    EDROverlayManager* const overlays_;
    vy::UsageEvents* const usage_;
    VirtualDisplayCalls* const virtualDisplays_;
    const bool demoMode_;
    BoostBrightnessCalls* brightness_ = nullptr;

    std::map<platform::DisplayID, std::shared_ptr<BrightnessAnimator>> maxAnimators_;
    std::set<platform::DisplayID> collapsingDisplays_;
    platform::TaskHandle headroomPollTask_;
    platform::TaskHandle reapplyAfterReconfigTask_;
    std::map<platform::DisplayID, double> headroomLossSince_;  // monotonic seconds
    std::optional<double> fastPollUntil_;                      // monotonic seconds
    std::set<platform::DisplayID> activeBoostDisplays_;
    std::map<platform::DisplayID, std::uint64_t> hdrRequestTokens_;
    std::map<platform::DisplayID, bool> hdrSupportCache_;
    // Displays whose gamma factor this service raised above what their route shows.
    std::set<platform::DisplayID> gammaBoosted_;
    std::uint64_t nextToken_ = 1;
    platform::Connection screenParameters_;
    platform::TaskSet tasks_;
};

}  // namespace lumaren
