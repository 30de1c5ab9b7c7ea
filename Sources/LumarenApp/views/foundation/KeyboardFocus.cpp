#include "LumarenApp/views/foundation/KeyboardFocus.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QScrollArea>
#include <algorithm>
#include <optional>
#include <typeinfo>
#include <utility>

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
    // made anew, its form closed) or is disabled: no key asked for that, so the window keeps
    // the keyboard itself, and nothing moves or scrolls. A disabled control has it back once
    // enabled. Tab comes only from a control that shows and is enabled.
    if (focus && focus != &window && (!focus->isVisible() || !focus->isEnabled())) {
        std::optional<KeptKeyboard> kept;
        if (focus->isVisible()) kept.emplace(window);
        window.window()->setFocus(Qt::OtherFocusReason);
        if (kept) kept->giveBack(window);
        return true;
    }
    QWidget* to = next(window, focus, forward, scrolls);
    if (!to) return false;
    // Brought into view first: the ring then goes where it shows.
    if (reveal) reveal(*to);
    to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {

// Gives the control the keyboard (and its ring, when it had one) once it shows and is enabled;
// meanwhile the window holds the keyboard for it. It goes when the keyboard goes to another
// control first.
class KeyboardWhenUsable final : public QObject {
public:
    static constexpr const char* kName = "keyboardWhenUsable";

    static bool usable(const QWidget& control) {
        return control.isVisible() && control.isEnabled();
    }
    static void take(QWidget& control, FocusRing* ring) {
        if (QWidget* focus = QApplication::focusWidget();
            focus && focus != control.window() && focus->isVisible())
            return;
        control.setFocus(Qt::OtherFocusReason);
        if (ring) ring->ringAgain(control);
    }
    static void giveWhenUsable(QWidget& control, FocusRing* ring) {
        if (usable(control)) {
            take(control, ring);
            return;
        }
        if (!waitingOn(control)) new KeyboardWhenUsable(control, ring);
    }
    // The control under `within` that the window holds the keyboard for.
    static KeyboardWhenUsable* waitingUnder(const QWidget& within) {
        for (auto* object : within.findChildren<QObject*>(QLatin1String(kName)))
            if (auto* waiting = dynamic_cast<KeyboardWhenUsable*>(object);
                waiting && !waiting->done_)
                return waiting;
        return nullptr;
    }

    QWidget& control() const { return control_; }
    FocusRing* ring() const { return ring_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &control_ &&
            (event->type() == QEvent::Show || event->type() == QEvent::EnabledChange) &&
            usable(control_)) {
            finish();
            take(control_, ring_);
        }
        return false;
    }

private:
    KeyboardWhenUsable(QWidget& control, FocusRing* ring)
        : QObject(&control), control_(control), ring_(ring) {
        setObjectName(QLatin1String(kName));
        control.installEventFilter(this);
        QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (now && now != control_.window() && now != &control_) finish();
        });
    }
    static KeyboardWhenUsable* waitingOn(const QWidget& control) {
        for (auto* object : control.children())
            if (auto* waiting = dynamic_cast<KeyboardWhenUsable*>(object);
                waiting && !waiting->done_)
                return waiting;
        return nullptr;
    }
    void finish() {
        if (std::exchange(done_, true)) return;
        control_.removeEventFilter(this);
        deleteLater();
    }

    QWidget& control_;
    QPointer<FocusRing> ring_;
    bool done_ = false;
};

}  // namespace

KeptKeyboard::KeptKeyboard(const QWidget& within, Key key) : key_(std::move(key)) {
    QWidget* focus = QApplication::focusWidget();
    if (focus && within.isAncestorOf(focus)) {
        control_ = focus;
        ring_ = FocusRing::around(*focus);
    } else if (!focus || focus == within.window()) {
        // The window holds the keyboard for a control that went out of use for a moment.
        if (auto* waiting = KeyboardWhenUsable::waitingUnder(within)) {
            control_ = &waiting->control();
            ring_ = waiting->ring();
        }
    }
    if (!control_ || !key_) return;
    // The way down from the keyed view around the control, should the views be made again.
    for (QWidget* w = control_; w && w != &within; w = w->parentWidget()) {
        if (QString k = key_(*w); !k.isEmpty()) {
            keyed_ = std::move(k);
            std::reverse(path_.begin(), path_.end());
            return;
        }
        const Step step{typeid(*w), w->objectName(), w->accessibleName(), 0};
        int ordinal = 0;
        if (QWidget* parent = w->parentWidget())
            for (QObject* sibling : parent->children()) {
                if (sibling == w) break;
                if (auto* s = qobject_cast<QWidget*>(sibling); s && step.matches(*s)) ++ordinal;
            }
        path_.push_back({step.type, step.name, step.accessibleName, ordinal});
    }
    path_.clear();
}

bool KeptKeyboard::Step::matches(const QWidget& w) const {
    return std::type_index(typeid(w)) == type && w.objectName() == name &&
           w.accessibleName() == accessibleName;
}

QWidget* KeptKeyboard::madeAgain(const QWidget& within) const {
    if (keyed_.isEmpty()) return nullptr;
    QWidget* at = key_(within) == keyed_ ? const_cast<QWidget*>(&within) : nullptr;
    if (!at)
        for (auto* w : within.findChildren<QWidget*>())
            if (key_(*w) == keyed_) {
                at = w;
                break;
            }
    for (const Step& step : path_) {
        if (!at) return nullptr;
        QWidget* next = nullptr;
        int ordinal = 0;
        for (QObject* child : at->children())
            if (auto* c = qobject_cast<QWidget*>(child);
                c && step.matches(*c) && ordinal++ == step.ordinal) {
                next = c;
                break;
            }
        at = next;
    }
    return at;
}

void KeptKeyboard::giveBack(const QWidget& within) const {
    // The control itself when the new views took it over; else the one made in its place.
    QWidget* control = control_ && within.isAncestorOf(control_) ? control_.data() : nullptr;
    if (!control) control = madeAgain(within);
    if (control) KeyboardWhenUsable::giveWhenUsable(*control, ring_);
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

FocusRing* FocusRing::around(const QWidget& control) {
    for (QWidget* w = control.parentWidget(); w; w = w->parentWidget())
        for (QObject* child : w->children())
            if (auto* ring = dynamic_cast<FocusRing*>(child); ring && ring->target_ == &control)
                return ring;
    return nullptr;
}

void FocusRing::ringAgain(QWidget& control) {
    if (host_.isAncestorOf(&control)) follow(&control);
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
