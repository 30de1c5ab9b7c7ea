#include "LumarenApp/views/foundation/KeyboardFocus.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollArea>
#include <algorithm>
#include <optional>

namespace lumaren {

namespace {

QRect inWindow(const QWidget& w, const QWidget& window) {
    return {w.mapTo(&window, QPoint(0, 0)), w.size()};
}

// A view's children as a person reads them: in rows (a child that starts above the bottom of
// the row so far joins it), the rows top to bottom, each row left to right.
std::vector<QWidget*> readingOrder(const QWidget& parent) {
    std::vector<QWidget*> children;
    for (auto* object : parent.children())
        if (auto* w = qobject_cast<QWidget*>(object); w && !w->isWindow() && !w->isHidden())
            children.push_back(w);
    std::stable_sort(children.begin(), children.end(), [](QWidget* a, QWidget* b) {
        return a->geometry().top() < b->geometry().top();
    });
    std::vector<QWidget*> out;
    std::size_t start = 0;
    while (start < children.size()) {
        std::size_t end = start + 1;
        int bottom = children[start]->geometry().bottom();
        while (end < children.size() && children[end]->geometry().top() < bottom) {
            bottom = std::max(bottom, children[end]->geometry().bottom());
            ++end;
        }
        std::stable_sort(
            children.begin() + std::ptrdiff_t(start), children.begin() + std::ptrdiff_t(end),
            [](QWidget* a, QWidget* b) { return a->geometry().left() < b->geometry().left(); });
        out.insert(out.end(), children.begin() + std::ptrdiff_t(start),
                   children.begin() + std::ptrdiff_t(end));
        start = end;
    }
    return out;
}

// `clip`: what of the window the views around `parent` let show, in window coordinates.
void collect(QWidget& window, QWidget& parent, const QRect& clip,
             const KeyboardFocus::Scrolls& scrolls, std::vector<QWidget*>& out) {
    const bool scrolling = scrolls && scrolls(parent);
    for (auto* child : readingOrder(parent)) {
        const QRect rect = inWindow(*child, window);
        // Within a scrolling view the content beyond its edges still counts.
        const QRect shown = scrolling ? rect : clip & rect;
        if (shown.isEmpty()) continue;
        // A page's scroll area is no control: the page in it is (its wheel and keys still
        // scroll it). A text box that scrolls its lines is one.
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() && !child->focusProxy() &&
            !qobject_cast<QScrollArea*>(child))
            out.push_back(child);
        collect(window, *child, shown, scrolls, out);
    }
}

}  // namespace

std::vector<QWidget*> KeyboardFocus::chain(QWidget& window, const Scrolls& scrolls) {
    std::vector<QWidget*> out;
    collect(window, window, window.rect(), scrolls, out);
    return out;
}

QWidget* KeyboardFocus::next(QWidget& window, QWidget* from, bool forward, const Scrolls& scrolls) {
    const auto controls = chain(window, scrolls);
    if (controls.empty()) return nullptr;
    // The control that holds `from` (a part of it may have the focus).
    auto at = controls.end();
    for (QWidget* w = from; w && at == controls.end() && w != &window; w = w->parentWidget())
        at = std::find(controls.begin(), controls.end(), w);
    if (at == controls.end()) return forward ? controls.front() : controls.back();
    const auto index = std::size_t(at - controls.begin());
    const auto n = controls.size();
    return controls[forward ? (index + 1) % n : (index + n - 1) % n];
}

bool KeyboardFocus::move(QWidget& window, bool forward, const Scrolls& scrolls,
                         const std::function<void(QWidget&)>& reveal) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != &window && !window.isAncestorOf(focus)) focus = nullptr;
    // The toolkit moves the keyboard on from a control that hides or leaves (its section was
    // made anew, its form closed): no key asked for that, so the window keeps the keyboard
    // itself, and nothing moves or scrolls. Tab comes only from a control that shows.
    if (focus && focus != &window && !focus->isVisible()) {
        window.window()->setFocus(Qt::OtherFocusReason);
        return true;
    }
    QWidget* to = next(window, focus, forward, scrolls);
    if (!to) return false;
    // Brought into view first: the ring then goes where it shows.
    if (reveal) reveal(*to);
    to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

KeptKeyboard::KeptKeyboard(const QWidget& within) {
    if (QWidget* focus = QApplication::focusWidget(); focus && within.isAncestorOf(focus))
        control_ = focus;
}

namespace {

// Gives the control the keyboard once it shows, unless the keyboard went to another control
// meanwhile; then it goes.
class KeyboardOnShow final : public QObject {
public:
    explicit KeyboardOnShow(QWidget& control) : QObject(&control), control_(control) {
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &control_ && event->type() == QEvent::Show) {
            control_.removeEventFilter(this);
            take(control_);
            deleteLater();
        }
        return false;
    }

public:
    static void take(QWidget& control) {
        if (QWidget* focus = QApplication::focusWidget();
            focus && focus != control.window() && focus->isVisible())
            return;
        control.setFocus(Qt::OtherFocusReason);
    }

private:
    QWidget& control_;
};

}  // namespace

void KeptKeyboard::giveBack(const QWidget& within) const {
    if (!control_ || !within.isAncestorOf(control_)) return;
    if (control_->isVisible())
        KeyboardOnShow::take(*control_);
    else
        new KeyboardOnShow(*control_);
}

FocusRing::FocusRing(QWidget& host, std::function<Theme()> theme, KeyboardFocus::Scrolls scrolls)
    : QWidget(&host), host_(host), theme_(std::move(theme)), scrolls_(std::move(scrolls)) {
    setObjectName(QStringLiteral("FocusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    // The focus events of the host's controls, with their reasons.
    qApp->installEventFilter(this);
}

FocusRing::~FocusRing() {
    qApp->removeEventFilter(this);
    unwatch();
}

void FocusRing::unwatch() {
    for (const auto& w : watched_)
        if (w) w->removeEventFilter(this);
    watched_.clear();
}

void FocusRing::follow(QWidget* control) {
    unwatch();
    target_ = control;
    if (!control) {
        hide();
        return;
    }
    // The control and every view around it, up to the host: any of them may move it.
    for (QWidget* w = control; w && w != &host_; w = w->parentWidget()) {
        w->installEventFilter(this);
        watched_.emplace_back(w);
    }
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const QRect control = inWindow(*target_, host_);
    QRect ring = control.adjusted(-kOutset, -kOutset, kOutset, kOutset);
    // Cut to what the views around the control let show of it and its ring, so that the ring
    // of a control half scrolled away ends at the edge.
    QRect shown = host_.rect();
    for (QWidget* w = target_->parentWidget(); w && w != &host_; w = w->parentWidget())
        if (scrolls_ && scrolls_(*w)) shown &= inWindow(*w, host_);
    // A control as wide as the view (a row of the panel) gets its ring just inside its edges;
    // one scrolled half away has its ring cut where the view ends.
    ring.setLeft(std::max(ring.left(), shown.left()));
    ring.setRight(std::min(ring.right(), shown.right()));
    const QRect drawn = ring & shown;
    if (drawn.isEmpty() || (control & shown).isEmpty()) {
        hide();
        return;
    }
    ring_ = QRectF(ring.translated(-drawn.topLeft()));
    setGeometry(drawn);
    show();
    raise();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (widget && (widget == &host_ || host_.isAncestorOf(widget))) {
            if (type == QEvent::FocusIn) {
                if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    follow(widget);
                else if (widget != target_ && reason != Qt::ActiveWindowFocusReason)
                    follow(nullptr);
            } else if (widget == target_ && reason != Qt::ActiveWindowFocusReason &&
                       reason != Qt::PopupFocusReason) {
                follow(nullptr);
            }
        }
        return false;
    }
    if (target_ && std::find(watched_.begin(), watched_.end(), watched) != watched_.end() &&
        (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
         type == QEvent::Hide))
        place();
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!target_) return;
    const Theme theme = theme_ ? theme_() : Theme{};
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor colour = theme.accent();
    colour.setAlphaF(0.75f);
    p.setPen(QPen(colour, kWidth));
    p.setBrush(Qt::NoBrush);
    const QRectF r = ring_.adjusted(kWidth / 2.0, kWidth / 2.0, -kWidth / 2.0, -kWidth / 2.0);
    const double radius = std::min(r.height() / 2, 8.0);
    p.drawRoundedRect(r, radius, radius);
}

}  // namespace lumaren
