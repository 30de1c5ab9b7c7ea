/*
 * Draws a symbol that repeats an action for as long as it is held down. A press fires once and
 * starts a one-shot timer, which fires again and hands over to a repeating one; release() stops
 * whichever is running. The action may hide, disable or even delete the button, so the code checks
 * after firing before it goes on.
 */
#include "LumarenApp/views/foundation/BrightnessStepButton.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

// Present to assistive technologies only as an invisible element: the slider is the control.
class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
    QAccessible::State state() const override {
        auto s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
};

// The button's class has no Q_OBJECT, so Qt asks for it under the name "QWidget"; the dynamic_cast
// then tells it from other plain widgets. Null leaves those to Qt's own handling.
QAccessibleInterface* hiddenFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QWidget") && object && object->isWidgetType())
        if (auto* button = dynamic_cast<BrightnessStepButton*>(object))
            return new HiddenAccessible(button);
    return nullptr;
}

}  // namespace

BrightnessStepButton::BrightnessStepButton(platform::MainLoop& loop, std::string systemName,
                                           std::function<void()> action, QWidget* parent)
    : QWidget(parent), loop_(loop), systemName_(std::move(systemName)), action_(std::move(action)) {
    // Accessibility factories serve the whole application, so the first button installs this one
    // for all later ones.
    static const bool installed = [] {
        QAccessible::installFactory(hiddenFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QString::fromStdString(systemName_));
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kWidth);
    setMinimumHeight(kWidth);
}

BrightnessStepButton::~BrightnessStepButton() = default;

void BrightnessStepButton::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

bool BrightnessStepButton::fire() {
    // Turns null if the action deletes this button. After a false result the caller must not touch
    // any member.
    QPointer<BrightnessStepButton> self(this);
    if (action_) action_();
    return !self.isNull();
}

void BrightnessStepButton::mousePressEvent(QMouseEvent* e) {
    // The second press of a double click also arrives here, through QWidget's default handler, so
    // quick clicks each count.
    if (e->button() != Qt::LeftButton || pressed_) return;
    pressed_ = true;
    update();
    // The order matters: pressed_ may only be read once fire() has confirmed the button still
    // exists. It is false when the action hid or disabled the button, and then no timer starts.
    if (!fire() || !pressed_) return;
    repeat_ = platform::ScopedTimer(loop_, loop_.postAfter(kFirstRepeat, [this] {
        if (!fire() || !pressed_) return;
        repeat_ = platform::ScopedTimer(loop_, loop_.repeating(kRepeatInterval, [this] {
            // Nothing is read after fire(), so its result can be ignored.
            if (pressed_) fire();
        }));
    }));
}

void BrightnessStepButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) release();
}

// Can be called repeatedly and without a press; it repaints only when a press really ends.
void BrightnessStepButton::release() {
    repeat_.cancel();
    if (!pressed_) return;
    pressed_ = false;
    update();
}

void BrightnessStepButton::hideEvent(QHideEvent* e) {
    // A button hidden while held may not receive its release event, so hiding counts as one.
    release();
    QWidget::hideEvent(e);
}

void BrightnessStepButton::changeEvent(QEvent* e) {
    // Disabled widgets get no mouse events, so the release would be missed and the action would go
    // on repeating.
    if (e->type() == QEvent::EnabledChange && !isEnabled()) release();
    QWidget::changeEvent(e);
}

void BrightnessStepButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    SymbolIcons::draw(p, systemName_, QRectF(rect()), kSymbolSize,
                      pressed_ ? theme_.primary() : theme_.secondary());
}

}  // namespace lumaren
