#include "LumarenApp/shell/StatusItemTray.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "LumarenApp/shell/MenuBarSymbols.hpp"
#include "LumarenApp/views/foundation/ShortcutKeyTable.hpp"
#include "LumarenApp/views/foundation/WindowCompositing.hpp"

namespace lumaren {

StatusItemTray::StatusItemTray(platform::StatusItems& items, Click click,
                               std::function<bool()> dark,
                               std::function<std::optional<QColor>()> trayColour)
    : items_(items),
      click_(std::move(click)),
      dark_(std::move(dark)),
      trayColour_(std::move(trayColour)),
      trayCame_(std::make_unique<TrayManagerWatch>([this] { appearanceChanged(); })) {}

StatusItemTray::~StatusItemTray() = default;

namespace {

// Whether the app draws on a display server, where a tray may show its icons now or later.
bool onDisplayServer() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    const auto platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

QImage StatusItemTray::compose(const platform::StatusItemImage& image,
                               const std::vector<platform::StatusItemDecoration>& decorations,
                               platform::Size button, const Ink& ink) {
    auto art = statusItemQImage(image, ink.glyph);
    if (art.isNull()) return {};
    const double scale = image.points.width > 0 ? art.width() / image.points.width : 1;
    // The edge: the glyph's shape in the other ink, a device pixel out on every side.
    const QImage edge = ink.edge ? statusItemQImage(image, *ink.edge) : QImage();
    const double reach = ink.edge ? 1 / scale : 0;
    // The image's place in the button; the icon spans the image and every decoration on it
    // that shows (the pill is the menu bar's own light and stays out of the tray).
    const QRectF imageRect((button.width - image.points.width) / 2,
                           (button.height - image.points.height) / 2, image.points.width,
                           image.points.height);
    QRectF bounds = imageRect.adjusted(-reach, -reach, reach, reach);
    for (const auto& d : decorations)
        if (d.alpha > 0 && d.compositingFilter.empty())
            bounds |=
                QRectF(d.frame.origin.x, d.frame.origin.y, d.frame.size.width, d.frame.size.height);
    QImage out(qCeil(bounds.width() * scale), qCeil(bounds.height() * scale),
               QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.translate(-bounds.topLeft());
        if (!edge.isNull())
            for (const int dx : {-1, 0, 1})
                for (const int dy : {-1, 0, 1})
                    if (dx || dy) p.drawImage(imageRect.translated(dx * reach, dy * reach), edge);
        p.drawImage(imageRect, art);
        for (const auto& d : decorations) {
            if (d.alpha <= 0 || !d.compositingFilter.empty()) continue;
            QColor c(static_cast<int>((d.rgba >> 24) & 0xFF),
                     static_cast<int>((d.rgba >> 16) & 0xFF),
                     static_cast<int>((d.rgba >> 8) & 0xFF), static_cast<int>(d.rgba & 0xFF));
            p.setOpacity(d.alpha);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(
                QRectF(d.frame.origin.x, d.frame.origin.y, d.frame.size.width, d.frame.size.height),
                d.cornerRadius, d.cornerRadius);
        }
    }
    return out;
}

StatusItemTray::Ink StatusItemTray::ink(bool dark, const std::optional<QColor>& trayColour) {
    // The tray's own colour reads on the tray: it is the colour the tray asks for.
    if (trayColour) return {*trayColour, std::nullopt};
    // The app's look says nothing of the tray's: the glyph in the look's ink, edged in the
    // other, reads on a light tray and a dark one alike.
    const QColor black(Qt::black), white(Qt::white);
    return dark ? Ink{white, black} : Ink{black, white};
}

platform::StatusItemID StatusItemTray::create(platform::StatusItemLength length,
                                              const std::string& autosaveName) {
    const auto item = items_.create(length, autosaveName);
    if (item == platform::kNoStatusItem) return item;
    Tray tray;
    if (!onDisplayServer()) {
        trays_[item] = std::move(tray);
        return item;
    }
    // Made whether or not a tray shows now: once shown, the icon docks in any tray that comes
    // later (a session's tray often starts after the apps that start at login) and again in one
    // that starts anew.
    tray.icon = std::make_unique<QSystemTrayIcon>();
    QObject::connect(tray.icon.get(), &QSystemTrayIcon::activated,
                     [this, item](QSystemTrayIcon::ActivationReason reason) {
                         // The second press of a quick pair comes as a double click alone: it is a
                         // click of its own, as on the menu bar, so that a quick second click
                         // closes what the first opened.
                         if (reason != QSystemTrayIcon::Trigger &&
                             reason != QSystemTrayIcon::DoubleClick &&
                             reason != QSystemTrayIcon::Context)
                             return;
                         // The keys held at the press itself (the activation comes from it), not at
                         // the time it is read: Control and the others held for a click that was
                         // let go quickly count.
                         const auto flags =
                             ShortcutKeyTable::modifierFlags(QGuiApplication::keyboardModifiers());
                         if (auto it = trays_.find(item); it != trays_.end())
                             it->second.clickedAt = QCursor::pos();
                         if (click_) click_(item, reason == QSystemTrayIcon::Context, flags);
                     });
    trays_[item] = std::move(tray);
    return item;
}

void StatusItemTray::remove(platform::StatusItemID item) {
    trays_.erase(item);
    items_.remove(item);
}

QImage StatusItemTray::icon(platform::StatusItemID item) const {
    auto it = trays_.find(item);
    if (it == trays_.end() || !it->second.image) return {};
    auto window = items_.window(item);
    const platform::Size button = window ? window->frame.size : it->second.image->points;
    return compose(*it->second.image, it->second.decorations, button,
                   ink(dark_ && dark_(), trayColour_ ? trayColour_() : std::nullopt));
}

std::optional<QRect> StatusItemTray::iconGeometry(platform::StatusItemID item) const {
    auto it = trays_.find(item);
    if (it == trays_.end() || !it->second.icon) return std::nullopt;
    const QRect reported = it->second.icon->geometry();
    if (reported.isValid() && !reported.isEmpty()) return reported;
    // A tray that keeps its icons' places to itself: the icon is where it was clicked.
    if (const auto& at = it->second.clickedAt) {
        constexpr int kSize = 24;
        return QRect(at->x() - kSize / 2, at->y() - kSize / 2, kSize, kSize);
    }
    return std::nullopt;
}

void StatusItemTray::redraw(platform::StatusItemID item) {
    auto it = trays_.find(item);
    if (it == trays_.end() || !it->second.icon) return;
    const auto image = icon(item);
    if (image.isNull()) return;
    it->second.icon->setIcon(QIcon(QPixmap::fromImage(image)));
    it->second.icon->show();
}

void StatusItemTray::appearanceChanged() {
    for (const auto& [item, tray] : trays_) redraw(item);
}

void StatusItemTray::setImage(platform::StatusItemID item,
                              std::optional<platform::StatusItemImage> image) {
    if (auto it = trays_.find(item); it != trays_.end()) {
        it->second.image = image;
        redraw(item);
    }
    items_.setImage(item, std::move(image));
}

void StatusItemTray::setAccessibilityText(platform::StatusItemID item, const std::string& text) {
    if (auto it = trays_.find(item); it != trays_.end() && it->second.icon)
        it->second.icon->setToolTip(QString::fromStdString(text));
    items_.setAccessibilityText(item, text);
}

void StatusItemTray::setHighlighted(platform::StatusItemID item, bool on) {
    items_.setHighlighted(item, on);
}

void StatusItemTray::setDecorations(platform::StatusItemID item,
                                    std::vector<platform::StatusItemDecoration> decorations) {
    if (auto it = trays_.find(item); it != trays_.end()) {
        it->second.decorations = decorations;
        redraw(item);
    }
    items_.setDecorations(item, std::move(decorations));
}

void StatusItemTray::setAction(platform::StatusItemID item, std::uint64_t upMask,
                               platform::MainLoop& loop, platform::StatusItemAction action) {
    items_.setAction(item, upMask, loop, std::move(action));
}
std::optional<platform::StatusItemWindow> StatusItemTray::window(platform::StatusItemID item) {
    return items_.window(item);
}
void StatusItemTray::setWindowFrame(platform::StatusItemID item, const platform::Rect& frame) {
    items_.setWindowFrame(item, frame);
}
std::vector<platform::StatusItemTwin> StatusItemTray::twins(platform::StatusItemID item) {
    return items_.twins(item);
}
platform::Connection StatusItemTray::observeMoved(platform::StatusItemID item,
                                                  platform::MainLoop& loop,
                                                  std::function<void()> handler) {
    return items_.observeMoved(item, loop, std::move(handler));
}
bool StatusItemTray::offersExpandedSessions() {
    return items_.offersExpandedSessions();
}
void StatusItemTray::setSessionCallbacks(platform::StatusItemID item, platform::MainLoop& loop,
                                         platform::StatusItemSessionCallbacks callbacks) {
    items_.setSessionCallbacks(item, loop, std::move(callbacks));
}
bool StatusItemTray::requestExpandedSession(platform::StatusItemID item) {
    return items_.requestExpandedSession(item);
}
bool StatusItemTray::hasExpandedSession(platform::StatusItemID item) {
    return items_.hasExpandedSession(item);
}
void StatusItemTray::cancelExpandedSession(platform::StatusItemID item) {
    items_.cancelExpandedSession(item);
}

QtKeepAwakeMenu::QtKeepAwakeMenu(platform::MainLoop& loop, platform::WindowList* windows,
                                 std::function<QPoint()> pointer,
                                 platform::ScreenEffects* appearance)
    : loop_(loop), windows_(windows), pointer_(std::move(pointer)), appearance_(appearance) {
    if (appearance_)
        themeChanged_ = appearance_->observeTheme(loop_, [this] {
            if (open_) open_->setTheme(Theme::fromAppearance(*appearance_));
        });
}

QtKeepAwakeMenu::~QtKeepAwakeMenu() {
    themeChanged_.disconnect();
    published_.reset();
    delete open_;
}

void QtKeepAwakeMenu::present(platform::StatusItemID, const KeepAwakeMenu& model,
                              std::function<void(int tag)> pick, std::function<void()> turnOff,
                              std::function<void()> closed) {
    published_.reset();
    delete std::exchange(open_, nullptr);
    auto* menu = new ThemedMenu(appearance_ ? Theme::fromAppearance(*appearance_) : Theme{});
    menu->setAttribute(Qt::WA_DeleteOnClose, false);
    menu->addSection(QString::fromStdString(model.header));
    for (const auto& e : model.entries) {
        auto* action = menu->addAction(QString::fromStdString(e.title));
        action->setCheckable(true);
        action->setChecked(e.checked);
        QObject::connect(action, &QAction::triggered, [pick, tag = e.tag] { pick(tag); });
    }
    if (!model.turnOff.empty()) {
        menu->addSeparator();
        auto* off = menu->addAction(QString::fromStdString(model.turnOff));
        QObject::connect(off, &QAction::triggered, [turnOff] { turnOff(); });
    }
    // The menu hides before its action fires: the close is told on the next turn, after it.
    QObject::connect(menu, &QMenu::aboutToHide, [this, menu, closed] {
        loop_.post([this, menu, closed] {
            if (open_ == menu) {
                open_ = nullptr;
                published_.reset();
                menu->deleteLater();
            }
            closed();
        });
    });
    open_ = menu;
    if (windows_)
        published_ =
            std::make_unique<PublishedWindow>(PublishedWindow::Setup{.window = *menu,
                                                                     .list = *windows_,
                                                                     .loop = loop_,
                                                                     .title = "Lumaren menu",
                                                                     .layer = 102});
    menu->popup(pointer_ ? pointer_() : QCursor::pos());
}

}  // namespace lumaren
