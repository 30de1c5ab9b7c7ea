// The looks-like slider block, its magnetic slider and step marks, the smooth-scaling section,
// the notch row and the rotation blocks: what they show and tell accessibility, how the knob
// settles and applies, real mode switches on the simulated machine, and goldens in both looks.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "LumarenApp/ModesTestSupport.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/modes/MagneticSlider.hpp"
#include "LumarenApp/views/modes/ModeListBlocks.hpp"
#include "LumarenApp/views/modes/ModeSliderViews.hpp"
#include "LumarenApp/views/modes/NotchView.hpp"
#include "LumarenApp/views/modes/ResolutionSliderBlock.hpp"
#include "LumarenApp/views/modes/RotationBlocks.hpp"
#include "LumarenApp/views/modes/SliderStepMarks.hpp"
#include "LumarenApp/views/modes/SmoothScalingSection.hpp"
#include "LumarenApp/views/panel/BlockHost.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;
using namespace lumaren::modestest;

// Delivers a mouse event straight to the widget through sendEvent, so its handler has run by the
// time this returns. No window system takes part, so the widget needs no real pointer over it. The
// point lies at half the widget's height and varies only in x.
void mouse(QWidget* w, QEvent::Type type, double x, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    const QPointF at(x, w->height() / 2.0);
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Takes a slider position, not pixels: xFor turns it into the x the pointer would have there. On a
// press Qt names the button both as the cause and among those held, hence button twice.
void press(MagneticSlider& s, double position, Qt::MouseButton button = Qt::LeftButton) {
    mouse(&s, QEvent::MouseButtonPress, s.xFor(position), button, button);
}
// A move has no causing button, so it passes NoButton as the cause and the left button as still
// held, which is how Qt reports a drag.
void dragTo(MagneticSlider& s, double position) {
    mouse(&s, QEvent::MouseMove, s.xFor(position), Qt::NoButton, Qt::LeftButton);
}
// On a release the button is the cause but no longer held, so the held set is empty. The position
// may lie beyond the slider's ends, as one test below needs.
void release(MagneticSlider& s, double position, Qt::MouseButton button = Qt::LeftButton) {
    mouse(&s, QEvent::MouseButtonRelease, s.xFor(position), button, Qt::NoButton);
}

// Sends only the key press, without modifiers and without a matching release.
void key(QWidget* w, int code) {
    QKeyEvent e(QEvent::KeyPress, code, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// ---- The magnetic slider ----

struct MagneticSliderTest : ::testing::Test {
    // Stands in for the value the slider is bound to. The slider's setter writes it, and the tests
    // also set it directly to act as a change from outside.
    double bound = 0;
    int releases = 0;
    std::vector<double> writes;
    // The lambdas reach the fixture's fields through this, so the slider is declared after them:
    // they exist before it is built and outlive it. The maximum of 4 gives five whole positions, 0
    // to 4, and each write is both stored and logged.
    MagneticSlider slider{{[this] { return bound; },
                           [this](double v) {
                               bound = v;
                               writes.push_back(v);
                           }},
                          4,
                          [this] { ++releases; }};
    // The size is fixed before any test runs, because the helpers turn positions into x and back
    // on the slider's own width. Half of the 22 is the y of 11 used for the wheel event.
    MagneticSliderTest() { slider.resize(284, 22); }
};

TEST_F(MagneticSliderTest, ThePointerMapsOntoTheFineScale) {
    // The slider's integer range holds kScale units for each step, which is what lets the knob
    // rest between two whole steps.
    EXPECT_EQ(slider.maximum(), 4 * MagneticSlider::kScale);
    // Going from position to x and back must return the same position, also for 2.45 between
    // steps. The other tests rely on this when they aim the pointer by position.
    for (double p : {0.0, 1.0, 2.45, 4.0}) EXPECT_NEAR(slider.positionAt(slider.xFor(p)), p, 1e-9);
    EXPECT_LT(slider.xFor(0), slider.xFor(4));
}

TEST_F(MagneticSliderTest, ADragSnapsWithinPointFourAndAppliesNothing) {
    // Within 0.4 of a whole step the knob jumps to it, otherwise it follows the pointer. 2.35 is
    // 0.35 from 2 and shows 2; 2.45 is 0.45 from 2 and 0.55 from 3, so it stays. 1.6 lies right at
    // the limit, 0.4 below 2, and still snaps.
    const struct {
        double to, shown;
    } cases[] = {{2.35, 2}, {2.65, 3}, {2.45, 2.45}, {2.55, 2.55}, {0.39, 0}, {3.61, 4}, {1.6, 2}};
    press(slider, 1);
    EXPECT_DOUBLE_EQ(slider.position(), 1);
    for (const auto& c : cases) {
        dragTo(slider, c.to);
        EXPECT_NEAR(slider.position(), c.shown, 1e-9) << c.to;
        // Every position is published, the knob's own.
        EXPECT_NEAR(bound, c.shown, 1e-9) << c.to;
    }
    // One write for the press and one for each of the seven moves, eight in all. The release
    // callback has not run, since the button is still down.
    EXPECT_EQ(writes.size(), 1u + std::size(cases));
    EXPECT_EQ(releases, 0);
}

TEST_F(MagneticSliderTest, ReleasingRoundsWritesAndCallsBackOnce) {
    // A click on the track far from the knob: the knob follows the pointer (no page step).
    press(slider, 2.45);
    // The knob started at 0. 2.45 is outside the snapping range of both neighbours, so the press
    // puts the knob exactly under the pointer.
    EXPECT_NEAR(slider.position(), 2.45, 1e-9);
    EXPECT_NEAR(bound, 2.45, 1e-9);
    release(slider, 2.45);
    // Letting go leaves no position between steps: 2.45 rounds to 2, in the knob as well as in the
    // bound value, and the callback runs once.
    EXPECT_DOUBLE_EQ(slider.position(), 2);
    EXPECT_DOUBLE_EQ(bound, 2);
    EXPECT_EQ(releases, 1);

    // Halves round away from zero.
    press(slider, 3);
    dragTo(slider, 2.5);
    // 2.5 is 0.5 from both 2 and 3, so nothing pulls at it during the drag. Only the release
    // decides, and it goes up to 3.
    EXPECT_DOUBLE_EQ(slider.position(), 2.5);
    release(slider, 2.5);
    EXPECT_DOUBLE_EQ(bound, 3);
    EXPECT_EQ(releases, 2);

    // Beyond the ends the knob stops at them.
    press(slider, 3.9);
    // The pointer is let go far to the right of the track, at the x that position 9 would have,
    // and the result is held to the maximum of 4.
    release(slider, 9);
    EXPECT_DOUBLE_EQ(bound, 4);
    EXPECT_EQ(releases, 3);
}

TEST_F(MagneticSliderTest, OtherButtonsKeysAndTheWheelApplyNothing) {
    press(slider, 3, Qt::RightButton);
    release(slider, 3, Qt::RightButton);
    // The right button neither moves the knob nor writes to the binding, on press or on release.
    EXPECT_TRUE(writes.empty());
    // A release without its press is no release either.
    release(slider, 3);
    EXPECT_EQ(releases, 0);

    // Keys move the knob by whole steps and write the binding: Right goes from 0 to 1, End to 4,
    // Left back to 3. They do not run the release callback, which the last check of this test
    // confirms.
    key(&slider, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(bound, 1);
    key(&slider, Qt::Key_End);
    EXPECT_DOUBLE_EQ(bound, 4);
    key(&slider, Qt::Key_Left);
    EXPECT_DOUBLE_EQ(bound, 3);
    const QPointF at(slider.xFor(3), 11);
    // One notch of an ordinary wheel, 120 units downwards, with the pointer over the knob at 3, so
    // a slider that did react would visibly move.
    QWheelEvent wheel(at, slider.mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&slider, &wheel);
    // The wheel moves nothing and is handed on, to what scrolls.
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_DOUBLE_EQ(bound, 3);
    EXPECT_DOUBLE_EQ(slider.position(), 3);
    EXPECT_EQ(releases, 0);
}

TEST_F(MagneticSliderTest, TheBindingMovesTheKnobOnlyWhenItDiffers) {
    press(slider, 3);
    release(slider, 3);
    ASSERT_DOUBLE_EQ(slider.position(), 3);
    int later = 0;
    bound = 3;
    // The knob already stands at 3, equal to the bound value, so the update must not touch it.
    // controlWrites counts the times an update had to move the knob.
    slider.updateControl(Binding<double>::of(bound), 4, [&] { ++later; });
    EXPECT_EQ(slider.controlWrites(), 0u);
    EXPECT_DOUBLE_EQ(slider.position(), 3);
    bound = 4;
    // The value and the range change in one update. The knob differs from the bound 4 and is moved
    // once, and the maximum rises to 6 in the same call.
    slider.updateControl(Binding<double>::of(bound), 6, [&] { ++later; });
    EXPECT_EQ(slider.controlWrites(), 1u);
    EXPECT_DOUBLE_EQ(slider.position(), 4);
    EXPECT_DOUBLE_EQ(slider.maxValue(), 6);
    // Later changes use the new binding and callback.
    press(slider, 5.2);
    // 5.2 can be reached only because the maximum is now 6; under the old one it would stop at 4.
    // It rounds to 5.
    release(slider, 5.2);
    EXPECT_DOUBLE_EQ(bound, 5);
    // The new callback has run once. The old counter stays at 1, from the first release of this
    // test, so the earlier callback has been replaced rather than kept beside the new one.
    EXPECT_EQ(later, 1);
    EXPECT_EQ(releases, 1);
}

// ---- The step marks ----

TEST(SliderStepMarksTest, TicksUpToTwelveStepsAndTheDotAlways) {
    SliderStepMarks marks;
    // Twelve is the largest number of steps that still gets tick marks. The same default index is
    // passed with thirteen below, to show that the ticks go while the dot stays.
    marks.setSteps(12, 5);
    EXPECT_EQ(marks.tickCount(), 12u);
    EXPECT_EQ(marks.dotIndex(), 5u);
    marks.setSteps(13, 5);
    EXPECT_EQ(marks.tickCount(), 0u);
    EXPECT_EQ(marks.dotIndex(), 5u);
    marks.setSteps(13, std::nullopt);
    EXPECT_FALSE(marks.dotIndex());
    marks.setSteps(1, 0);
    EXPECT_EQ(marks.tickCount(), 1u);
    // With a single step there is a tick but no dot, although index 0 was passed as the default.
    EXPECT_FALSE(marks.dotIndex());
    EXPECT_EQ(marks.height(), 8);
}

TEST(SliderStepMarksTest, MarksRunEightPointsInsideTheEdges) {
    // The expected x is 8 + (w - 16) × i / (n - 1). Step 2 of 5 in 300 gives 8 + 284 × 2 / 4 =
    // 150. Widths of 16 or less still count as a track 1 wide, so step 1 of 3 in 10 gives 8.5. A
    // single step sits at 8, with no division by n - 1 = 0.
    const struct {
        std::size_t i, n;
        double w, x;
    } cases[] = {
        {0, 5, 300, 8}, {4, 5, 300, 292}, {2, 5, 300, 150}, {0, 1, 300, 8},
        {3, 4, 16, 9},  {1, 3, 10, 8.5},  {2, 3, 10, 9},    {1, 2, 17, 9},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SliderStepMarks::position(c.i, c.n, c.w), c.x)
            << c.i << " of " << c.n << " in " << c.w;
}

// Draws the marks and finds the centre of each run of columns holding a mark.
std::vector<double> markCentres(std::size_t n, std::optional<std::size_t> dot, int width) {
    // The widget is drawn into an image without being shown, so the marks can be measured as
    // pixels rather than taken from position().
    SliderStepMarks marks;
    marks.setSteps(n, dot);
    marks.resize(width, 8);
    QImage image(marks.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // Passing DrawChildren alone leaves out the window background that render draws by default.
    // The white fill stays, and any other colour in the row can be read as a mark.
    marks.render(&image, {}, {}, QWidget::DrawChildren);
    std::vector<double> out;
    int first = -1;
    // The loop runs one column past the image, so a run of marked columns that reaches the right
    // edge is still closed and counted.
    for (int x = 0; x <= width; ++x) {
        // The width test comes first and stops the pixel from being read in that extra column. Row
        // 3 lies near the middle of the 8 high strip.
        const bool marked = x < width && image.pixelColor(x, 3) != QColor(Qt::white);
        if (marked && first < 0) first = x;
        if (!marked && first >= 0) {
            // x is the first column after the run, so the run covers the span from first to x.
            // Columns 7 and 8 give first = 7 and x = 9, with the centre at 8.
            out.push_back((first + x) / 2.0);
            first = -1;
        }
    }
    return out;
}

TEST(SliderStepMarksTest, ThirteenStepsDrawOnlyTheDot) {
    // A width of 308 leaves 292 between the insets, and four gaps of 73 give 8, 81, 154, 227 and
    // 300.
    EXPECT_EQ(markCentres(5, std::nullopt, 308), (std::vector<double>{8, 81, 154, 227, 300}));
    // The dot over step 6 of 13, at x = 292 × 0.5 + 8.
    EXPECT_EQ(markCentres(13, 6, 308), (std::vector<double>{154}));
    EXPECT_TRUE(markCentres(13, std::nullopt, 308).empty());
}

// ---- The block on the simulated machine ----

struct SliderBlockTest : ModesFixture {
    // The world is a parameter so that the fixtures below can run the same helpers on another
    // simulated machine; without one, the default world is used.
    explicit SliderBlockTest(sim::World world = sim::defaultWorld())
        : ModesFixture(std::move(world)) {}

    // Builds a block as the panel would show it, in the panel's width, and hands it to the test.
    // The test state is shared by the blocks made here, so a change to it reaches all that are
    // alive.
    std::unique_ptr<ResolutionSliderBlock> block(const std::shared_ptr<DisplayModeController>& c,
                                                 ResolutionSliderBlock::Parts parts = {},
                                                 Theme theme = {}) {
        auto b = std::make_unique<ResolutionSliderBlock>(
            context, c, state, hidpi.smoothScalingSupported(), std::move(parts), theme);
        b->resize(BlockHost::kWidth, b->sizeHint().height());
        b->show();
        QCoreApplication::sendPostedEvents();
        // The first height was taken before the block was shown. Delivering the posted events lets
        // pending layout requests run, after which the wanted height may differ, so the block is
        // sized and laid out once more.
        b->resize(BlockHost::kWidth, b->sizeHint().height());
        QCoreApplication::sendPostedEvents();
        return b;
    }
    // Asks the simulated window server for the mode rather than the controller, so a test sees
    // what really happened to the display.
    auto current(DisplayID id) { return ws.currentMode(id); }

    // Holds which sections are open. Blocks are given it by the tests, which also change it
    // directly to stand for the user opening or closing something.
    PanelSectionState state;
    RowContext context{&loop, &guard, {}};
};

TEST_F(SliderBlockTest, TheBuiltInPanelsSliderAppliesTheSizeLetGoOf) {
    auto c = controllerFor(kBuiltin);
    const auto modes = c->sliderModes();
    // The test depends on these bounds: the drag below needs a second size to land on, and above
    // twelve sizes the tick count would be 0 instead of the number of sizes.
    ASSERT_GE(modes.size(), 4u);
    ASSERT_LE(modes.size(), 12u);
    auto b = block(c);
    ASSERT_TRUE(b->slider());
    EXPECT_FALSE(b->smoothSection());
    EXPECT_FALSE(b->fullList());
    ASSERT_TRUE(b->disclosure());
    // Positions count from 0, so the last one is one less than the number of sizes.
    EXPECT_EQ(b->slider()->maxValue(), double(modes.size() - 1));
    EXPECT_EQ(b->marks()->tickCount(), modes.size());
    EXPECT_EQ(b->marks()->dotIndex(), c->defaultSliderIndex(modes));
    // In view, the knob shows the current size.
    const double at = c->currentSmoothIndex(modes);
    EXPECT_DOUBLE_EQ(c->sliderIndex.get(), at);
    EXPECT_DOUBLE_EQ(b->slider()->position(), at);
    EXPECT_EQ(b->largerLabel()->text(), "Larger Text");
    EXPECT_EQ(b->moreSpaceLabel()->text(), "More Space");
    EXPECT_EQ(b->sizeLabel()->text().toStdString(), c->looksLikeLabel(modes));
    EXPECT_EQ(b->sizeLabel()->text(), "1512 × 982 · 200%");

    // Dragging moves the label and switches nothing.
    const auto before = current(kBuiltin);
    // The count so far is kept as a baseline, because setting up may already have caused
    // transactions; only new ones would show that dragging switched the display.
    const auto transactions = events("ws.transaction");
    press(*b->slider(), at);
    // 1.35 is within 0.4 of 1, so the index becomes a whole 1 and the label can be compared at
    // that size. 1.45 below is outside that range and leaves the knob between two sizes.
    dragTo(*b->slider(), 1.35);
    EXPECT_DOUBLE_EQ(c->sliderIndex.get(), 1);
    EXPECT_EQ(b->sizeLabel()->text().toStdString(), c->looksLikeLabel(modes));
    dragTo(*b->slider(), 1.45);
    // A second of simulated time passes with the button held, so a switch that was merely delayed
    // would show up in the checks that follow.
    loop.advance(1);
    EXPECT_EQ(events("ws.transaction"), transactions);
    EXPECT_EQ(current(kBuiltin)->id, before->id);

    // Letting go at 1.45 switches to the second size, once.
    release(*b->slider(), 1.45);
    // The index takes the rounded value as soon as the button is let go, while the switch itself
    // may still be running; the display is checked only after the wait.
    EXPECT_DOUBLE_EQ(c->sliderIndex.get(), 1);
    ASSERT_TRUE(advanceUntil([&] { return !c->isSwitching(); }));
    // Exactly one action was recorded, so the press, the drags and the release together caused a
    // single switch.
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"resolution ok"}));
    EXPECT_EQ(current(kBuiltin)->width, std::uint32_t(modes[1].width));
    EXPECT_EQ(current(kBuiltin)->height, std::uint32_t(modes[1].height));
    EXPECT_DOUBLE_EQ(b->slider()->position(), 1);
}

// The knob and its label name the size the display is in, also in a block drawn without being
// shown (as the demonstration draws a settings page); when the display is in a size the slider
// does not offer, the knob sits at the slider's last size and the label names that size.
TEST_F(SliderBlockTest, TheKnobAndItsLabelNameTheDisplaysSizeOrTheLast) {
    // Where the slider offers the size, knobWidth equals width. In the last three cases it does
    // not: the built-in at 3024 × 1964 without HiDPI falls to 1800, and the 1080p at a plain 1280
    // × 720 falls to 1920.
    const struct {
        const char* what;
        DisplayID display;
        int width, height;
        bool hidpi;
        bool shown;
        int knobWidth;  // the width of the size under the knob
        const char* label;
    } cases[] = {
        {"the built-in's own size, not shown", kBuiltin, 1512, 982, true, false, 1512,
         "1512 × 982 · 200%"},
        {"the 4K at 2560 wide, not shown", kExt4k, 2560, 1440, true, false, 2560,
         "2560 × 1440 · 150%"},
        {"the 4K at 2560 wide, shown", kExt4k, 2560, 1440, true, true, 2560, "2560 × 1440 · 150%"},
        {"the built-in at its native pixels", kBuiltin, 3024, 1964, false, true, 1800,
         "1800 × 1169 · 168%"},
        {"the built-in at its native pixels, not shown", kBuiltin, 3024, 1964, false, false, 1800,
         "1800 × 1169 · 168%"},
        {"the 1080p at a plain smaller size", kExt1080, 1280, 720, false, true, 1920,
         "1920 × 1080 · 100%"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto d = display(k.display);
        ASSERT_TRUE(d);
        const auto& available = d->availableModes.get();
        // The HiDPI flag is compared as well as the size, because a display can list the same
        // width and height both with and without it.
        auto mode = std::find_if(available.begin(), available.end(), [&](const DisplayMode& m) {
            return m.width == k.width && m.height == k.height && m.isHiDPI == k.hidpi;
        });
        ASSERT_NE(mode, available.end());
        // As the display list republishes a switch made before the block was built.
        d->currentDisplayMode = *mode;
        // The controller is fetched after the mode has been set, so its starting index has to come
        // from that mode.
        auto c = controllerFor(k.display);
        const auto modes = c->sliderModes();
        ASSERT_GE(modes.size(), 2u);
        std::unique_ptr<ResolutionSliderBlock> b;
        if (k.shown) {
            b = block(c);
        } else {
            // The same arguments as in block(), but the widget is neither shown nor given its
            // posted events. The knob and label must therefore be right from construction.
            b = std::make_unique<ResolutionSliderBlock>(context, c, state,
                                                        hidpi.smoothScalingSupported(),
                                                        ResolutionSliderBlock::Parts{}, Theme{});
            b->resize(BlockHost::kWidth, b->sizeHint().height());
        }
        ASSERT_TRUE(b->slider());
        EXPECT_EQ(b->sizeLabel()->text().toStdString(), k.label);
        // The knob's position is turned into an index of the list of sizes, and checked against
        // its length before it is used there.
        const auto knob = std::size_t(std::lround(b->slider()->position()));
        ASSERT_LT(knob, modes.size());
        EXPECT_EQ(modes[knob].width, k.knobWidth);
        // Nothing is applied until the user lets go of the knob.
        EXPECT_FALSE(c->isSwitching());
    }
}

TEST_F(SliderBlockTest, AModeChangeFromElsewhereMovesTheKnobUnlessSmoothScalingRuns) {
    auto c = controllerFor(kExt4k);
    auto b = block(c);
    ASSERT_TRUE(b->slider());
    const auto modes = c->sliderModes();
    // A copy is kept, since the display's current mode is replaced below and this one is put back
    // later.
    const auto before = display(kExt4k)->currentDisplayMode.get();
    ASSERT_TRUE(before);
    const auto startAt = c->sliderIndex.get();
    ASSERT_EQ(b->slider()->position(), startAt);
    // The world's own switch to another size of the slider.
    const std::size_t otherAt = startAt == 0 ? modes.size() - 1 : 0;
    const auto other = modes[otherAt];
    auto target = std::find_if(
        display(kExt4k)->availableModes->begin(), display(kExt4k)->availableModes->end(),
        [&](const DisplayMode& m) { return m.width == other.width && m.height == other.height; });
    ASSERT_NE(target, display(kExt4k)->availableModes->end());
    // As the display list republishes it after someone else's switch.
    display(kExt4k)->currentDisplayMode = *target;
    EXPECT_DOUBLE_EQ(c->sliderIndex.get(), double(otherAt));
    EXPECT_DOUBLE_EQ(b->slider()->position(), double(otherAt));

    // While a smooth-scaling change runs, the knob stays.
    c->smoothBusy = true;
    // The display returns to its first mode while the busy flag is set by hand, without a real
    // change running. The index and the knob both keep the other size instead of following.
    display(kExt4k)->currentDisplayMode = *before;
    EXPECT_DOUBLE_EQ(c->sliderIndex.get(), double(otherAt));
    EXPECT_DOUBLE_EQ(b->slider()->position(), double(otherAt));
    c->smoothBusy = false;
}

TEST_F(SliderBlockTest, TheDisclosureLineOpensTheFullList) {
    auto c = controllerFor(kBuiltin);
    int made = 0;
    bool shownOpen = false;
    Binding<bool> open;
    ResolutionSliderBlock::Parts parts;
    // The factory stands in for the row of the resolution list. It keeps the binding it receives,
    // so the test can open and close the list as the row would. The locals it captures are
    // declared before the block and so outlive it.
    parts.disclosureRow = [&](const RowContext&, Binding<bool> isOpen) {
        ++made;
        open = isOpen;
        auto* w = new QWidget;
        w->setFixedHeight(20);
        return w;
    };
    QWidget* refreshed = nullptr;
    // Records which row the block asks to refresh, to compare it with the block's own disclosure
    // row.
    parts.refreshDisclosure = [&](QWidget* row) { refreshed = row; };
    auto b = block(c, parts);
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(open.get);
    EXPECT_FALSE(open.get());
    // Writing through the binding adds the display's id to the shared set of open lists, and
    // writing false takes it out again.
    open.set(true);
    shownOpen = state.allResolutionsOpenIDs->count(kBuiltin) > 0;
    EXPECT_TRUE(shownOpen);
    // The line reads the flag again whenever the open state changes.
    EXPECT_EQ(refreshed, b->disclosure());
    open.set(false);
    EXPECT_FALSE(state.allResolutionsOpenIDs->count(kBuiltin));

    // Without the lists' line, the row kit's stands in: one button, collapsed or expanded.
    auto plain = block(c);
    auto* row = plain->disclosure();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), "Show all resolutions, collapsed");
    // The state is changed directly here, not through the row. The row's spoken name must follow
    // all the same, since the same list can be opened from elsewhere.
    state.allResolutionsOpenIDs = {kBuiltin};
    EXPECT_EQ(row->accessibleName(), "Show all resolutions, expanded");
}

TEST_F(SliderBlockTest, TheSmoothScalingSectionShowsTheControllersState) {
    auto c = controllerFor(kExt4k);
    auto b = block(c);
    auto* s = b->smoothSection();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->control()->isEnabled());
    EXPECT_EQ(s->control()->accessibleName(), "Smooth scaling");
    EXPECT_FALSE(s->control()->isChecked());
    EXPECT_FALSE(s->spinner()->isVisible());
    EXPECT_TRUE(s->subtitle()->isVisible());
    EXPECT_EQ(s->subtitle()->text().toStdString(), ModeTexts{}.smoothWithPrompt);
    // The title starts 8 points after the painted badge.
    EXPECT_EQ(s->title()->x(), 12 + MenuItemIcon::kSize + 8);
    const auto sizesBefore = c->sliderModes().size();

    // The switch hands the flip to the controller; the spinner shows while it runs.
    s->control()->click();
    // The busy flag is set within the click itself, before any simulated time has passed. The
    // switch already shows on, ahead of the outcome.
    EXPECT_TRUE(c->smoothBusy.get());
    EXPECT_TRUE(s->control()->isChecked());
    EXPECT_TRUE(s->spinner()->isVisible());
    EXPECT_TRUE(s->spinner()->spinning());
    // A second flip while busy is ignored and the switch stays.
    s->control()->click();
    EXPECT_TRUE(s->control()->isChecked());
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    // The administrator command ran once although the switch was clicked twice, which shows that
    // the second click started nothing.
    EXPECT_EQ(events("admin.run"), 1u);
    EXPECT_TRUE(s->control()->isChecked());
    EXPECT_FALSE(s->spinner()->isVisible());
    EXPECT_FALSE(s->subtitle()->isVisible());
    // Compared with a value just under 1 rather than with 1 itself, as the activeness is a
    // fraction that may end a hair short.
    EXPECT_GT(s->badgeActiveness(), 0.99);
    // The slider grew with the new sizes.
    ASSERT_TRUE(b->slider());
    // The highest position is one less than the number of sizes, so exceeding the old number means
    // that at least two sizes were added.
    EXPECT_GT(b->slider()->maxValue(), double(sizesBefore));
    EXPECT_EQ(b->marks()->steps(), c->sliderModes().size());
    // The list now holds more than twelve sizes, so the ticks disappear while the dot for the
    // default size stays.
    EXPECT_EQ(b->marks()->tickCount(), 0u);
    EXPECT_TRUE(b->marks()->dotIndex());
}

// On the 1080p monitor the new sizes come in below its own: the knob and its label stay on the
// size the display is in once the change has ended.
TEST_F(SliderBlockTest, AfterSmoothScalingTheKnobStaysOnTheDisplaysSize) {
    auto c = controllerFor(kExt1080);
    auto b = block(c);
    ASSERT_TRUE(b->slider());
    const auto sizesBefore = c->sliderModes().size();
    b->smoothSection()->control()->click();
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    ASSERT_GT(c->sliderModes().size(), sizesBefore);
    const auto mode = display(kExt1080)->currentDisplayMode.get();
    ASSERT_TRUE(mode);
    // The index is worked out again against the longer list. Since new sizes were inserted below
    // the current one, keeping the old index would point the knob at a smaller size.
    EXPECT_DOUBLE_EQ(c->sliderIndex.get(), c->currentSmoothIndex(c->sliderModes()));
    EXPECT_DOUBLE_EQ(b->slider()->position(), c->sliderIndex.get());
    const auto size = std::to_string(mode->width) + " \u00D7 " + std::to_string(mode->height);
    // Only the start is compared, because the label goes on with the percentage after the size.
    EXPECT_TRUE(b->sizeLabel()->text().toStdString().starts_with(size))
        << b->sizeLabel()->text().toStdString() << " for " << size;
}

// After a smooth-scaling change that needs the monitor replugged, the hint stands in the
// display's tail, after the refresh rate, in the secondary colour, before the divider that
// closes the display's modes; the looks-like block with its switch shows none.
TEST_F(SliderBlockTest, TheReconnectHintStandsInTheTailNotUnderTheSwitch) {
    auto c = controllerFor(kExt4k);
    auto b = block(c);
    std::unique_ptr<ModeTailBlock> tail(new ModeTailBlock(context, c, nullptr, Theme{}));
    tail->resize(BlockHost::kWidth, tail->sizeHint().height());
    tail->show();
    const auto hint = QString::fromStdString(ModeTexts{}.reconnectHint);
    // Searches by text and counts a label only if it would be visible with root shown. A hint that
    // exists but is hidden is thus treated as absent.
    const auto labelWith = [&hint](QWidget* root) -> QLabel* {
        for (auto* l : root->findChildren<QLabel*>())
            if (l->text() == hint && l->isVisibleTo(root)) return l;
        return nullptr;
    };
    // The hint is set directly on the controller, with no toggle run. Both blocks share this
    // controller, so each has the chance to show it.
    c->reconnectHint = ModeTexts{}.reconnectHint;
    for (QWidget* w : {static_cast<QWidget*>(b.get()), static_cast<QWidget*>(tail.get())})
        w->resize(BlockHost::kWidth, w->sizeHint().height());
    QCoreApplication::sendPostedEvents();
    // Gives the hint time to finish appearing before its place and colour are checked and the
    // picture is taken.
    loop.advance(1);
    const struct {
        const char* what;
        QWidget* block;
        bool shows;
    } places[] = {{"the looks-like block", b.get(), false}, {"the tail", tail.get(), true}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        EXPECT_EQ(labelWith(place.block) != nullptr, place.shows);
    }
    auto* label = labelWith(tail.get());
    ASSERT_NE(label, nullptr);
    // The label's lower edge is mapped into the tail's coordinates, as the label may sit inside
    // another widget. It has to end above the divider.
    EXPECT_LT(label->mapTo(tail.get(), QPoint(0, label->height())).y(), tail->divider()->y());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme{}.secondary());
    // As the panel shows it, over its backdrop, in both looks.
    const auto onPanel = [](QWidget& w, bool dark) {
        // The backdrop is made fully opaque because a grabbed image has no desktop behind it to
        // show through.
        QColor backdrop = Theme::Panel::backdrop(dark);
        backdrop.setAlphaF(1);
        auto palette = w.palette();
        palette.setColor(QPalette::Window, backdrop);
        w.setPalette(palette);
        return w.grab().toImage();
    };
    EXPECT_TRUE(GoldenImage::matches(onPanel(*tail, false), "smooth-hint-light"));
    {
        // This tail is built while the hint is already set, unlike the light one, which got it
        // later. It is sized a second time after the simulated second, when its wanted height may
        // have changed.
        std::unique_ptr<ModeTailBlock> dark(new ModeTailBlock(context, c, nullptr, Theme{true}));
        dark->resize(BlockHost::kWidth, dark->sizeHint().height());
        dark->show();
        loop.advance(1);
        dark->resize(BlockHost::kWidth, dark->sizeHint().height());
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(GoldenImage::matches(onPanel(*dark, true), "smooth-hint-dark"));
    }
    // The next toggle clears it: it fades out.
    c->reconnectHint = std::nullopt;
    loop.advance(1);
    EXPECT_EQ(labelWith(tail.get()), nullptr);
}

TEST_F(SliderBlockTest, ARefusedPromptTurnsTheSwitchBack) {
    auto c = controllerFor(kExt4k);
    auto b = block(c);
    // Makes the simulated administrator prompt answer with a cancel, so the change the click
    // starts will be refused.
    ASSERT_TRUE(machine.setFault("admin.answer=cancel"));
    b->smoothSection()->control()->click();
    // The switch shows on while the prompt is pending, and goes back only when the refusal has
    // ended the busy state.
    EXPECT_TRUE(b->smoothSection()->control()->isChecked());
    ASSERT_TRUE(advanceUntil([&] { return !c->smoothBusy.get(); }));
    EXPECT_FALSE(b->smoothSection()->control()->isChecked());
    EXPECT_FALSE(b->smoothSection()->spinner()->isVisible());
}

TEST_F(SliderBlockTest, RightAfterThePanelOpenedTheSwitchIgnoresAFlip) {
    auto c = controllerFor(kExt4k);
    auto b = block(c);
    // Marks the panel as opened right now on the simulated clock. A flip 0.25 seconds later is
    // dropped and the switch stays off; after another 0.05, at 0.30 in all, the same click is
    // taken.
    guard.openedAt = loop.uptime();
    loop.advance(0.25);
    b->smoothSection()->control()->click();
    EXPECT_FALSE(c->smoothBusy.get());
    EXPECT_FALSE(b->smoothSection()->control()->isChecked());
    loop.advance(0.05);
    b->smoothSection()->control()->click();
    EXPECT_TRUE(c->smoothBusy.get());
}

// One size only: the full list and the switch stand in for the slider, with no disclosure line.
TEST_F(SliderBlockTest, BelowTwoSizesTheFullListShows) {
    auto d = display(kExt4k);
    std::vector<DisplayMode> only;
    // Keeps just the plain 3840 wide modes. The controller is made after the list has been cut
    // down and finds one size, which is too few for a slider.
    for (const auto& m : d->availableModes.get())
        if (m.width == 3840 && !m.isHiDPI) only.push_back(m);
    ASSERT_FALSE(only.empty());
    d->availableModes = only;
    auto c = DisplayModeController::make(d, *manager, services());
    ASSERT_EQ(c->sliderModes().size(), 1u);
    int lists = 0;
    ResolutionSliderBlock::Parts parts;
    // Stands in for the full resolution list. It checks that the block passes on its own
    // controller and counts how often the list is built.
    parts.fullList = [&](const std::shared_ptr<DisplayModeController>& of) {
        EXPECT_EQ(of, c);
        ++lists;
        auto* w = new QLabel("full list");
        return w;
    };
    auto b = block(c, parts);
    EXPECT_EQ(lists, 1);
    EXPECT_FALSE(b->slider());
    EXPECT_FALSE(b->disclosure());
    ASSERT_TRUE(b->fullList());
    EXPECT_TRUE(b->smoothSection());
}

struct PhoneChipBlockTest : SliderBlockTest {
    // Runs the slider tests' helpers on a machine where smooth scaling is not supported. block()
    // passes that answer on to the section.
    PhoneChipBlockTest() : SliderBlockTest(loadWorld("apple-a.json")) {}
};
TEST_F(PhoneChipBlockTest, TheSwitchIsThereButDisabled) {
    auto c = controllerFor(manager->displays->front()->displayID);
    auto b = block(c);
    ASSERT_TRUE(b->smoothSection());
    EXPECT_FALSE(b->smoothSection()->control()->isEnabled());
    EXPECT_EQ(b->smoothSection()->subtitle()->text().toStdString(), ModeTexts{}.smoothUnsupported);
}

// ---- The notch row ----

TEST_F(SliderBlockTest, TheNotchRowHidesAndShowsTheNotchArea) {
    // A display without a notch gets a view with no row in it, rather than no view at all.
    NotchView none(context,
                   NotchViewModel::make(display(kExt4k), {loop, resolution, &usage, &tasks}), false,
                   Theme{});
    EXPECT_FALSE(none.row());
    // The same empty view inside a host must take up no height, so it leaves no gap in the panel.
    BlockHost host(
        [](double) {},
        new NotchView(context,
                      NotchViewModel::make(display(kExt4k), {loop, resolution, &usage, &tasks}),
                      false, Theme{}));
    EXPECT_EQ(host.measure(), 0);

    NotchView view(context,
                   NotchViewModel::make(display(kBuiltin), {loop, resolution, &usage, &tasks}),
                   false, Theme{});
    view.resize(308, 32);
    view.show();
    auto* row = view.row();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->control()->accessibleName(), "Hide Notch Area");
    EXPECT_EQ(row->icon(), "eye");
    EXPECT_FALSE(row->control()->isChecked());

    row->control()->click();
    // The switch is locked while the mode change runs and released when it has ended, so a second
    // click cannot start another change in between.
    EXPECT_FALSE(row->control()->isEnabled());
    ASSERT_TRUE(advanceUntil([&] { return !view.model()->isSwitching.get(); }));
    EXPECT_TRUE(row->control()->isEnabled());
    EXPECT_EQ(current(kBuiltin)->width, 1512u);
    // Hiding the notch area keeps the width and takes 37 off the height, from 982 to 945.
    EXPECT_EQ(current(kBuiltin)->height, 945u);
    EXPECT_TRUE(row->control()->isChecked());
    EXPECT_EQ(row->icon(), "eye.slash");

    // A change from elsewhere turns the switch back.
    auto shown = std::find_if(
        display(kBuiltin)->availableModes->begin(), display(kBuiltin)->availableModes->end(),
        [](const DisplayMode& m) { return m.width == 1512 && m.height == 982 && m.isHiDPI; });
    ASSERT_NE(shown, display(kBuiltin)->availableModes->end());
    // The full-height mode is published again without a click, and the switch and the icon must
    // follow it back.
    display(kBuiltin)->currentDisplayMode = *shown;
    EXPECT_FALSE(row->control()->isChecked());
    EXPECT_EQ(row->icon(), "eye");

    // On a settings page the row is the pages' switch row: the label leading, a switch (not a
    // check box) at the trailing edge.
    NotchView form(context,
                   NotchViewModel::make(display(kBuiltin), {loop, resolution, &usage, &tasks}),
                   true, Theme{});
    form.resize(400, 32);
    form.show();
    ASSERT_TRUE(form.row());
    // The cast gives null for any other kind of button, so this is also the check that the
    // settings page uses a switch.
    auto* formSwitch = dynamic_cast<SwitchControl*>(form.row()->control());
    ASSERT_TRUE(formSwitch);
    EXPECT_EQ(formSwitch->accessibleName(), "Hide Notch Area");
    auto* label = form.row()->findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Hide Notch Area");
    // The switch's right edge is mapped into the form and must fall exactly on its width of 400,
    // with no margin left.
    EXPECT_EQ(formSwitch->mapTo(&form, QPoint(formSwitch->width(), 0)).x(), form.width());
    formSwitch->click();
    ASSERT_TRUE(advanceUntil([&] { return !form.model()->isSwitching.get(); }));
    EXPECT_TRUE(formSwitch->isChecked());

    // The mode tail's notch row, made from a block's arguments.
    const auto makeRow = notchRowFactory({loop, resolution, &usage, &tasks});
    PanelViewArgs args;
    args.context = context;
    args.display = display(kBuiltin);
    // The factory returns a bare pointer to a widget without a parent, so the test takes ownership
    // and deletes it.
    std::unique_ptr<QWidget> made(makeRow(args));
    auto* tail = dynamic_cast<NotchView*>(made.get());
    ASSERT_TRUE(tail);
    EXPECT_TRUE(tail->row());
    args.display = display(kExt4k);
    // For the external display the factory still returns a NotchView, and the view is the one that
    // leaves out the row.
    made.reset(makeRow(args));
    ASSERT_TRUE(dynamic_cast<NotchView*>(made.get()));
    EXPECT_FALSE(dynamic_cast<NotchView*>(made.get())->row());
}

// ---- Rotation blocks and the registration ----

TEST_F(SliderBlockTest, TheRegisteredViewsAndControllers) {
    PanelViews views;
    // After this call views and controllers can be made by name, and the test below goes through
    // those names instead of the constructors.
    registerModeSliderViews(views, {.displayManager = manager.get(),
                                    .windowServer = &ws,
                                    .hidpi = &hidpi,
                                    .theme = {},
                                    .parts = {},
                                    .modeServices = services()});
    for (const char* name : {"ResolutionSliderBlock", "RotationHeadBlock", "RotationListBlock"})
        EXPECT_TRUE(views.hasView(name)) << name;

    PanelViewArgs args;
    args.context = context;
    args.state = &state;
    args.display = display(kExt4k);
    args.controller = views.makeController("mode", args.display);
    ASSERT_TRUE(args.controller);
    std::unique_ptr<QWidget> slider(views.make("ResolutionSliderBlock", args));
    auto* b = dynamic_cast<ResolutionSliderBlock*>(slider.get());
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->smoothSection());

    // Both rotation blocks are 0 high, whether the display's sections are open or not.
    args.controller = views.makeController("rotation", args.display);
    ASSERT_TRUE(args.controller);
    for (bool open : {false, true}) {
        state.expandedDisplayIDs =
            open ? PanelSectionState::DisplaySet{kExt4k} : PanelSectionState::DisplaySet{};
        state.rotationOpenIDs = state.expandedDisplayIDs.get();
        for (const char* name : {"RotationHeadBlock", "RotationListBlock"}) {
            // Declared before the host because the host's callback writes to it, so it has to
            // outlive the host.
            std::vector<double> heights;
            BlockHost host([&](double h) { heights.push_back(h); }, views.make(name, args));
            host.show();
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(host.measure(), 0) << name;
            // The host must report a height at least once even though it is 0. Without this check,
            // back() on an empty list would be undefined.
            ASSERT_FALSE(heights.empty()) << name;
            EXPECT_EQ(heights.back(), 0) << name;
            EXPECT_TRUE(dynamic_cast<RotationHeadBlock*>(host.content()) ||
                        dynamic_cast<RotationListBlock*>(host.content()));
        }
    }
}

struct RotatedBlockTest : SliderBlockTest {
    RotatedBlockTest() : SliderBlockTest(loadWorld("rotated-90.json")) {}
};
TEST_F(RotatedBlockTest, ADisplayAtNinetyStartsAQuarterTurn) {
    PanelViews views;
    registerModeSliderViews(views, {.displayManager = manager.get(),
                                    .windowServer = &ws,
                                    .hidpi = &hidpi,
                                    .theme = {},
                                    .parts = {},
                                    .modeServices = std::nullopt});
    // Without mode services there is nothing to build a mode controller from, so the result is
    // null, while the rotation controller is still available.
    EXPECT_FALSE(views.makeController("mode", manager->displays->front()));
    // The registry returns a general pointer, and this cast checks nothing at run time. It is
    // right only as long as the name asked for is the rotation one.
    auto rotation = std::static_pointer_cast<RotationController>(
        views.makeController("rotation", manager->displays->front()));
    ASSERT_TRUE(rotation);
    // The starting rotation is read from the display itself, which this world already has at 90
    // degrees, and no change is pending.
    EXPECT_EQ(rotation->current.get(), DisplayRotation::quarter);
    EXPECT_FALSE(rotation->pending.get());
    EXPECT_FALSE(rotation->errorMessage.get());
}

// ---- Goldens ----

QImage render(QWidget& w, const Theme& theme, platform::ManualMainLoop& loop) {
    lumaren::testing::showSized(w, BlockHost::kWidth, [&] { loop.advance(1); });
    return lumaren::testing::onPanelBackdrop(w, theme.dark);
}

TEST_F(SliderBlockTest, GoldenSliderBlocks) {
    for (const Theme theme : {Theme{false}, Theme{true}}) {
        auto c = controllerFor(kBuiltin);
        ResolutionSliderBlock b(context, c, state, true, {}, theme);
        // The picture is meant to contain both the ticks and the dot, so a list of sizes without
        // them fails here with a clear cause rather than as a pixel difference.
        ASSERT_TRUE(b.marks()->tickCount() > 0);
        ASSERT_TRUE(b.marks()->dotIndex());
        EXPECT_TRUE(GoldenImage::matches(render(b, theme, loop),
                                         theme.dark ? "slider-block-dark" : "slider-block-light"));
    }
}

TEST_F(SliderBlockTest, GoldenSmoothSectionBusy) {
    for (const Theme theme : {Theme{false}, Theme{true}}) {
        auto c = controllerFor(kExt4k);
        SmoothScalingSection s(context, c, true, theme);
        s.resize(BlockHost::kWidth, s.sizeHint().height());
        s.show();
        // Both flags are set by hand and no toggle runs, so the section stays in its busy look for
        // as long as the picture needs.
        c->smoothOn = true;
        c->smoothBusy = true;
        EXPECT_TRUE(s.spinner()->isVisible());
        EXPECT_TRUE(GoldenImage::matches(render(s, theme, loop),
                                         theme.dark ? "smooth-busy-dark" : "smooth-busy-light"));
        c->smoothBusy = false;
    }
}

TEST_F(SliderBlockTest, GoldenNotchRows) {
    for (const Theme theme : {Theme{false}, Theme{true}}) {
        // Each look gets its own model and view, so nothing is carried over from the light pass to
        // the dark one.
        NotchView view(context,
                       NotchViewModel::make(display(kBuiltin), {loop, resolution, &usage, &tasks}),
                       false, theme);
        EXPECT_TRUE(GoldenImage::matches(render(view, theme, loop),
                                         theme.dark ? "notch-row-dark" : "notch-row-light"));
    }
}

TEST_F(PhoneChipBlockTest, GoldenSmoothSectionDisabled) {
    for (const Theme theme : {Theme{false}, Theme{true}}) {
        auto c = controllerFor(manager->displays->front()->displayID);
        // The support flag comes from the simulated machine instead of being fixed to true as in
        // the busy picture, which is what leaves the switch disabled here.
        SmoothScalingSection s(context, c, hidpi.smoothScalingSupported(), theme);
        EXPECT_TRUE(GoldenImage::matches(
            render(s, theme, loop), theme.dark ? "smooth-disabled-dark" : "smooth-disabled-light"));
    }
}

}  // namespace
}  // namespace lumaren
