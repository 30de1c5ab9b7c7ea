#include "LumarenApp/shell/MenuPanel.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "LumarenApp/osd/BezierCurve.hpp"
#include "LumarenApp/services/PanelPlacement.hpp"
#include "LumarenApp/shell/PanelCanvasLayout.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "LumarenApp/views/foundation/KeyboardFocus.hpp"
#include "LumarenApp/views/foundation/WindowCompositing.hpp"
#include "LumarenApp/views/foundation/WindowElements.hpp"
#include "LumarenApp/views/foundation/WindowImageOf.hpp"
#include "LumarenApp/views/foundation/WindowKeys.hpp"

namespace lumaren {

namespace {

bool hasDisplayServer() {
    static const bool real = QGuiApplication::platformName() != QLatin1String("offscreen") &&
                             QGuiApplication::platformName() != QLatin1String("minimal");
    return real;
}

constexpr double kFadeStep = 1.0 / 60;

}  // namespace

MenuPanel::MenuPanel(Setup setup)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::NoDropShadowWindowHint),
      loop_(setup.loop),
      screens_(setup.screens),
      windows_(setup.windows),
      trayScreen_(std::move(setup.trayScreen)),
      trayAnchor_(std::move(setup.trayAnchor)),
      dark_(std::move(setup.dark)),
      composited_(setup.compositing ? setup.compositing() : screenComposites()),
      toolCalls_(std::make_shared<LoopCall>(setup.loop)) {
    // Without a compositing manager the clear pixels would show black: the window is opaque,
    // filled with the window colour, and the canvas leaves no shadow margin.
    if (composited_)
        setAttribute(Qt::WA_TranslucentBackground);
    else
        setAutoFillBackground(true);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromLatin1(kTitle));
    setAccessibleName(QStringLiteral("Panel"));
    // The tools ask on threads of their own; `this` is only used on the loop, while the
    // panel lives (the calls close with it).
    if (windows_)
        number_ = windows_->registerWindow(kTitle, kLevel, [this, calls = toolCalls_] {
            return calls->run<platform::WindowImage>([this] { return windowImageOf(content()); },
                                                     {});
        });
    if (windows_ && number_) {
        windows_->setElementsSource(number_, [this, calls = toolCalls_] {
            return calls->run<std::vector<platform::WindowElement>>(
                [this] {
                    return content_ ? windowElements(*content_)
                                    : std::vector<platform::WindowElement>{};
                },
                {});
        });
        keyObserver_ = windows_->observeKey(number_, loop_, [this](bool isKey) {
            if (!isKey) resignKey();
        });
        mouseObserver_ = windows_->observeMouse(
            number_, loop_, [this](const platform::InputEvent& event) { deliverMouse(event); });
        keysObserver_ = windows_->observeKeys(
            number_, loop_,
            [this, alive = std::weak_ptr<bool>(alive_)](const platform::InputEvent& event) {
                if (!alive.expired()) WindowKeys::deliver(*this, event);
            });
    }
    // Its menus and lists, listed where they are drawn.
    if (windows_)
        opened_ = std::make_unique<OpenedWindows>(*this, number_, *windows_, loop_, kLevel + 1);
}

MenuPanel::~MenuPanel() {
    toolCalls_->close();
    if (windows_ && number_) windows_->unregisterWindow(number_);
}

QRect MenuPanel::qtGeometry(const platform::Rect& f) const {
    const auto screens =
        screens_ ? screens_->screens() : std::vector<platform::ScreenDescription>{};
    const double h0 = screens.empty() ? 0 : screens.front().frame.size.height;
    if (hasDisplayServer()) {
        // On a desktop the sim's screens are not the real ones. Under the item's own menu bar
        // the panel hangs under the tray icon the user clicked, as the model hangs it under
        // the item.
        if (const auto anchor = trayAnchor_ ? trayAnchor_() : std::nullopt;
            anchor && !anchor->icon.isEmpty()) {
            const auto own = PanelPlacement::screenOf(anchor->item, screens);
            const auto on = PanelPlacement::screenOf(f, screens);
            QScreen* real = QGuiApplication::screenAt(anchor->icon.center());
            if (!real) real = QGuiApplication::primaryScreen();
            if (real && own && on && own->displayNumber == on->displayNumber) {
                const auto rect = [](const QRect& r) {
                    return platform::Rect{{double(r.x()), double(r.y())},
                                          {double(r.width()), double(r.height())}};
                };
                const auto placed = PanelPlacement::underTrayIcon(
                    f, anchor->item, rect(anchor->icon), rect(real->availableGeometry()),
                    PanelCanvasLayout::margins(!composited_).side);
                return {int(placed.minX()), int(placed.minY()), int(std::lround(f.size.width)),
                        int(std::lround(f.size.height))};
            }
        }
        // Elsewhere: keep the offset from the top-right corner of the screen the frame is on
        // (else the main one).
        QScreen* real = trayScreen_ ? trayScreen_() : nullptr;
        if (!real) real = QGuiApplication::primaryScreen();
        auto sim = PanelPlacement::screenOf(f, screens);
        if (!sim && !screens.empty()) sim = screens.front();
        if (real && sim) {
            const QRect g = real->geometry();
            return {int(std::lround(g.x() + g.width() + (f.minX() - sim->frame.maxX()))),
                    int(std::lround(g.y() + (sim->frame.maxY() - f.maxY()))),
                    int(std::lround(f.size.width)), int(std::lround(f.size.height))};
        }
    }
    return {int(std::lround(f.minX())), int(std::lround(h0 - f.maxY())),
            int(std::lround(f.size.width)), int(std::lround(f.size.height))};
}

void MenuPanel::setFrame(const platform::Rect& frame, bool display) {
    if (frame == frame_) return;
    frame_ = frame;
    ++frameChanges_;
    setGeometry(qtGeometry(frame));
    if (content_)
        content_->setGeometry(0, 0, int(std::lround(frame.size.width)),
                              int(std::lround(frame.size.height)));
    if (display) this->display();
    publish();
}

void MenuPanel::setAlpha(double alpha) {
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == alpha_) return;
    alpha_ = alpha;
    if (hasDisplayServer()) setWindowOpacity(alpha);
    applyVisibility();
    publish();
}

void MenuPanel::animateAlpha(double to, double duration, std::function<void()> completion) {
    fade_.cancel();
    fadeEnd_.cancel();
    // An animation that another replaces still completes, though after this one has begun.
    if (auto previous = std::exchange(fadeDone_, nullptr)) loop_.post(std::move(previous));
    if (duration <= 0) {
        setAlpha(to);
        if (completion) completion();
        return;
    }
    fadeDone_ = std::move(completion);
    const double from = alpha_, start = loop_.uptime();
    fade_ = platform::AnimationTimer(
        loop_, loop_.repeating(kFadeStep, [this, from, to, start, duration] {
            const double progress = std::min(1.0, (loop_.uptime() - start) / duration);
            if (progress < 1)
                setAlpha(from + (to - from) * BezierCurve::easeOut().valueAt(progress));
        }));
    // The last step lands exactly at the end, between two frames if need be.
    fadeEnd_ = platform::ScopedTimer(loop_, loop_.postAfter(duration, [this, to] {
        fade_.cancel();
        setAlpha(to);
        if (auto done = std::exchange(fadeDone_, nullptr)) done();
    }));
}

void MenuPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignores == ignoresMouse_) return;
    ignoresMouse_ = ignores;
    setAttribute(Qt::WA_TransparentForMouseEvents, ignores);
    if (windows_ && number_) windows_->setTakesMouse(number_, !ignores);
    if (auto* handle = hasDisplayServer() ? windowHandle() : nullptr)
        handle->setFlag(Qt::WindowTransparentForInput, ignores);
}

void MenuPanel::orderFrontRegardless() {
    orderedIn_ = true;
    applyVisibility();
    if (isVisible() && hasDisplayServer()) raise();
    publish();
}

void MenuPanel::orderOut() {
    orderedIn_ = false;
    key_ = false;
    applyVisibility();
    publish();
}

void MenuPanel::applyVisibility() {
    // Qt has no window at alpha 0 that stays ordered in: a transparent panel is hidden.
    const bool visible = orderedIn_ && alpha_ > 0;
    if (visible == isVisible()) return;
    QWidget::setVisible(visible);
    // Gone from under the pointer: its views hear it leave.
    if (!visible) mouse_.leave();
    // Made key while still transparent (a fade-in's start): the keyboard comes with the first
    // frame, so that a click elsewhere takes it away again. Offscreen too: the toolkit's focus
    // (and the ring Tab shows) follows the window that is key.
    if (visible && key_) {
        WindowKeys::takeKeyboard(*this);
        setFocus(Qt::ActiveWindowFocusReason);
    }
}

void MenuPanel::makeKeyWindow() {
    if (!orderedIn_) return;
    key_ = true;
    if (windows_ && number_) windows_->makeKey(number_);
    if (isVisible()) {
        WindowKeys::takeKeyboard(*this);
        setFocus(Qt::ActiveWindowFocusReason);
    }
}

void MenuPanel::resignKey() {
    if (!std::exchange(key_, false)) return;
    if (onResignKey) onResignKey();
}

std::optional<platform::ScreenDescription> MenuPanel::screen() const {
    if (!screens_) return std::nullopt;
    return PanelPlacement::screenOf(frame_, screens_->screens());
}

double MenuPanel::backingScale() const {
    const auto s = screen();
    return s ? s->backingScale : 1.0;
}

namespace {

// The panel's viewport: the column scrolls within it.
bool scrollsColumn(const QWidget& w) {
    return dynamic_cast<const PanelViewport*>(&w) != nullptr;
}

}  // namespace

bool MenuPanel::focusNextPrevChild(bool next) {
    if (!content_) return QWidget::focusNextPrevChild(next);
    return KeyboardFocus::move(*content_, next, &scrollsColumn, [this](QWidget& control) {
        if (onRevealFocus) onRevealFocus(control);
    });
}

void MenuPanel::setContentView(QWidget* view) {
    content_ = view;
    if (!content_) return;
    new FocusRing(
        *content_, [dark = dark_] { return Theme{dark && dark()}; }, &scrollsColumn);
    content_->setParent(this);
    content_->setGeometry(0, 0, int(std::lround(frame_.size.width)),
                          int(std::lround(frame_.size.height)));
    content_->show();
}

void MenuPanel::display() {
    if (isVisible()) repaint();
}

QImage MenuPanel::content() const {
    return content_ ? content_->grab().toImage() : QImage();
}

void MenuPanel::publish() {
    if (!windows_ || !number_) return;
    // Where the toolkit draws it: on a desktop under the tray icon, not at the model's frame.
    const QRect g = geometry();
    windows_->updateWindow(
        number_, {{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}}, alpha_,
        orderedIn_);
}

void MenuPanel::deliverMouse(const platform::InputEvent& event) {
    if (!content_) return;
    if (ignoresMouse_) {
        mouse_.leave();
        return;
    }
    const QPointF global(event.location.x, event.location.y);
    mouse_.deliver(*content_, global - QPointF(pos()), global, event);
}

void MenuPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onCancel) onCancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MenuPanel::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Listed where the toolkit has it, also where a window manager moved it.
    if (event->type() == QEvent::Move) publish();
    // The window's own paint comes first, its views' after it in the same pass: the frame is
    // whole once this turn is over.
    if (event->type() == QEvent::Paint && onFramePainted && !std::exchange(framePending_, true))
        loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            framePending_ = false;
            if (onFramePainted) onFramePainted();
        });
    return handled;
}

void MenuPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // X11 shows no clicks in other programs: losing the focus is how the panel learns of them.
    if (event->type() != QEvent::ActivationChange || !hasDisplayServer()) return;
    if (!isActiveWindow()) {
        resignKey();
    } else if (orderedIn_ && alpha_ > 0 && !key_) {
        // The keyboard came back (the window that took it went): the panel is key again, so
        // that losing it once more closes the panel.
        key_ = true;
        if (windows_ && number_) windows_->makeKey(number_);
    }
}

}  // namespace lumaren
