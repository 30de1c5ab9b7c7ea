// The value slider's edits (knob, track, drag, keys, accessibility; the wheel is none) and the
// step button's hold-repeat, on the virtual clock.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/BrightnessStepButton.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::mouse;

void key(QWidget* w, int k) {
    QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Whether the widget took the wheel event.
bool wheel(QWidget* w, int angle) {
    const QPointF at(10, 10);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

// The slider's reports as one string: "[" editing start, "]" editing end, values between.
struct SliderTest : ::testing::Test {
    ValueSlider slider{QStringLiteral("Display brightness")};
    std::string log;

    void SetUp() override {
        slider.resize(220, 20);  // track from x 10 to 210: 2 px per unit over 0…100
        slider.setRange(0, 100);
        slider.setValue(50);
        slider.onEditingChanged = [this](bool on) { log += on ? "[" : "]"; };
        slider.onValueChanged = [this](double v) { log += " " + std::to_string(int(v)); };
    }
};

TEST_F(SliderTest, MouseEditsReportStartChangesEnd) {
    EXPECT_DOUBLE_EQ(slider.xForValue(50), 110);
    // A press on the knob and its release: an edit without a change.
    mouse(&slider, QEvent::MouseButtonPress, 112);
    EXPECT_TRUE(slider.isEditing());
    mouse(&slider, QEvent::MouseButtonRelease, 112);
    EXPECT_EQ(log, "[]");
    EXPECT_EQ(slider.value(), 50);

    // A click on the track jumps to the pointer (no page step), one change.
    log.clear();
    mouse(&slider, QEvent::MouseButtonPress, 30);
    mouse(&slider, QEvent::MouseButtonRelease, 30);
    EXPECT_EQ(log, "[ 10]");
    EXPECT_DOUBLE_EQ(slider.value(), 10);

    // A drag from the knob keeps the grab offset and clamps at the ends.
    log.clear();
    mouse(&slider, QEvent::MouseButtonPress, 34);  // 4 px right of the knob's centre
    mouse(&slider, QEvent::MouseMove, 54);
    mouse(&slider, QEvent::MouseMove, 74);
    mouse(&slider, QEvent::MouseMove, 400);
    mouse(&slider, QEvent::MouseButtonRelease, 400);
    EXPECT_EQ(log, "[ 20 30 100]");
    EXPECT_EQ(slider.value(), 100);
}

TEST_F(SliderTest, StepsAreEditsOfTheirOwn) {
    key(&slider, Qt::Key_Right);
    key(&slider, Qt::Key_Down);
    key(&slider, Qt::Key_PageUp);
    EXPECT_EQ(log, "[ 51][ 50][ 60]");
    log.clear();
    key(&slider, Qt::Key_End);
    key(&slider, Qt::Key_Up);  // at the top: an edit without a change
    EXPECT_EQ(log, "[ 100][]");
    log.clear();
    slider.setStep(10);
    slider.setValue(50);
    // The wheel is no edit: the slider hands it on, to what scrolls around it.
    EXPECT_FALSE(wheel(&slider, 120));
    EXPECT_FALSE(wheel(&slider, -240));
    EXPECT_EQ(log, "");
    EXPECT_EQ(slider.value(), 50);
    // A step during a drag joins the drag's edit.
    log.clear();
    mouse(&slider, QEvent::MouseButtonPress, 110);
    key(&slider, Qt::Key_Right);
    mouse(&slider, QEvent::MouseButtonRelease, 110);
    EXPECT_EQ(log, "[ 60]");
}

TEST_F(SliderTest, CodeIsSilentAndAccessibilityStepsReport) {
    slider.setValue(42.7);
    slider.setRange(0, 40);  // clamps silently
    EXPECT_EQ(slider.value(), 40);
    slider.setRange(0, 160);
    slider.setValue(42.7);
    slider.setValue(std::nan(""));
    EXPECT_EQ(log, "");

    auto* a = QAccessible::queryAccessibleInterface(&slider);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Slider);
    EXPECT_EQ(a->text(QAccessible::Name), "Display brightness");
    EXPECT_EQ(a->text(QAccessible::Value), "42%");
    auto* value = a->valueInterface();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->maximumValue().toDouble(), 160);
    value->setCurrentValue(80.0);
    EXPECT_EQ(log, "[ 80]");
    auto* actions = a->actionInterface();
    ASSERT_TRUE(actions);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(log, "[ 80][ 79]");
    slider.setValueText([](double v) { return QString::number(v, 'f', 1) + " dB"; });
    EXPECT_EQ(a->text(QAccessible::Value), "79.0 dB");
}

TEST_F(SliderTest, HidingOrDisablingMidPressEndsTheEdit) {
    slider.show();
    mouse(&slider, QEvent::MouseButtonPress, 30);
    slider.hide();
    EXPECT_EQ(log, "[ 10]");
    EXPECT_FALSE(slider.isEditing());
    slider.show();
    mouse(&slider, QEvent::MouseButtonPress, 50);
    slider.setEnabled(false);
    EXPECT_EQ(log, "[ 10][ 20]");
    // Disabled: steps do nothing.
    key(&slider, Qt::Key_Right);
    slider.stepBy(5);
    EXPECT_EQ(log, "[ 10][ 20]");
}

struct StepButtonTest : ::testing::Test {
    platform::ManualMainLoop loop;
    std::vector<double> fired;

    std::unique_ptr<BrightnessStepButton> make() {
        auto b = std::make_unique<BrightnessStepButton>(loop, "sun.max.fill",
                                                        [this] { fired.push_back(loop.now()); });
        b->resize(24, 24);
        b->show();
        return b;
    }
    double t0() { return loop.now(); }
};

TEST_F(StepButtonTest, RepeatsAt0_400_550_700UntilRelease) {
    auto b = make();
    const double start = t0();
    mouse(b.get(), QEvent::MouseButtonPress, 12);
    EXPECT_TRUE(b->isPressed());
    loop.advance(0.75);
    ASSERT_EQ(fired.size(), 4u);
    const double expected[] = {0, 0.4, 0.55, 0.7};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(fired[i] - start, expected[i], 1e-6) << i;
    mouse(b.get(), QEvent::MouseButtonRelease, 12);  // the release fires nothing
    loop.advance(1);
    EXPECT_EQ(fired.size(), 4u);
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_FALSE(b->isPressed());
    // A quick click fires once.
    mouse(b.get(), QEvent::MouseButtonPress, 12);
    loop.advance(0.3);
    mouse(b.get(), QEvent::MouseButtonRelease, 12);
    loop.advance(1);
    EXPECT_EQ(fired.size(), 5u);
}

TEST_F(StepButtonTest, StopsWhenHiddenOrDestroyed) {
    auto b = make();
    mouse(b.get(), QEvent::MouseButtonPress, 12);
    loop.advance(0.45);
    b->hide();
    loop.advance(1);
    EXPECT_EQ(fired.size(), 2u);
    EXPECT_EQ(loop.pendingCount(), 0u);

    b->show();
    mouse(b.get(), QEvent::MouseButtonPress, 12);
    loop.advance(0.6);
    b.reset();
    loop.advance(1);
    EXPECT_EQ(fired.size(), 5u);
    EXPECT_EQ(loop.pendingCount(), 0u);

    // An action that destroys its own button ends the repetition safely.
    std::unique_ptr<BrightnessStepButton> self;
    int runs = 0;
    self = std::make_unique<BrightnessStepButton>(loop, "sun.min.fill", [&] {
        if (++runs == 2) self.reset();
    });
    self->show();
    mouse(self.get(), QEvent::MouseButtonPress, 12);
    loop.advance(2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(StepButtonTest, HiddenFromAccessibility) {
    auto b = make();
    auto* a = QAccessible::queryAccessibleInterface(b.get());
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->state().invisible);
    EXPECT_EQ(b->width(), 24);
}

}  // namespace
}  // namespace lumaren
