// The panel's canvas in its window: the column, scrolling, flights over fixture blocks, the
// counted hosts, the shadow's looks, and what it draws.
#include <QMouseEvent>
#include <QSlider>
#include <QWheelEvent>
#include <algorithm>

#include "LumarenApp/PanelTestSupport.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "LumarenApp/views/foundation/WheelScrolling.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren {
namespace {

using namespace paneltest;
using lumaren::testing::GoldenImage;

struct CanvasTest : PanelFixture {
    PanelCanvas* canvas = nullptr;

    // The panel built and placed under the item on the default world, with these blocks.
    void build(std::vector<FixtureBlock> blocks, std::optional<FixtureBlock> footer = {},
               platform::OSVersion os = {26, 2, 0}) {
        make(os);
        content->blocks = std::move(blocks);
        content->footer = std::move(footer);
        controller->warmPanel();
        controller->positionPanel(false);
        canvas = &controller->canvas();
        canvas->isShown = [] { return true; };
        canvas->unparkSpring();
        settle();
    }
    std::vector<double> currents() const {
        std::vector<double> out;
        for (const auto& b : canvas->blocks()) out.push_back(b->current);
        return out;
    }
};

TEST_F(CanvasTest, AnEmptyPanelIsAFooterUnderAnEightPointColumn) {
    build({}, fixtureBlock("footer", 40));
    EXPECT_TRUE(panel().isComposited());
    EXPECT_TRUE(panel().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(canvas->lastShellH(), 8 + 8 + 40);
    EXPECT_EQ(canvas->anchorX(), 1058);
    EXPECT_EQ(canvas->anchorTopY(), 944);
    // The window fits the shell at the anchor: 2 above it, 48 below for the shadow.
    EXPECT_EQ(panel().frame(), (platform::Rect{{1018, 944 + 2 - 106}, {388, 106}}));
    EXPECT_EQ(canvas->shellScreenRect(), (platform::Rect{{1058, 944 - 56}, {308, 56}}));
}

// Without a compositing manager the clear margin would show black: the window is the shell
// alone, opaque, with no shadow (offscreen counts as composited: the test above).
TEST_F(CanvasTest, WithoutCompositingTheWindowIsTheOpaqueShellAlone) {
    compositing = [] { return false; };
    build({}, fixtureBlock("footer", 40));
    EXPECT_FALSE(panel().isComposited());
    EXPECT_FALSE(panel().testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(panel().autoFillBackground());
    EXPECT_EQ(panel().frame(), (platform::Rect{{1058, 944 - 56}, {308, 56}}));
    EXPECT_EQ(canvas->shellScreenRect(), (platform::Rect{{1058, 944 - 56}, {308, 56}}));
    EXPECT_EQ(panel().contentView()->width(), 308);
    auto* shadow = panel().contentView()->findChild<PanelShadowView*>();
    ASSERT_TRUE(shadow);
    EXPECT_FALSE(shadow->isVisibleTo(panel().contentView()));
}

TEST_F(CanvasTest, ATallColumnScrollsWithinItsOverflowAndAShortOneSwallowsTheWheel) {
    build({fixtureBlock("a", 500), fixtureBlock("b", 500)});
    ASSERT_EQ(controller->metrics().maxContentHeight, 704);
    auto* viewport = canvas->viewport();
    ASSERT_EQ(viewport->height(), 704);
    const auto wheel = [&](int notches) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &e);
        return e.isAccepted();
    };
    // The cut-off column shows that it scrolls: a fade at each edge with more beyond it.
    ASSERT_TRUE(canvas->scrollFade());
    EXPECT_FALSE(canvas->scrollFade()->top());
    EXPECT_TRUE(canvas->scrollFade()->bottom());
    EXPECT_TRUE(wheel(-4));
    EXPECT_EQ(canvas->scrollOffset(), 120);
    EXPECT_EQ(canvas->doc()->y(), -120);
    EXPECT_TRUE(canvas->scrollFade()->top());
    EXPECT_TRUE(canvas->scrollFade()->bottom());
    wheel(-100);
    EXPECT_EQ(canvas->scrollOffset(), 1008 - 704);
    EXPECT_TRUE(canvas->scrollFade()->top());
    EXPECT_FALSE(canvas->scrollFade()->bottom());
    wheel(100);
    EXPECT_EQ(canvas->scrollOffset(), 0);

    *content->blocks[1].open = false;
    canvas->snapToTargets();
    EXPECT_TRUE(wheel(-4)) << "swallowed, though nothing scrolls";
    EXPECT_EQ(canvas->scrollOffset(), 0);
    EXPECT_FALSE(canvas->scrollFade()->top());
    EXPECT_FALSE(canvas->scrollFade()->bottom());
}

// A block that opens by itself (a content change, not the user's opening) leaves the column
// where the user has it.
TEST_F(CanvasTest, ABlockThatOpensByItselfLeavesTheColumnWhereItIs) {
    auto a = fixtureBlock("a", 500), b = fixtureBlock("b", 300, false), c = fixtureBlock("c", 40);
    build({a, b, c});
    *b.open = true;
    canvas->requestApply();
    advance(1);
    EXPECT_EQ(canvas->scrollOffset(), 0);
}

// Every wheel event over the column ends in it, whatever is under the pointer: a slider there
// scrolls the column and moves no level, whether the gesture starts on it or runs onto it, and
// whether it has the keyboard or not; with no room to scroll, nothing moves at all.
TEST_F(CanvasTest, TheWheelOverASliderScrollsTheColumnAndNeverMovesTheSlider) {
    WheelScrolling routing;
    build({fixtureBlock("a", 500), fixtureBlock("b", 500)});
    auto* slider = new QSlider(Qt::Horizontal, canvas->doc());
    slider->setRange(0, 100);
    slider->setValue(50);
    slider->setGeometry(10, 200, 200, 20);
    slider->show();
    const auto wheel = [&](QWidget* target, unsigned long at) {
        QWheelEvent e(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        e.setTimestamp(at);
        QCoreApplication::sendEvent(target, &e);
        return e.isAccepted();
    };
    EXPECT_TRUE(wheel(slider, 1000)) << "starts on the slider";
    EXPECT_EQ(canvas->scrollOffset(), 30);
    EXPECT_TRUE(wheel(canvas->viewport(), 1100));
    EXPECT_TRUE(wheel(slider, 1200)) << "runs onto it";
    EXPECT_EQ(canvas->scrollOffset(), 90);
    slider->setFocus();
    EXPECT_TRUE(wheel(slider, 5000)) << "has the keyboard";
    EXPECT_EQ(canvas->scrollOffset(), 120);
    EXPECT_EQ(slider->value(), 50);

    *content->blocks[1].open = false;
    canvas->snapToTargets();
    ASSERT_EQ(canvas->scrollOffset(), 0);
    EXPECT_TRUE(wheel(slider, 9000)) << "swallowed, though nothing scrolls";
    EXPECT_EQ(canvas->scrollOffset(), 0);
    EXPECT_EQ(slider->value(), 50);
    delete slider;
}

TEST_F(CanvasTest, SmallChangesJumpWithoutAFlight) {
    auto a = fixtureBlock("a", 40), b = fixtureBlock("b", 60, false);
    build({a, b, fixtureBlock("c", 60)});
    const auto frames = panel().frameChanges();
    // Total unchanged: one opens as another closes by the same amount.
    *b.open = true;
    *content->blocks[2].open = false;
    canvas->requestApply();
    canvas->requestApply();  // one turn, one apply
    settle();
    EXPECT_FALSE(canvas->spring().active());
    EXPECT_EQ(currents(), (std::vector<double>{40, 60, 0}));
    EXPECT_EQ(b.host->alpha(), 1) << "no fade";
    EXPECT_EQ(panel().frameChanges(), frames);
    // Within half a point of the known height: ignored.
    canvas->contentChanged("a", 40.4);
    settle();
    EXPECT_EQ(canvas->blocks()[0]->contentHeight, 40);
    // Two reports in one turn that leave the total as it was: one apply, at once.
    canvas->contentChanged("a", 40.6);
    canvas->contentChanged("b", 59.4);
    settle();
    EXPECT_FALSE(canvas->spring().active());
    EXPECT_EQ(currents(), (std::vector<double>{40.6, 59.4, 0}));
    canvas->contentChanged("nobody", 300);
    settle();
    EXPECT_FALSE(canvas->spring().active());
}

TEST_F(CanvasTest, AFlightOverFixtureBlocks) {
    auto a = fixtureBlock("a", 40), b = fixtureBlock("b", 60, false), c = fixtureBlock("c", 80);
    auto footer = fixtureBlock("footer", 30);
    build({a, b, c}, footer);
    const auto frames0 = panel().frameChanges();
    const auto aLayouts = a.host->contentLayouts();
    const QRect aGeometry = a.view->geometry();

    *b.open = true;
    canvas->requestApply();
    settle();
    ASSERT_TRUE(canvas->spring().active());
    EXPECT_EQ(panel().frameChanges(), frames0 + 1) << "resized once, to the flight's height";
    EXPECT_TRUE(a.host->muteLayout());
    EXPECT_TRUE(c.host->muteLayout());
    EXPECT_FALSE(b.host->muteLayout());
    EXPECT_TRUE(footer.host->muteLayout());
    EXPECT_EQ(b.host->alpha(), 0);
    EXPECT_EQ(canvas->fadeInIdx(), (std::set<std::size_t>{1}));

    // The first value waits for the second.
    advance(1.0 / 120);
    EXPECT_EQ(canvas->flightTicks(), 1);
    EXPECT_EQ(currents(), (std::vector<double>{40, 0, 80}));

    // A muted host drops what would lay it out.
    a.host->setNeedsLayout();
    settle();
    EXPECT_EQ(a.host->contentLayouts(), aLayouts);

    double last = 0;
    int steps = 0;
    while (canvas->spring().active() && steps++ < 200) {
        advance(1.0 / 120);
        const double h = canvas->blocks()[1]->current;
        EXPECT_GE(h, last) << "never back";
        EXPECT_LE(h, 60) << "never past the target";
        EXPECT_EQ(currents()[0], 40);
        EXPECT_EQ(currents()[2], 80);
        if (canvas->spring().active()) {
            EXPECT_DOUBLE_EQ(b.host->alpha(), h / 60) << "fades in step";
            EXPECT_EQ(panel().frameChanges(), frames0 + 1);
        }
        last = h;
    }
    ASSERT_FALSE(canvas->spring().active());
    EXPECT_EQ(currents(), (std::vector<double>{40, 60, 80}));
    EXPECT_EQ(b.host->alpha(), 1);
    EXPECT_EQ(panel().frameChanges(), frames0 + 2) << "and once at the end, to fit";
    EXPECT_FALSE(a.host->muteLayout());
    EXPECT_FALSE(footer.host->muteLayout());
    EXPECT_EQ(a.view->geometry(), aGeometry) << "the still block's content never moved";
    // The dropped request comes back once the host is unmuted.
    EXPECT_GT(a.host->contentLayouts(), aLayouts);
    EXPECT_EQ(panel().frame().size.height, PanelCanvasLayout::tightHeight(8 + 4 + 180 + 4 + 30));
}

TEST_F(CanvasTest, AClosingBlockFadesOutAndANewChangeContinuesFromTheCurrentHeights) {
    auto a = fixtureBlock("a", 40), b = fixtureBlock("b", 200);
    build({a, b});
    *b.open = false;
    canvas->requestApply();
    settle();
    EXPECT_EQ(canvas->fadeOutIdx(), (std::set<std::size_t>{1}));
    for (int i = 0; i < 6; ++i) advance(1.0 / 120);
    const double mid = canvas->blocks()[1]->current;
    ASSERT_GT(mid, 0);
    ASSERT_LT(mid, 200);
    EXPECT_DOUBLE_EQ(b.host->alpha(), mid / 200);
    const double v = canvas->spring().velocity();
    ASSERT_LT(v, 0);
    // Reopened mid-flight: the new flight starts where the heights are, with the velocity.
    *b.open = true;
    canvas->requestApply();
    settle();
    EXPECT_EQ(canvas->spring().from(), 40 + mid);
    EXPECT_EQ(canvas->spring().target(), 240);
    EXPECT_TRUE(canvas->fadeOutIdx().empty());
    EXPECT_TRUE(canvas->fadeInIdx().empty()) << "it starts above 0";
    advance(1.0);
    EXPECT_EQ(currents(), (std::vector<double>{40, 200}));
    EXPECT_EQ(b.host->alpha(), 1);
}

// A block closed when the list was built gets its view as it first opens: measured before the
// column moves, so one flight takes it to its height, and the view's own first report of that
// height (as it shows) starts no second one.
TEST_F(CanvasTest, AClosedBlockGetsItsViewAsItOpensInOneFlight) {
    auto a = fixtureBlock("a", 40);
    FixtureBlock lazy;
    *lazy.open = false;
    int made = 0;
    lazy.block = std::make_shared<PanelBlock>(
        "lazy",
        [this, &made]() -> std::unique_ptr<QWidget> {
            ++made;
            return builder.hostPanelBlock("lazy", new FixtureBlockView("lazy", 70));
        },
        [o = lazy.open] { return *o; });
    build({a, lazy});
    panel().setAlpha(1);  // on screen, as when a person opens a section
    settle();
    EXPECT_EQ(made, 0);
    EXPECT_FALSE(lazy.block->hasHost());
    EXPECT_EQ(currents(), (std::vector<double>{40, 0}));

    const auto flights = [] {
        int n = 0;
        for (const auto& line : platform::Log::readBack(200))
            if (line.find("panelcanvas] notice: animate from=") != std::string::npos) ++n;
        return n;
    };
    const int before = flights();
    *lazy.open = true;
    canvas->requestApply();
    settle();
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(canvas->spring().active());
    EXPECT_EQ(canvas->spring().target(), 40 + 70);
    advance(1.0);
    EXPECT_EQ(currents(), (std::vector<double>{40, 70}));
    EXPECT_EQ(flights(), before + 1);

    *lazy.open = false;
    canvas->requestApply();
    advance(1.0);
    *lazy.open = true;
    canvas->requestApply();
    advance(1.0);
    EXPECT_EQ(made, 1) << "made once, kept";
}

TEST_F(CanvasTest, AHiddenPanelSnapsInsteadOfFlying) {
    auto a = fixtureBlock("a", 40), b = fixtureBlock("b", 60, false);
    build({a, b});
    canvas->isShown = [] { return false; };
    *b.open = true;
    canvas->requestApply();
    settle();
    EXPECT_FALSE(canvas->spring().active());
    EXPECT_EQ(currents(), (std::vector<double>{40, 60}));
}

TEST_F(CanvasTest, ReorderingSectionsGroupsByKeyOrFailsWithoutChange) {
    build({fixtureBlock("header-A", 20), fixtureBlock("tools", 20), fixtureBlock("header-B", 20),
           fixtureBlock("detail-A", 20), fixtureBlock("x-B-A", 20)});
    const auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& b : canvas->blocks()) out.push_back(b->id);
        return out;
    };
    const auto before = ids();
    EXPECT_FALSE(canvas->reorderSections({"B", "C"}));
    EXPECT_EQ(ids(), before);
    EXPECT_TRUE(canvas->reorderSections({"B", "A"}));
    // "x-B-A" ends in "-A" only.
    EXPECT_EQ(ids(),
              (std::vector<std::string>{"header-B", "header-A", "detail-A", "x-B-A", "tools"}));
    EXPECT_EQ(canvas->blocks()[0]->clip()->y(), 4);
}

TEST_F(CanvasTest, APressInTheRootOutsideTheShellClosesAndOneInsideReachesTheBlocks) {
    auto a = fixtureBlock("a", 40);
    build({a});
    auto* root = static_cast<PanelRootView*>(panel().contentView());
    int outside = 0;
    root->onOutsideClick = [&] { ++outside; };
    QMouseEvent out(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(root, &out);
    EXPECT_EQ(outside, 1);
    EXPECT_TRUE(out.isAccepted());
    const QPoint inShell = root->shell->geometry().center();
    EXPECT_NE(root->childAt(inShell), root);
    QMouseEvent in(QEvent::MouseButtonPress, inShell, inShell, Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
    QCoreApplication::sendEvent(root, &in);
    EXPECT_EQ(outside, 1);
}

TEST_F(CanvasTest, TheShadowAndEdgesFollowTheAppearanceAndTheSystem) {
    using S = Theme::Panel::Shadow;
    const struct {
        bool dark;
        int major;
        S look;
    } cases[] = {
        {false, 26, {0, false, false, 0.29, 0.21}},
        {false, 27, {0, false, false, 0.29, 0.08}},
        {true, 26, {1, true, false, 0.85, 0.37}},
        {true, 27, {0, true, true, 0.58, 0.37}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Theme::Panel::shadow(c.dark, c.major > 26), c.look) << c.dark << c.major;
        controller.reset();
        ASSERT_TRUE(machine->screenEffect("dark", c.dark));
        build({fixtureBlock("a", 40, true, true)}, {}, {c.major, 0, 0});
        canvas->refreshAppearance();
        auto* shell = static_cast<PanelShellView*>(canvas->shellView());
        EXPECT_EQ(shell->borderWidth(), c.look.shellBorderWidth);
        EXPECT_EQ(canvas->bottomEdge() != nullptr, c.major > 26);
        if (canvas->bottomEdge()) {
            EXPECT_EQ(canvas->bottomEdge()->isVisibleTo(shell), c.dark);
        }
        EXPECT_EQ(canvas->hidesBottomRim(), c.look.hidesBottomRim);
        auto* shadow = panel().contentView()->findChild<PanelShadowView*>();
        ASSERT_TRUE(shadow);
        EXPECT_EQ(shadow->rimAlpha(), c.look.rimAlpha);
        EXPECT_EQ(shadow->shadowAlpha(), c.look.shadowAlpha);
        EXPECT_EQ(canvas->blocks()[0]->clip()->background(), Theme::Panel::bandTint(c.dark));
    }
}

TEST(CountedHostTest, AMutedHostDropsLayoutAndPostsOneOnUnmute) {
    auto* view = new FixtureBlockView("x", 50);
    CountedHostingView host(view);
    host.resize(308, 1250);
    host.setNeedsLayout();
    QCoreApplication::sendPostedEvents();
    const auto all = CountedHostingView::layoutCount();
    const auto own = host.contentLayouts();
    EXPECT_EQ(view->geometry(), QRect(0, 0, 308, 1250)) << "the content fills its host";
    EXPECT_EQ(host.fittingHeight(308), 50);

    host.setMuteLayout(true);
    view->setNaturalHeight(90);
    host.resize(308, 1290);
    host.setNeedsLayout();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(CountedHostingView::layoutCount(), all + 1) << "counted, though muted";
    EXPECT_EQ(host.contentLayouts(), own);
    EXPECT_EQ(view->height(), 1250);

    host.setMuteLayout(false);
    EXPECT_EQ(host.contentLayouts(), own + 1) << "one pass for all it missed, at once";
    EXPECT_EQ(view->height(), 1290);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.contentLayouts(), own + 1);
    EXPECT_EQ(host.fittingHeight(308), 90);
    // Unmuting without anything missed posts nothing.
    host.setMuteLayout(true);
    host.setMuteLayout(false);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.contentLayouts(), own + 1);
}

// ---- What the panel draws

struct PanelGoldenTest : CanvasTest {
    QImage drawing() {
        settle();
        return panel().contentView()->grab().toImage();
    }
};

TEST_F(PanelGoldenTest, EmptyPanel) {
    build({});
    EXPECT_EQ(panel().contentView()->width(), 388);
    EXPECT_TRUE(GoldenImage::matches(drawing(), "panel-empty"));
}

TEST_F(PanelGoldenTest, BandedBlocksLightAndDark) {
    for (const bool dark : {false, true}) {
        controller.reset();
        ASSERT_TRUE(machine->screenEffect("dark", dark));
        build({fixtureBlock("Displays", 44), fixtureBlock("Brightness", 56, true, true),
               fixtureBlock("Volume", 56, true, true), fixtureBlock("Tools", 44)},
              fixtureBlock("Quit", 36));
        canvas->refreshAppearance();
        EXPECT_TRUE(
            GoldenImage::matches(drawing(), dark ? "panel-banded-dark" : "panel-banded-light"));
    }
}

// Without a compositing manager the window is square and opaque: the shell fills it to its
// corners in one shade, its rim (dark, before 27) along the window's edges, not a rounded
// outline inside them.
TEST_F(PanelGoldenTest, WithoutCompositingTheSquarePanelIsOneShadeToItsCorners) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        controller.reset();
        compositing = [] { return false; };
        ASSERT_TRUE(machine->screenEffect("dark", dark));
        build({fixtureBlock("Displays", 44)}, fixtureBlock("Quit", 36));
        canvas->refreshAppearance();
        const QImage image = drawing();
        const int w = image.width(), h = image.height();
        const QRgb shade = Theme::Panel::backdrop(dark).rgb();
        const int rim = Theme::Panel::shadow(dark, false).shellBorderWidth > 0 ? 1 : 0;
        for (const QPoint at :
             {QPoint(rim + 1, rim + 1), QPoint(w - rim - 2, rim + 1), QPoint(rim + 1, h - rim - 2),
              QPoint(w - rim - 2, h - rim - 2), QPoint(w / 2, rim + 1)})
            EXPECT_EQ(QColor(image.pixel(at)), QColor(shade)) << at.x() << "," << at.y();
        if (rim) {
            // The rim runs along the edges, corners included.
            EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(image.pixel(0, h / 2)));
            EXPECT_NE(QColor(image.pixel(0, h / 2)), QColor(shade));
        }
        if (dark) {
            EXPECT_TRUE(GoldenImage::matches(image, "panel-opaque-dark"));
        }
    }
}

}  // namespace
}  // namespace lumaren
