#pragma once

#include <QPointer>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/shell/AppDelegate.hpp"
#include "LumarenApp/shell/MenuPanel.hpp"
#include "LumarenApp/shell/PanelCanvas.hpp"
#include "LumarenApp/shell/PanelCanvasLayout.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Screens.hpp"
#include "Platform/Spaces.hpp"
#include "Platform/WindowList.hpp"

class QMenu;
class QScreen;

namespace lumaren {

class BrightnessHUDService;
class MenuTrackingBridge;
class DisplayManager;
class MenuPanel;
class OSDBannerService;

// The menu-bar item as the panel needs it. The status item provides it.
class PanelStatusItem {
public:
    virtual ~PanelStatusItem() = default;
    // The item window's frame in screen space; none without the item, its button or its window.
    virtual std::optional<platform::Rect> itemWindowFrame() = 0;
    // The display whose menu bar holds the item window; none without one.
    virtual std::optional<platform::DisplayID> itemWindowScreen() = 0;
    // Where the user last pressed (screen space): the press tap's point while it is fresh, else
    // the pointer's.
    virtual platform::Point pressPoint() = 0;
    virtual bool isPointerOverStatusItem() = 0;
    virtual void refreshStatusItemLight() = 0;
    virtual void relightWhenItemWindowMoves() = 0;
    virtual void startPressTap() = 0;
    virtual void stopPressTap() = 0;
    // Expanded interface sessions: the item's delegate is set (only where the system offers
    // them), a session is running, ending one, asking for one (false: the item does not answer).
    virtual bool hasExpandedInterfaceDelegate() = 0;
    virtual bool hasExpandedSession() = 0;
    virtual void cancelExpandedSession() = 0;
    virtual bool requestExpandedSession() = 0;
};

// The panel's blocks and what keeps them current. The block list provides it.
class PanelContent {
public:
    virtual ~PanelContent() = default;
    virtual void rebuildBlocksIfNeeded(bool force) = 0;
    // The warm-up's forced build, in pieces: begun once, then one piece per turn of the main
    // loop, each taking about `seconds`; true once the whole list is in the canvas. By default
    // the build is whole and the first piece finds it done.
    virtual void beginBlocksBuild() { rebuildBlocksIfNeeded(true); }
    virtual bool buildBlocksSlice(double /*seconds*/) { return true; }
    virtual void wireCanvasSubscriptions() = 0;
    // Reads what the system may have changed behind the panel's back; once on opening, then
    // every second while it is open.
    virtual void refreshExternalState() = 0;
    virtual void pollExternalState() = 0;
    // Every expanded section closes.
    virtual void collapseAll() = 0;
};

// Moving a window into the Space its screen shows now.
struct WindowSpace {
    // The managed display the window was on before, when it was moved; none when it already
    // was in its screen's Space or anything needed is missing.
    static std::optional<std::string> moveIntoScreenSpace(
        platform::Spaces& spaces, std::uint32_t window, const platform::Rect& frame,
        const std::optional<platform::ScreenDescription>& screen,
        const std::vector<platform::ScreenDescription>& screens,
        const std::function<std::optional<std::string>(platform::DisplayID)>& uuidOf);
};

// The floating panel under the menu-bar item: built once and kept off screen, shown under the
// item (or the twin the user pressed on another display), dismissed when the user clicks
// elsewhere, kept on the display it was opened for when screens change. Main loop.
class PanelController final : public PanelSurface {
public:
    static constexpr const char* kPanelDidOpen = "lumaren.panelDidOpen";
    static constexpr const char* kPanelDidClose = "lumaren.panelDidClose";
    // A menu opened from the panel begins and ends tracking (object: the menu).
    static constexpr const char* kMenuDidBeginTracking = "lumaren.menuDidBeginTracking";
    static constexpr const char* kMenuDidEndTracking = "lumaren.menuDidEndTracking";

    static constexpr double kFirstShowFade = 0.12;
    static constexpr double kCloseFade = 0.18;
    static constexpr double kPollInterval = 1.0;
    static constexpr double kRepositionDelay = 0.4;
    static constexpr double kMenuTrackingTail = 0.15;
    static constexpr double kSpaceRepairDelay = 0.3;
    static constexpr double kSurfaceRecheckDelay = 1.0;
    // How long one piece of the warm-up may hold the main loop (real time): a request that
    // comes meanwhile waits at most about this long.
    static constexpr double kWarmSlice = 0.004;
    // A control request on its way to the main loop, or on it and not yet answered, goes before
    // the warm-up's next piece: the piece looks again this often, and the warm-up waits at most
    // this long while requests keep coming (a client that connects and writes nothing, or a
    // request that waits on a monitor, holds it up no longer).
    static constexpr double kRequestPoll = 0.001;
    static constexpr double kRequestWait = 0.05;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::NotificationCenter& notifications;
        platform::Screens& screens;
        platform::WindowList& windows;
        platform::Input& input;
        platform::Spaces* spaces = nullptr;
        PanelOpenGuard& guard;
        DisplayManager& displayManager;
        SystemLook look = {};
        std::function<bool()> dark = {};
        // A display's UUID string; none when the system gives none.
        std::function<std::optional<std::string>(platform::DisplayID)> displayUUID = {};
        // The app's own virtual and mirror displays, which the panel does not list.
        std::function<bool(platform::DisplayID)> isVirtualDisplay = {};
        // Probes a display's speaker volume again.
        std::function<void(const std::shared_ptr<DisplayInfo>&)> refreshVolume = {};
        BrightnessHUDService* onScreenDisplay = nullptr;
        OSDBannerService* banner = nullptr;
        // The usage event of an opening.
        std::function<void()> panelOpened = {};
        // The screen of the tray icon on a desktop.
        std::function<QScreen*()> trayScreen = {};
        // Where the desktop's tray shows the item (the desktop's own space, y down); none
        // without a tray or where its place can't be had.
        std::function<std::optional<QRect>()> trayIcon = {};
        // Whether the screen composites windows; none: the platform's answer.
        std::function<bool()> compositing = {};
        // How long one piece of the warm-up may take (0: one block per piece).
        double warmSlice = kWarmSlice;
        // A control request is on its way to the main loop or waits there for its answer;
        // none: never.
        std::function<bool()> requestComing = {};
    };

    explicit PanelController(Dependencies deps);
    ~PanelController() override;
    PanelController(const PanelController&) = delete;
    PanelController& operator=(const PanelController&) = delete;

    // The status item and the block list, once they exist.
    void setStatusItem(PanelStatusItem* item) { item_ = item; }
    void setContent(PanelContent* content) { content_ = content; }

    MenuPanel* makePanel();
    // Builds the panel off screen at once, or finishes a warm-up in pieces that is under way.
    void warmPanel();
    void showPanel();
    void closePanel(bool fade);
    // The item's action: shows, hides or moves the panel.
    void togglePanel();
    // The panel lost the keyboard.
    void windowDidResignKey();
    void collapseIfOtherScreen();
    std::vector<std::shared_ptr<DisplayInfo>> visibleDisplays();

    void positionPanel(bool preferOrigin);
    std::optional<platform::ScreenDescription> pressedItemScreen(
        std::optional<platform::DisplayID> excluding);
    void openOnPressedScreen();
    void repairPanelSpaceIfStuck();

    // After a wake: the hidden panel's window gets a fresh surface.
    void renewPanelSurface() override;

    // The start's steps: the screen-parameter observer (reposition while shown), menu
    // tracking with its tail, the panel warmed from the next turn on, a piece per turn, so
    // that nothing waits on the main loop behind the whole build.
    void observeScreenParameters();
    void observeMenuTrackingBegin();
    void observeMenuTrackingEnd();
    void warmPanelNextTurn();

    // How long each piece of the warm-up may take from now on (0: one block a piece).
    void setWarmSlice(double seconds) { d_.warmSlice = seconds; }

    MenuPanel* panel() const { return panel_.get(); }
    PanelCanvas& canvas() { return *canvas_; }
    PanelMetrics& metrics() { return metrics_; }
    bool isPanelShown() const { return isPanelShown_; }
    // The view tree is built, ordered in and transparent (what is left of the warm-up only
    // draws it once off screen).
    bool isWarmed() const { return isWarmed_; }
    // A warm-up in pieces has begun and not ended.
    bool isWarming() const {
        return warmStage_ != WarmStage::none && warmStage_ != WarmStage::done;
    }
    bool isPolling() const { return pollTimer_.active(); }
    bool hasClickMonitor() const { return clickMonitor_ != nullptr; }
    std::optional<platform::DisplayID> pressedScreen() const { return pressedScreen_; }
    void setPressedScreen(std::optional<platform::DisplayID> screen) { pressedScreen_ = screen; }
    QMenu* trackingMenu() const;

private:
    // The warm-up's parts, a turn of the main loop each or more: the window's own views, the
    // blocks (a few a turn), the rest (subscriptions, ordered in, transparent), and each view
    // drawn once off screen (a few a turn).
    enum class WarmStage { none, blocks, finishing, painting, done };
    void beginWarm();
    void finishWarm();
    void warmStep();
    void noteWarmTurn(double seconds);
    void logWarmed();
    void outsidePress();
    // The shell in screen space; empty when the canvas no longer holds the panel or the shell.
    platform::Rect shellRect() const;
    // Whether a point of screen space lies on the shell where it is drawn (on a desktop the
    // panel is not drawn at its frame in the model): a press there went to the panel.
    bool shellHolds(platform::Point point) const;
    std::optional<platform::ScreenDescription> itemScreen(
        const std::vector<platform::ScreenDescription>& screens);
    // The tray icon the panel hangs under on a desktop, with the item it stands for.
    std::optional<MenuPanel::TrayAnchor> trayAnchor();
    // Whether the user's pointer is over the item, and whether the press point lies in the
    // shell: on a desktop with a tray the desktop's own pointer over the tray icon and the
    // panel's window (the model's pointer is not the user's there), elsewhere the model's.
    bool pointerOverItem();
    bool pressInShell();
    std::optional<platform::ScreenDescription> screenFor(
        std::optional<platform::DisplayID> display,
        const std::vector<platform::ScreenDescription>& screens);
    void menuTrackingBegan(const platform::Notification& n);
    void menuTrackingEnded();

    Dependencies d_;
    PanelStatusItem* item_ = nullptr;
    PanelContent* content_ = nullptr;
    PanelMetrics metrics_;
    std::unique_ptr<PanelCanvas> canvas_;
    std::unique_ptr<MenuPanel> panel_;
    bool isPanelShown_ = false;
    bool isWarmed_ = false;
    WarmStage warmStage_ = WarmStage::none;
    int warmSlices_ = 0;
    double warmSeconds_ = 0;
    double longestWarmSlice_ = 0;
    // Since when the warm-up's next piece waits for a request coming in.
    std::optional<double> yieldingSince_;
    // When the item's press that is showing the panel came; none once its first frame is
    // painted.
    std::optional<double> pressedAt_;
    bool hasShownOnce_ = false;
    platform::ScopedTimer pollTimer_;
    // Runs while the tap guard of a fresh showing holds: the panel is not at rest for the
    // system's tools until its rows take clicks.
    platform::AnimationTimer tapGuardTimer_;
    std::shared_ptr<platform::EventMonitor> clickMonitor_;
    std::optional<std::string> originUUID_;
    std::optional<platform::DisplayID> pressedScreen_;
    // The panel's own moves while it is shown, after a screen change and into its screen's
    // Space: each keeps the app from rest until it has run, and goes when the panel closes.
    platform::AnimationTimer repositionWorkItem_;
    platform::AnimationTimer spaceRepair_;
    platform::Connection screenObserver_;
    platform::Connection menuBegan_;
    platform::Connection menuEnded_;
    QPointer<QMenu> trackingMenu_;
    platform::Connection keyObserver_;
    platform::Connection mouseObserver_;
    std::unique_ptr<MenuTrackingBridge> menuBridge_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
