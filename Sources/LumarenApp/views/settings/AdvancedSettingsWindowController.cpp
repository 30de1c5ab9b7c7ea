/*
 * Builds, places, shows and hides the one settings window and keeps its frame in the defaults.
 * show() selects the page, builds the window on the first call and brings it to the front; closing
 * comes back through windowWillClose(), which hides that same window so the next show() finds its
 * widgets still there. Moves and resizes arrive through the window's event handlers in
 * geometryChanged(), which updates frame_, the published entry and, while the window is visible,
 * the stored frame. The window keeps a reference to its controller, so it must not outlive it.
 */
#include "LumarenApp/views/settings/AdvancedSettingsWindowController.hpp"

#include <QScrollArea>

#include "LumarenApp/views/foundation/KeyboardFocus.hpp"

#include <QCloseEvent>
#include <QEvent>
#include <QVBoxLayout>
#include <cmath>

#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"

namespace lumaren {

// The top-level window: closing hides it and tells the controller; moves and resizes keep the
// controller's frame.
class AdvancedSettingsWindowController::Window final : public QWidget {
public:
    explicit Window(AdvancedSettingsWindowController& owner)
        : QWidget(nullptr, Qt::Window), owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event stops Qt from closing the widget itself; the hiding is left to
        // windowWillClose().
        event->ignore();
        owner_.windowWillClose();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        owner_.geometryChanged();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        owner_.geometryChanged();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the sidebar's paints count, and the event goes on to its widget as usual.
        if (event->type() == QEvent::Paint && watched == owner_.sidebar_) ++owner_.paints_;
        return QWidget::eventFilter(watched, event);
    }
    // Tab goes through the sidebar's rows, then the page's, in the order they are read, and
    // scrolls the page to the control it reaches.
    bool focusNextPrevChild(bool next) override {
        return KeyboardFocus::move(*this, next, scrollsContent, [](QWidget& control) {
            for (QWidget* w = control.parentWidget(); w; w = w->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(w)) {
                    // The nearest enclosing scroll area alone is moved, leaving a margin of 8
                    // pixels around the control.
                    area->ensureWidgetVisible(&control, 8, 8);
                    return;
                }
        });
    }

public:
    // A scroll area's viewport: its content goes on beyond its edges.
    static bool scrollsContent(const QWidget& w) {
        // A top-level widget has no parent, and the cast of null gives null, so it answers false.
        // The viewport test leaves out the area's other children, such as its scroll bars.
        auto* area = qobject_cast<QAbstractScrollArea*>(w.parentWidget());
        return area && area->viewport() == &w;
    }

private:
    friend class AdvancedSettingsWindowController;
    AdvancedSettingsWindowController& owner_;
};

AdvancedSettingsWindowController::AdvancedSettingsWindowController(Dependencies dependencies)
    : d_(std::move(dependencies)), selection_(d_.defaults) {}

// The published entry was set up over the window, so it goes first. Destroying the window then
// deletes the sidebar, its child, while selection_ still exists.
AdvancedSettingsWindowController::~AdvancedSettingsWindowController() {
    published_.reset();
    window_.reset();
}

std::uint32_t AdvancedSettingsWindowController::windowNumber() const {
    return published_ ? published_->number() : 0;
}

QWidget* AdvancedSettingsWindowController::window() const {
    return window_.get();
}

bool AdvancedSettingsWindowController::isShown() const {
    return window_ && window_->isVisible();
}

void AdvancedSettingsWindowController::show(const std::optional<std::string>& tab) {
    if (tab) {
        // The selection and the stored key are compared separately: a page already selected is not
        // set again, yet a differing stored value is still brought into line. Without a tab the
        // selection stays as it is.
        if (selection_.page.get() != *tab) selection_.page.set(*tab);
        if (d_.defaults.stringForKey(SettingsSelection::kPageKey) != *tab)
            d_.defaults.setString(SettingsSelection::kPageKey, *tab);
    }
    if (!window_) makeWindow();
    if (d_.workspace) d_.workspace->setActivationPolicy(platform::ActivationPolicy::regular);
    window_->show();
    window_->raise();
    window_->activateWindow();
    // windowNumber() is 0 while nothing is published, and then no window is made key.
    if (d_.windows && windowNumber()) d_.windows->makeKey(windowNumber());
    publish();
    // One report per call, whether or not the page changed.
    if (d_.reportOpen) d_.reportOpen(selection_.page.get());
}

void AdvancedSettingsWindowController::windowWillClose() {
    // A second close of a hidden window ends here, so the notification and the change of policy
    // happen once for each time it was shown.
    if (!window_ || !window_->isVisible()) return;
    // Also stores a frame the user never moved, since setFrame() itself writes nothing to the
    // defaults.
    saveFrame();
    window_->hide();
    publish();
    d_.notifications.post(PanelOpenGuard::kStopShortcutRecording);
    if (d_.workspace) d_.workspace->setActivationPolicy(platform::ActivationPolicy::accessory);
}

void AdvancedSettingsWindowController::makeWindow() {
    // Set before anything else, because setFrame() below works through window_.
    window_ = std::make_unique<Window>(*this);
    auto& w = *window_;
    w.setObjectName(QStringLiteral("settingsWindow"));
    w.setWindowTitle(QString::fromStdString(d_.title));
    w.setAccessibleName(QString::fromStdString(d_.title));
    w.setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(&w);
    layout->setContentsMargins(0, 0, 0, 0);
    if (d_.makeSidebar) {
        auto sidebar = d_.makeSidebar(selection_);
        // addWidget() makes the window the sidebar's parent, which then owns it; sidebar_ is only
        // a borrowed pointer.
        sidebar_ = sidebar.release();
        layout->addWidget(sidebar_);
        sidebar_->installEventFilter(&w);
    }
    w.installEventFilter(&w);
    new FocusRing(w, d_.theme, &Window::scrollsContent);
    setFrame(initialFrame());
    // Listed for the system's tools and reached by its mouse, with what opens from it.
    if (d_.windows)
        published_ =
            std::make_unique<PublishedWindow>(PublishedWindow::Setup{.window = w,
                                                                     .list = *d_.windows,
                                                                     .loop = d_.loop,
                                                                     .title = kWindowTitle,
                                                                     .layer = 0,
                                                                     .childWindows = true,
                                                                     .activatesOnPress = true});
}

platform::Rect AdvancedSettingsWindowController::initialFrame() const {
    // A frame saved by an earlier run replaces the centred one.
    if (const auto saved = d_.defaults.dictionaryForKey(kFrameKey)) {
        // A missing key or a value that is not a number gives none, and one such value rejects the
        // whole saved frame. So does a width of 700, below the minimum of 760.
        const auto number = [&saved](const char* key) {
            const auto it = saved->find(key);
            return it != saved->end() && it->is_number() ? std::optional(it->get<double>())
                                                         : std::optional<double>();
        };
        const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
        if (x && y && w && h && std::isfinite(*x) && std::isfinite(*y) && *w >= kMinimumWidth &&
            *h >= kMinimumHeight && *w < 100000 && *h < 100000)
            return {{*x, *y}, {*w, *h}};
    }
    platform::Rect frame{{0, 0}, {double(kWidth), double(kHeight)}};
    const auto screens =
        d_.screens ? d_.screens->screens() : std::vector<platform::ScreenDescription>{};
    if (!screens.empty()) {
        // The main screen's origin is the same in both y directions.
        const auto& s = screens.front().frame;
        // On a 1920 by 1080 screen at 0, 0 this gives x = (1920 - 920) / 2 = 500 and y = (1080 -
        // 640) / 2 = 220. Without a screen the origin stays 0, 0.
        frame.origin = {std::round(s.origin.x + (s.size.width - kWidth) / 2),
                        std::round(s.origin.y + (s.size.height - kHeight) / 2)};
    }
    return frame;
}

void AdvancedSettingsWindowController::setFrame(const platform::Rect& frame) {
    frame_ = frame;
    // Move and resize events sent from within setGeometry() are ignored by geometryChanged() while
    // this is set, so frame_ keeps the values given here and not their rounded ones.
    settingFrame_ = true;
    window_->setGeometry(int(std::lround(frame.origin.x)), int(std::lround(frame.origin.y)),
                         int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
    settingFrame_ = false;
    publish();
}

void AdvancedSettingsWindowController::geometryChanged() {
    if (!window_ || settingFrame_) return;
    // geometry() leaves out the title bar, as setGeometry() does, so a stored frame comes back at
    // the same place.
    const auto g = window_->geometry();
    frame_ = {{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    publish();
    if (window_->isVisible()) saveFrame();
}

void AdvancedSettingsWindowController::saveFrame() {
    const nlohmann::json frame{{"x", frame_.origin.x},
                               {"y", frame_.origin.y},
                               {"width", frame_.size.width},
                               {"height", frame_.size.height}};
    // Resizing calls this many times; an unchanged frame writes nothing.
    if (d_.defaults.object(kFrameKey) != frame) d_.defaults.setObject(kFrameKey, frame);
}

void AdvancedSettingsWindowController::publish() {
    if (published_) published_->publish();
}

}  // namespace lumaren
