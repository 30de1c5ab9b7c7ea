#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "LumarenApp/osd/StatusItemAnchor.hpp"
#include "LumarenApp/services/KeepAwakeService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/shell/KeepAwakeStatusItem.hpp"
#include "LumarenApp/shell/MenuBarIcon.hpp"
#include "LumarenApp/shell/PressTap.hpp"
#include "LumarenApp/shell/StatusItemHighlight.hpp"
#include "LumarenApp/shell/StatusItemPanelCalls.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Screens.hpp"
#include "Platform/StatusItems.hpp"

namespace lumaren {

class OSDBannerService;

// The app's main menu-bar item: its icon, what a press on it does, the light that shows while the
// panel belongs to it, the keep-awake badge on its icon, the expanded-interface sessions where
// the system offers them, and the cup beside it. Made once at start-up; lives for the process.
// Main loop.
class StatusItemController final : public StatusItemAnchor {
public:
    static constexpr double kBadgeFade = 0.25;
    static constexpr double kBadgeSize = 6;
    static constexpr std::uint32_t kBadgeColour = 0xFF9500FF;  // the system's orange
    static constexpr const char* kBadgeName = "lumaren.keepAwakeBadge";
    // A session begin this soon after a press on another screen's twin only relights the item.
    static constexpr double kOtherScreenWindow = 0.3;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::StatusItems& items;
        platform::Input& input;
        platform::Screens& screens;
        SystemLook look;
        SymbolLookup symbols;
        KeepAwakeService& keepAwake;
        SettingsService::Setting<bool>& showKeepAwakeInMenuBar;
        platform::UserDefaults& defaults;
        std::function<std::string(const std::string& key)> text;
        std::string language = "en";
        KeepAwakeMenuPresenter* menus = nullptr;
        // The banner that lights the item; none: no banner hooks.
        OSDBannerService* banner = nullptr;
    };

    explicit StatusItemController(Dependencies deps);
    ~StatusItemController() override;
    StatusItemController(const StatusItemController&) = delete;
    StatusItemController& operator=(const StatusItemController&) = delete;

    // The panel the item opens; until it is set a press does nothing but pass.
    void setPanel(StatusItemPanelCalls* panel) { panel_ = panel; }

    // Creates the item, its click interceptor, the banner hooks, the badge's subscription and
    // the cup. Once.
    void setupStatusItem();
    void updateStatusIcon(bool active, bool animated);
    // The press point lies inside the item's window.
    bool isPointerOverStatusItem();
    void refreshStatusItemLight();
    // Once per process: relight whenever the item's window moves. Without a window it
    // registers nothing and the next call tries again.
    void relightWhenItemWindowMoves();
    // The banner's light hook: the banner asks for the item to be lit, or lets it go.
    void setBannerLight(bool on);
    // The expanded-interface session callbacks.
    void sessionDidBegin();
    void sessionDidEnd(bool animated);
    // The local mouse-down monitor's decision: the event to pass on, or none to swallow it.
    std::optional<platform::InputEvent> intercept(const platform::InputEvent& event);

    // StatusItemAnchor, for the banner.
    std::optional<StatusItemPlacement> placement() override;

    platform::StatusItemID statusItem() const { return statusItem_; }
    std::optional<platform::StatusItemWindow> itemWindow();
    PressTap& pressTap() { return pressTap_; }
    // The badge's alpha now; none before it was made.
    std::optional<double> badgeAlpha() const;
    // Whether the expanded-interface delegate is set (only where the system offers sessions).
    bool hasSessionDelegate() const { return sessionDelegate_; }
    KeepAwakeStatusItem* keepAwakeItem() { return keepAwakeItem_.get(); }
    StatusItemHighlight& highlight() { return highlight_; }
    bool lit() const { return lit_; }

    // Where the badge sits in a button of that size with an image of that size (none: offsets
    // of 1): its lower right corner 1 point beyond the image's, from the button's centre.
    static platform::Rect badgeFrame(platform::Size button, std::optional<platform::Size> image);

private:
    struct Badge {
        Badge() {}  // clang can't default-construct a nested class with initialisers in its class
        double alpha = 0;
        double from = 0, to = 0;
        int step = 0;  // of the fade's steps
        platform::AnimationTimer fade;
    };
    std::optional<platform::ScreenDescription> screenOf(platform::DisplayID display);
    void pushDecorations();
    void stepBadge();

    Dependencies deps_;
    StatusItemPanelCalls* panel_ = nullptr;
    platform::StatusItemID statusItem_ = platform::kNoStatusItem;
    std::optional<platform::Size> imageSize_;
    double buttonWidth_ = 0;
    std::shared_ptr<platform::EventMonitor> clickInterceptor_;
    bool bannerLightsStatusItem_ = false;
    std::vector<platform::Connection> keepAwakeCancellable_;
    std::optional<Badge> keepAwakeBadge_;
    std::unique_ptr<KeepAwakeStatusItem> keepAwakeItem_;
    std::optional<platform::Connection> itemMoveObserver_;
    std::optional<double> otherScreenPressAt_;
    bool sessionDelegate_ = false;
    std::optional<platform::StatusItemDecoration> pill_;
    bool lit_ = false;
    PressTap pressTap_;
    StatusItemHighlight highlight_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
