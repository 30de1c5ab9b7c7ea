// The arrangement editor's view-model and the main-display row's action on the composition
// root, with the simulated machine and the real arrangement service, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/modes/ArrangementViewModel.hpp"
#include "LumarenApp/views/modes/MainDisplayAction.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::DisplayID;
using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

constexpr Size kCanvas{292, ArrangementViewModel::kCanvasHeight};
const std::string kFailure = "Failed to arrange displays. Please try again.";

struct Editor : roottest::RootFixture {
    lumaren::testing::RecordingUsageEvents usage;
    platform::TaskSet tasks;
    std::shared_ptr<ArrangementViewModel> model;

    void SetUp() override { open(); }
    void open(sim::World world = sim::defaultWorld()) {
        root = roottest::openRoot(loop, world, "arrange.json");
        ASSERT_TRUE(root);
        root->displayManager();
        loop.advance(5);
        model = ArrangementViewModel::make({
            .loop = loop,
            .windowServer = machine().windowServer(),
            .displayManager = root->displayManager(),
            .arrangement = root->arrangement(),
            .overlay = &root->identifierOverlay(),
            .tasks = &tasks,
        });
    }
    void TearDown() override {
        model.reset();
        machine().clearFault("all");
        loop.advance(1);
        RootFixture::TearDown();
    }
    Point origin(DisplayID id) { return machine().windowServer().bounds(id).origin; }
    std::size_t transactions() { return machine().events().ofKind("ws.transaction").size(); }
    // A press, one move and the release of a drag of `id` by `t` canvas points.
    void drag(DisplayID id, Size t) {
        auto d = display(id);
        model->press(d, kCanvas);
        model->dragChanged(d, t, kCanvas);
        model->dragEnded(d, t, kCanvas);
    }
    // Canvas points that move `id` by `by` display points.
    Size translationFor(Point by) {
        const double s = model->canvasScale(kCanvas);
        return {by.x * s, by.y * s};
    }
    // Runs the loop in steps of 50 ms.
    void run(double seconds) {
        for (double t = 0; t < seconds; t += 0.05) loop.advance(0.05);
    }
    bool overlayListed() {
        for (const auto& w : machine().windowList().onScreenWindows())
            if (w.layer == DisplayIdentifierOverlay::kWindowLayer) return true;
        return false;
    }
};

}  // namespace

// A display that takes a bigger mode is laid out at its new size beside the neighbour it grew
// into, which the window server moved; a drop that follows sends the dragged display's origin
// alone, and moves nothing else.
TEST_F(Editor, TheLayoutFollowsANewModeAndADropMovesOnlyTheDraggedDisplay) {
    auto& ws = machine().windowServer();
    const auto modes = ws.modes(kBuiltin, true);
    ASSERT_TRUE(modes);
    const auto big = std::find_if(modes->begin(), modes->end(), [](const auto& m) {
        return m.width == 3024 && m.height == 1964 && m.usableForDesktop;
    });
    ASSERT_NE(big, modes->end());
    const auto config = ws.beginConfig();
    ASSERT_TRUE(config);
    ASSERT_TRUE(ws.configMode(*config, kBuiltin, *big));
    ASSERT_TRUE(ws.completeConfig(*config, platform::ConfigScope::session));
    run(1);
    ASSERT_EQ(ws.bounds(kBuiltin).size, (Size{3024, 1964}));
    EXPECT_EQ(origin(kExt4k), (Point{3024, 0}));

    const double s = model->canvasScale(kCanvas);
    const auto layout = model->computeLayout(kCanvas);
    EXPECT_NEAR(layout.at(kBuiltin).size.width, 3024 * s, 0.01);
    EXPECT_NEAR(layout.at(kBuiltin).size.height, 1964 * s, 0.01);
    EXPECT_FALSE(rectsOverlap(layout.at(kBuiltin), layout.at(kExt4k)));

    const Rect builtin = ws.bounds(kBuiltin), fourK = ws.bounds(kExt4k);
    const Point was = origin(kExt1080);
    const auto before = machine().events().ofKind("ws.transaction").size();
    drag(kExt1080, translationFor({0, 600}));
    run(2);
    EXPECT_FALSE(model->dragError.get());
    const auto sent = machine().events().ofKind("ws.transaction");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().value("result", ""), "ok");
    EXPECT_NE(origin(kExt1080), was);
    EXPECT_EQ(ws.bounds(kBuiltin), builtin);
    EXPECT_EQ(ws.bounds(kExt4k), fourK);
    const std::vector<DisplayID> ids{kBuiltin, kExt4k, kExt1080};
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_FALSE(rectsOverlap(ws.bounds(ids[i]), ws.bounds(ids[j])))
                << ids[i] << " and " << ids[j];
}

// The canvas's layout: the worked example, no displays, and canvases too small for their
// margins (which would otherwise mirror the thumbnails).
TEST_F(Editor, LayoutScalesTheUnionIntoTheCanvasOrIsEmpty) {
    auto& ws = machine().windowServer();
    auto context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, ws, machine().screens(), root->defaults(), nullptr});
    auto a = DisplayInfo::make(context, 101), b = DisplayInfo::make(context, 102);
    a->bounds.set({{0, 0}, {1920, 1080}});
    b->bounds.set({{1920, -180}, {2560, 1440}});
    root->displayManager().displays = DisplayList{a, b};

    const Size canvas{300, 190};
    const double s = model->canvasScale(canvas);
    EXPECT_NEAR(s, 0.046661, 1e-6);
    EXPECT_NEAR(ArrangementViewModel::kEdgeSnap / s, 214.3, 0.05);
    EXPECT_NEAR(ArrangementViewModel::kCenterSnap / s, 85.7, 0.05);
    const auto layout = model->computeLayout(canvas);
    ASSERT_EQ(layout.size(), 2u);
    const Rect A = layout.at(101), B = layout.at(102);
    EXPECT_NEAR(A.minX(), 45.48, 0.01);
    EXPECT_NEAR(A.minY(), 69.80, 0.01);
    EXPECT_NEAR(A.size.width, 89.59, 0.01);
    EXPECT_NEAR(A.size.height, 50.39, 0.01);
    EXPECT_NEAR(B.minX(), 135.07, 0.01);
    EXPECT_NEAR(B.minY(), 61.40, 0.01);
    EXPECT_NEAR(B.size.width, 119.45, 0.01);
    EXPECT_NEAR(B.size.height, 67.19, 0.01);

    for (const Size tiny : {Size{32, 190}, Size{300, 32}, Size{20, 20}, Size{0, 0}}) {
        SCOPED_TRACE(tiny.width);
        EXPECT_TRUE(model->computeLayout(tiny).empty());
        EXPECT_EQ(model->canvasScale(tiny), 0);
        EXPECT_EQ(model->layoutRect(101, tiny),
                  (Rect{{tiny.width / 2, tiny.height / 2}, {60, 40}}));
    }
    // A tiny canvas: a drag follows the raw translation and a release sends nothing.
    const auto before = transactions();
    model->press(a, Size{20, 20});
    model->dragChanged(a, Size{7, 3}, Size{20, 20});
    EXPECT_EQ(model->dragOffset.get(), (Size{7, 3}));
    model->dragEnded(a, Size{7, 3}, Size{20, 20});
    run(1);
    EXPECT_EQ(transactions(), before);

    root->displayManager().displays = DisplayList{};
    EXPECT_TRUE(model->computeLayout(canvas).empty());
    EXPECT_EQ(model->canvasScale(canvas), 0);
}

TEST_F(Editor, APressFramesTheDraggedDisplaysScreenUntilRelease) {
    auto d = display(kExt1080);
    ASSERT_TRUE(d);
    model->press(d, kCanvas);
    EXPECT_EQ(model->draggedID.get(), kExt1080);
    EXPECT_EQ(model->zOrder(kExt1080), 2);
    EXPECT_EQ(model->zOrder(kBuiltin), 0);
    EXPECT_TRUE(model->showsBadge(kExt1080));
    auto& overlay = root->identifierOverlay();
    EXPECT_EQ(overlay.shownID(), kExt1080);
    // The screen's frame, turned into global space, is the display's bounds.
    EXPECT_EQ(overlay.frame(), machine().windowServer().bounds(kExt1080));
    EXPECT_TRUE(overlayListed());

    model->dragEnded(d, {}, kCanvas);
    EXPECT_FALSE(overlay.shownID());
    EXPECT_FALSE(overlayListed());
    EXPECT_FALSE(model->draggedID.get());
}

// Releases of 0 and of 1 + 1 canvas points send nothing; 2.5 points send.
TEST_F(Editor, OnlyAMovementOfMoreThanTwoPointsSends) {
    const auto before = transactions();
    drag(kExt1080, {0, 0});
    drag(kExt1080, {1, 1});
    drag(kExt1080, {-1, -1});
    run(1);
    EXPECT_EQ(transactions(), before);
    drag(kExt1080, {0, 2.5});
    run(1);
    EXPECT_EQ(transactions(), before + 1);
    EXPECT_EQ(usage.actions().size(), 0u);  // the app's own statistics, not this recorder
}

// A drop on the 4K's lower edge, far from every side edge, keeps its x unsnapped: the origin is
// rounded half away from zero.
TEST_F(Editor, AHalfPointIsRoundedAwayFromZero) {
    const double s = model->canvasScale(kCanvas);
    const Rect B = machine().windowServer().bounds(kExt1080);
    // The translation whose division lands exactly on x = -0.5.
    double tx = (-0.5 - B.minX()) * s;
    for (int i = 0; i < 64 && B.minX() + tx / s != -0.5; ++i)
        tx = std::nextafter(tx, B.minX() + tx / s < -0.5 ? INFINITY : -INFINITY);
    ASSERT_EQ(B.minX() + tx / s, -0.5);
    const double ty = (machine().windowServer().bounds(kExt4k).maxY() - B.minY()) * s;
    auto d = display(kExt1080);
    const auto placement = model->snappedScreenRect(*d, {tx, ty}, s);
    ASSERT_EQ(placement.result.rect.minX(), -0.5);
    EXPECT_FALSE(placement.result.guide);
    drag(kExt1080, {tx, ty});
    run(1);
    EXPECT_EQ(origin(kExt1080).x, -1);
    EXPECT_EQ(origin(kExt1080).y, machine().windowServer().bounds(kExt4k).maxY());
}

// A drop beside the 4K is snapped, sent and applied: the world moves, the main display stays
// at (0, 0), and the thumbnail stands at its layout place until the refreshed list moves it.
TEST_F(Editor, ASuccessfulDropMovesTheDisplayAndTheThumbnailFollowsTheRefresh) {
    const Rect before = model->layoutRect(kExt1080, kCanvas);
    // From left of the built-in to just right of the 4K, a little low: snapped to its top edge.
    drag(kExt1080, translationFor({1920 + 1512 + 1920 + 30, 25}));
    EXPECT_FALSE(model->draggedID.get());
    EXPECT_EQ(model->layoutRect(kExt1080, kCanvas), before);  // back until the refresh
    run(2);
    EXPECT_EQ(origin(kExt1080), (Point{3432, 0}));
    EXPECT_EQ(origin(kBuiltin), (Point{0, 0}));
    EXPECT_EQ(origin(kExt4k), (Point{1512, 0}));
    EXPECT_NE(model->layoutRect(kExt1080, kCanvas), before);
    EXPECT_FALSE(model->dragError.get());

    // Dragging the main display right of the 4K: the others shift so it stays at (0, 0).
    drag(kBuiltin, translationFor({3432 + 1920 + 40, 0}));
    run(2);
    EXPECT_EQ(origin(kBuiltin), (Point{0, 0}));
    EXPECT_EQ(origin(kExt4k).x, -3432 - 1920 + 1512);
    EXPECT_TRUE(display(kBuiltin)->isMain.get());
}

TEST_F(Editor, WhileDraggingTheThumbnailShowsTheSnappedPositionAndTheGuide) {
    auto d = display(kExt1080);
    model->press(d, kCanvas);
    const double s = model->canvasScale(kCanvas);
    // Right of the 4K with its centre 20 points off the 4K's: the centres are aligned.
    model->dragChanged(d, translationFor({1920 + 3432 + 15, 20}), kCanvas);
    EXPECT_NEAR(model->dragOffset.get().width, s * (3432 + 1920), 1e-9);
    EXPECT_NEAR(model->dragOffset.get().height, 0, 1e-9);
    ASSERT_TRUE(model->centerGuide.get());
    EXPECT_EQ(*model->centerGuide.get(), (ArrangementSnap::Guide{{1512, 540}, {5352, 540}}));
    const auto line = model->canvasGuide(kCanvas);
    ASSERT_TRUE(line);
    const Rect R = model->layoutRect(kExt1080, kCanvas);
    EXPECT_NEAR(line->first.y, R.minY() + s * 540, 1e-9);
    model->cancelDrag();
}

// The window server refuses the layout: the failure shows for 3 s, the world stays; a
// configuration that hangs shows it when the 10 s time-out ends.
TEST_F(Editor, AFailedOrHungConfigurationShowsTheTextForThreeSecondsAndChangesNothing) {
    const Point was = origin(kExt1080);
    ASSERT_TRUE(machine().setFault("ws.config.complete=fail"));
    drag(kExt1080, translationFor({1920 + 3432 + 30, 0}));
    for (int i = 0; i < 40 && !model->dragError.get(); ++i) loop.advance(0.05);
    ASSERT_EQ(model->dragError.get(), kFailure);
    loop.advance(2.8);
    EXPECT_EQ(model->dragError.get(), kFailure);
    loop.advance(0.3);
    EXPECT_FALSE(model->dragError.get());
    EXPECT_EQ(origin(kExt1080), was);

    ASSERT_TRUE(machine().setFault("ws.config.complete=hang"));
    drag(kExt1080, translationFor({1920 + 3432 + 30, 0}));
    loop.advance(9.8);
    EXPECT_FALSE(model->dragError.get());
    loop.advance(0.3);
    EXPECT_EQ(model->dragError.get(), kFailure);
    EXPECT_EQ(origin(kExt1080), was);
}

// Two failures 2 s apart: the first one's timer leaves the second text alone.
TEST_F(Editor, EachFailureTextClearsOnlyItself) {
    ASSERT_TRUE(machine().setFault("ws.config.complete=fail"));
    drag(kExt1080, translationFor({1920 + 3432 + 30, 0}));
    for (int i = 0; i < 40 && !model->dragError.get(); ++i) loop.advance(0.05);
    ASSERT_TRUE(model->dragError.get());
    loop.advance(2.0);
    drag(kExt1080, translationFor({1920 + 3432 + 30, 0}));
    loop.advance(0.5);  // the second failure is in
    loop.advance(0.7);  // past the first one's 3 s
    EXPECT_EQ(model->dragError.get(), kFailure);
    loop.advance(3.0);
    EXPECT_FALSE(model->dragError.get());
}

// A gap narrower than the dragged display (as a world may hold it until a configuration
// completes): the overlap moves run out, and the drop is sent as snapped all the same; the window
// server moves the displays apart, so none overlaps and each touches another.
TEST_F(Editor, ADropThatStillOverlapsIsSentAndTheWindowServerSeparatesTheDisplays) {
    model.reset();
    root.reset();
    platform::Activity::waitQuiescent();
    // A gap of 1000 points between the built-in and the 4K: narrower than the 1080.
    auto world = sim::defaultWorld();
    world.findKey("ext4k")->config.permanent.origin = sim::Origin{2512, 0};
    ASSERT_NO_FATAL_FAILURE(open(world));
    ASSERT_EQ(origin(kExt4k), (Point{2512, 0}));
    const auto before = transactions();
    // Into the gap, overlapping both sides.
    drag(kExt1080, translationFor({1920 + 1512 - 200, 0}));
    run(1);
    EXPECT_EQ(transactions(), before + 1);
    EXPECT_FALSE(model->dragError.get());
    auto& ws = machine().windowServer();
    const std::vector<DisplayID> ids{kBuiltin, kExt4k, kExt1080};
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            EXPECT_FALSE(rectsOverlap(ws.bounds(ids[i]), ws.bounds(ids[j])))
                << ids[i] << " and " << ids[j];
        }
}

// A drag cut short sends nothing and goes back to idle: the canvas hidden, the grab lost, the
// display gone from the list.
TEST_F(Editor, ADragCutShortSendsNothing) {
    const auto before = transactions();
    const Size far = translationFor({1920 + 3432 + 30, 0});
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        auto d = display(kExt1080);
        ASSERT_TRUE(d);
        model->press(d, kCanvas);
        model->dragChanged(d, far, kCanvas);
        if (how == 0) model->canvasHidden();
        if (how == 1) model->cancelDrag();
        if (how == 2) {
            ASSERT_TRUE(machine().unplug("ext1080"));
            run(2);
        }
        EXPECT_FALSE(model->draggedID.get());
        EXPECT_EQ(model->dragOffset.get(), (Size{}));
        EXPECT_FALSE(root->identifierOverlay().shownID());
        // The rest of the gesture does nothing.
        model->dragChanged(d, far, kCanvas);
        EXPECT_FALSE(model->draggedID.get());
        model->dragEnded(d, far, kCanvas);
        run(1);
    }
    // Only the unplug's own reshuffle, no transaction of the editor's.
    EXPECT_EQ(transactions(), before);
}

TEST_F(Editor, HoveringRaisesTheThumbnailAndShowsItsBadge) {
    model->hover(kExt4k, true);
    EXPECT_EQ(model->zOrder(kExt4k), 2);
    EXPECT_TRUE(model->showsBadge(kExt4k));
    model->hover(kBuiltin, true);
    model->hover(kExt4k, false);  // no longer the hovered one: nothing changes
    EXPECT_EQ(model->hoveredID.get(), kBuiltin);
    model->hover(kBuiltin, false);
    EXPECT_FALSE(model->hoveredID.get());
}

// The main-display row's action: success moves the display to (0, 0); a failure shows its
// text for 3 s; a tap while an attempt runs is ignored. Each attempt is reported by the
// arrangement service: "arrange" for a transaction, then "main_display", once each.
TEST_F(Editor, SetAsMainSucceedsFailsAndIgnoresTapsWhileRunning) {
    ArrangementService arrangement({
        .loop = loop,
        .windowServer = machine().windowServer(),
        .transactions = root->resolutionService().transactionQueue(),
        .usage = &usage,
    });
    const auto reported = [&](std::size_t from) {
        std::vector<std::pair<std::string, bool>> names;
        const auto actions = usage.actions();
        for (auto i = from; i < actions.size(); ++i)
            names.emplace_back(actions[i].name, actions[i].success);
        return names;
    };
    using Reports = std::vector<std::pair<std::string, bool>>;
    auto action =
        MainDisplayAction::make(display(kExt4k), {
                                                     .loop = loop,
                                                     .arrangement = arrangement,
                                                     .displayManager = root->displayManager(),
                                                     .tasks = &tasks,
                                                 });
    const auto before = transactions();
    action->tap();
    EXPECT_TRUE(action->busy());
    action->tap();  // ignored
    run(2);
    EXPECT_FALSE(action->busy());
    EXPECT_EQ(transactions(), before + 1);
    EXPECT_EQ(origin(kExt4k), (Point{0, 0}));
    EXPECT_TRUE(display(kExt4k)->isMain.get());
    EXPECT_FALSE(action->errorMessage.get());
    EXPECT_EQ(reported(0), (Reports{{"arrange", true}, {"main_display", true}}));

    // Already main: fails at once, says so for 3 s.
    auto mark = usage.actions().size();
    action->tap();
    run(0.5);
    EXPECT_EQ(action->errorMessage.get(), "Failed to set main display");
    loop.advance(2.6);
    EXPECT_FALSE(action->errorMessage.get());
    EXPECT_EQ(reported(mark), (Reports{{"main_display", false}}));

    // The configuration fails.
    auto other =
        MainDisplayAction::make(display(kBuiltin), {
                                                       .loop = loop,
                                                       .arrangement = arrangement,
                                                       .displayManager = root->displayManager(),
                                                   });
    ASSERT_TRUE(machine().setFault("ws.config.complete=fail"));
    mark = usage.actions().size();
    other->tap();
    run(1);
    EXPECT_EQ(other->errorMessage.get(), "Failed to set main display");
    EXPECT_EQ(origin(kExt4k), (Point{0, 0}));
    EXPECT_EQ(reported(mark), (Reports{{"arrange", false}, {"main_display", false}}));
}
