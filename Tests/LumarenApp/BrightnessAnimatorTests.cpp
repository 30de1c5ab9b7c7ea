// The animator's eased steps on virtual time, and the brightness arithmetic of keys and the
// combined slider.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LumarenApp/brightness/BrightnessAnimator.hpp"
#include "LumarenApp/brightness/BrightnessKeySteps.hpp"
#include "LumarenApp/brightness/CombinedBrightnessMath.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"

using namespace lumaren;

namespace {

struct Step {
    double value;
    bool finished;
    double time;
};

struct Animator : ::testing::Test {
    platform::ManualMainLoop loop;
    std::shared_ptr<BrightnessAnimator> animator = std::make_shared<BrightnessAnimator>(loop);
    std::vector<Step> steps;

    BrightnessAnimator::StepHandler record() {
        return [this](double v, bool finished) {
            steps.push_back({v, finished, loop.clock().monotonic()});
        };
    }
};

}  // namespace

TEST_F(Animator, ARampEasesOutAndEndsExactlyOnItsTarget) {
    animator->animate(0, 100, 25, 0.2, record());
    EXPECT_TRUE(animator->isRunning());
    loop.advance(0.2);
    ASSERT_EQ(steps.size(), 25u);
    EXPECT_NEAR(steps[0].value, 7.84, 1e-9);
    EXPECT_NEAR(steps[11].value, 72.96, 1e-9);
    EXPECT_EQ(steps[24].value, 100);
    EXPECT_TRUE(steps[24].finished);
    EXPECT_FALSE(steps[23].finished);
    // One interval (8 ms) after the start, then every 8 ms.
    EXPECT_DOUBLE_EQ(steps[0].time, 0.008);
    EXPECT_DOUBLE_EQ(steps[24].time, 0.2);
    EXPECT_FALSE(animator->isRunning());
    loop.advance(1);
    EXPECT_EQ(steps.size(), 25u);
}

TEST_F(Animator, ANewRampReplacesTheRunningOneAndCancelStopsIt) {
    animator->animate(0, 100, 10, 1.0, record());
    loop.advance(0.35);
    ASSERT_EQ(steps.size(), 3u);
    // The new ramp starts from its own start value, not from where the old one was.
    animator->animate(20, 40, 4, 0.4, record());
    loop.advance(0.1);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_NEAR(steps[3].value, BrightnessAnimator::easedValue(20, 40, 1, 4), 1e-12);
    EXPECT_EQ(animator->targetValue(), 40);

    animator->cancel();
    EXPECT_FALSE(animator->isRunning());
    loop.advance(1);
    EXPECT_EQ(steps.size(), 4u);

    // One step: one call, one interval later, with the target and finished.
    animator->animate(5, 9, 1, 0.05, record());
    loop.advance(0.05);
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[4].value, 9);
    EXPECT_TRUE(steps[4].finished);
    EXPECT_DOUBLE_EQ(steps[4].time, 1.5);
}

TEST_F(Animator, AHandlerMayStartTheNextRampFromItsLastStep) {
    animator->animate(0, 10, 2, 0.02, [this](double v, bool finished) {
        steps.push_back({v, finished, loop.clock().monotonic()});
        if (finished && v == 10) animator->animate(10, 20, 2, 0.02, record());
    });
    loop.advance(0.1);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[3].value, 20);
}

TEST_F(Animator, AnAnimatorThatGoesAwayStopsItsTimer) {
    animator->animate(0, 100, 10, 1.0, record());
    loop.advance(0.25);
    animator.reset();
    loop.advance(1);
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST(BrightnessKeySteps, StepsOnTheGridWithATolerance) {
    struct Case {
        double from;
        bool up, fine;
        double next;
    };
    const Case cases[] = {
        {50, true, false, 56.25},     {56.25, false, false, 50},    {50.005, false, false, 43.75},
        {50.01, false, false, 50},    {49.995, true, false, 56.25}, {50, true, true, 51.5625},
        {50, false, true, 48.4375},   {0, false, false, -6.25},     {100, true, false, 106.25},
        {0.78125, true, true, 3.125},  // a half rounds away from zero
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(BrightnessKeySteps::next(c.from, c.up, c.fine), c.next)
            << c.from << (c.up ? " up" : " down") << (c.fine ? " fine" : "");
}

TEST(CombinedBrightnessMath, SquaresTheFractionAndScalesByLuminance) {
    struct Case {
        double brightness;
        std::optional<double> display, reference;
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {50, 200, 400, 12.5},
        {50, std::nullopt, 400, 25},
        {100, 600, 400, 100},
        {50, 0, 400, 25},
        {50, nan, 400, 25},
        {nan, 200, 400, 0},
        {150, std::nullopt, std::nullopt, 100},
        {-10, 200, 400, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CombinedBrightnessMath::forcedSoftwareControlValue(c.brightness, c.display,
                                                                            c.reference),
                         c.value)
            << c.brightness;
}
