#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <functional>
#include <map>
#include <memory>

#include "LumarenApp/shell/KeepAwakeStatusItem.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/foundation/ThemedMenu.hpp"
#include "Platform/ScreenEffects.hpp"
#include "Platform/StatusItems.hpp"

class QSystemTrayIcon;

namespace lumaren {

class TrayManagerWatch;

// The menu-bar items as the desktop's tray shows them: on a display server every item the app
// makes also gets a tray icon of its image with its decorations composed in (the keep-awake
// dot), shown in the tray that is there or the first that comes. An activation of a tray icon
// is handed to `click` as the system's own click on the item would come (a context activation
// as a right press; Control, Shift, Alt and Meta held as Control, Shift, Option and Command), so
// every rule of the item sees it. Everything else goes to the platform's items unchanged. Main
// loop.
class StatusItemTray final : public platform::StatusItems {
public:
    // Presses the item on the main display's menu bar.
    using Click =
        std::function<void(platform::StatusItemID item, bool rightButton, std::uint64_t flags)>;

    // The icons are monochrome, as the menu bar draws its template images. A tray is not the
    // menu bar: its colour need not follow the app's look (a dark tray on a light desktop is
    // common). `trayColour`: the colour the tray asks its icons to take, where it says; they
    // take it. Elsewhere they are drawn in the app's look (`dark`: the system's appearance is
    // dark; absent: light) with an edge of the other ink, so that they read on any tray. A
    // tray that comes later (or anew) gets them drawn for it.
    StatusItemTray(platform::StatusItems& items, Click click, std::function<bool()> dark = {},
                   std::function<std::optional<QColor>()> trayColour = {});
    ~StatusItemTray() override;

    // The inks of an icon: its glyph, and the edge around it (none: no edge).
    struct Ink {
        QColor glyph;
        std::optional<QColor> edge;
    };
    // The inks for an appearance and the tray's own colour (none: not known).
    static Ink ink(bool dark, const std::optional<QColor>& trayColour);
    // The system's appearance changed, or a tray came: every icon is drawn again.
    void appearanceChanged();
    // The icon the tray shows (or would, where there is none) for the item; null before it has
    // an image.
    QImage icon(platform::StatusItemID item) const;
    // Where the tray shows the item's icon (the desktop's space, y down): as the tray reports
    // it, else around the pointer where the icon was last clicked; none without either.
    std::optional<QRect> iconGeometry(platform::StatusItemID item) const;
    // The icon of an image with its decorations, as the tray shows it (the button's size in
    // points; the image centred in it). Null without an image.
    static QImage compose(const platform::StatusItemImage& image,
                          const std::vector<platform::StatusItemDecoration>& decorations,
                          platform::Size button, const Ink& ink);
    static QImage compose(const platform::StatusItemImage& image,
                          const std::vector<platform::StatusItemDecoration>& decorations,
                          platform::Size button, const QColor& tint) {
        return compose(image, decorations, button, Ink{tint, std::nullopt});
    }

    platform::StatusItemID create(platform::StatusItemLength length,
                                  const std::string& autosaveName) override;
    void remove(platform::StatusItemID item) override;
    void setImage(platform::StatusItemID item,
                  std::optional<platform::StatusItemImage> image) override;
    void setAccessibilityText(platform::StatusItemID item, const std::string& text) override;
    void setHighlighted(platform::StatusItemID item, bool on) override;
    void setDecorations(platform::StatusItemID item,
                        std::vector<platform::StatusItemDecoration> decorations) override;
    void setAction(platform::StatusItemID item, std::uint64_t upMask, platform::MainLoop& loop,
                   platform::StatusItemAction action) override;
    std::optional<platform::StatusItemWindow> window(platform::StatusItemID item) override;
    void setWindowFrame(platform::StatusItemID item, const platform::Rect& frame) override;
    std::vector<platform::StatusItemTwin> twins(platform::StatusItemID item) override;
    platform::Connection observeMoved(platform::StatusItemID item, platform::MainLoop& loop,
                                      std::function<void()> handler) override;
    bool offersExpandedSessions() override;
    void setSessionCallbacks(platform::StatusItemID item, platform::MainLoop& loop,
                             platform::StatusItemSessionCallbacks callbacks) override;
    bool requestExpandedSession(platform::StatusItemID item) override;
    bool hasExpandedSession(platform::StatusItemID item) override;
    void cancelExpandedSession(platform::StatusItemID item) override;

private:
    struct Tray {
        // Only on a display server.
        std::unique_ptr<QSystemTrayIcon> icon;
        // Where the pointer was when the icon was last clicked.
        std::optional<QPoint> clickedAt;
        std::optional<platform::StatusItemImage> image;
        std::vector<platform::StatusItemDecoration> decorations;
    };
    void redraw(platform::StatusItemID item);

    platform::StatusItems& items_;
    Click click_;
    std::function<bool()> dark_;
    std::function<std::optional<QColor>()> trayColour_;
    std::map<platform::StatusItemID, Tray> trays_;
    std::unique_ptr<TrayManagerWatch> trayCame_;
};

// The cup's menu as a pop-up menu at the pointer in the app's look, listed as "Lumaren menu" and
// reached by the mouse while it shows (with a window list). It opens in the system's look and
// takes a new one while it shows. Main loop.
class QtKeepAwakeMenu final : public KeepAwakeMenuPresenter {
public:
    // `pointer`: where the menu opens, in global points; absent: the toolkit's pointer.
    // `appearance`: the system's look; absent: the light one.
    explicit QtKeepAwakeMenu(platform::MainLoop& loop, platform::WindowList* windows = nullptr,
                             std::function<QPoint()> pointer = {},
                             platform::ScreenEffects* appearance = nullptr);
    ~QtKeepAwakeMenu() override;
    void present(platform::StatusItemID item, const KeepAwakeMenu& menu,
                 std::function<void(int tag)> pick, std::function<void()> turnOff,
                 std::function<void()> closed) override;

private:
    platform::MainLoop& loop_;
    platform::WindowList* windows_;
    std::function<QPoint()> pointer_;
    platform::ScreenEffects* appearance_;
    ThemedMenu* open_ = nullptr;
    std::unique_ptr<PublishedWindow> published_;
    platform::Connection themeChanged_;
};

}  // namespace lumaren
