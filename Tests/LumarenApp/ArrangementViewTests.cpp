// The arrangement editor's widgets, the thumbnails and badges, the desktop pictures behind
// them, the screen's red frame and the main-display and edge-crossing rows, on the composition
// root with the simulated machine, and their goldens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QImageWriter>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <filesystem>
#include <thread>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/modes/ArrangeViews.hpp"
#include "LumarenApp/views/modes/ArrangementView.hpp"
#include "LumarenApp/views/modes/DisplayThumbnailView.hpp"
#include "LumarenApp/views/modes/EdgeCrossingRow.hpp"
#include "LumarenApp/views/modes/IdentifierOverlayWindow.hpp"
#include "LumarenApp/views/modes/MainDisplayView.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/SimDesktopPictures.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;
using platform::DisplayID;
using platform::Size;

// Runs the arrangement editor, the desktop picture loader, the screen frame and the panel rows
// against a simulated machine. The fixture opens a composition root on a manual loop, so time
// passes for the widgets only when a test advances that loop. Tests send Qt events straight to the
// widgets, pump the loop, then read the model, the widget geometry, the simulated world or a
// golden image. Picture decoding happens on other threads, so the waits alternate between letting
// background work go quiet and advancing the loop, which delivers the results.
struct ArrangeViews : roottest::RootFixture {
    // Passed by pointer to the editor, the main-display rows and the registry's services, so it
    // must outlive the widgets a test makes. It does, because a test body's locals are destroyed
    // before the fixture's members.
    platform::TaskSet tasks;
    PanelOpenGuard guard;
    RowContext context{&loop, nullptr, {}};

    void SetUp() override { open(); }
    // Called from SetUp, a failed assertion here makes gtest skip the test body. The assertion
    // returns from this function alone, so a test that calls it again with another world has to
    // check the root itself.
    void open(sim::World world = sim::defaultWorld()) {
        root = roottest::openRoot(loop, world, "arrange-views.json");
        ASSERT_TRUE(root);
        // The returned reference is dropped. Asking for the manager before the advance gives any
        // work it puts on the loop 5 seconds of virtual time before the first line of a test.
        root->displayManager();
        loop.advance(5);
    }
    void TearDown() override {
        // RowGoldens ends with its fault still set, so faults are cleared here and the loop moves
        // on a second before the base fixture tears down.
        machine().clearFault("all");
        loop.advance(1);
        RootFixture::TearDown();
    }
    // Lets background decoding finish and its results land on the loop.
    void settleDecoding() {
        // The wait has to come before the advance in each round: workers finish first, then the
        // loop runs what they posted. That may start more background work, hence 20 rounds instead
        // of one, 0.2 s of virtual time in all.
        for (int i = 0; i < 20; ++i) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
    }
    // Drives a task to its end from ordinary test code. An empty result means it did not finish
    // within 200 rounds, 2 s of virtual time. The picture loader's own result can be empty too, so
    // callers test twice: the outer value says the task finished, the inner one that there is a
    // picture.
    template <class T>
    std::optional<T> run(platform::Task<T> task) {
        std::optional<T> result;
        bool done = false;
        // The lambda takes everything as parameters and captures nothing. Parameters are kept in
        // the coroutine frame, whereas captures would live in the temporary lambda, which is gone
        // at the end of this statement while the coroutine may still be suspended.
        [](platform::Task<T> t, std::optional<T>* out, bool* finished) -> platform::Task<void> {
            *out = co_await std::move(t);
            *finished = true;
        }(std::move(task), &result, &done)
                                                                              .detach(loop);
        for (int i = 0; i < 200 && !done; ++i) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
        return result;
    }
    ArrangeViewServices services() {
        return {.loop = loop,
                .windowServer = machine().windowServer(),
                .displayManager = root->displayManager(),
                .arrangement = root->arrangement(),
                .settings = root->settings(),
                .overlay = &root->identifierOverlay(),
                .wallpaper = &root->desktopWallpaper(),
                .tasks = &tasks};
    }
    // Builds the editor at a fixed 308 × 200 so that goldens and canvas geometry repeat from run
    // to run, and returns it with the desktop pictures loaded. It talks to the fixture's root, so
    // frames and moves can be checked through that root and the simulated machine.
    std::unique_ptr<ArrangementView> editor() {
        auto view = std::make_unique<ArrangementView>(
            ArrangementViewModel::Services{.loop = loop,
                                           .windowServer = machine().windowServer(),
                                           .displayManager = root->displayManager(),
                                           .arrangement = root->arrangement(),
                                           .overlay = &root->identifierOverlay(),
                                           .tasks = &tasks},
            &root->desktopWallpaper());
        // Must be set before show(): the widget then gets its layout and counts as visible without
        // a window appearing on the desktop.
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(308, 200);
        view->show();
        settleDecoding();
        // Comes after the decoding has settled, so the canvas a test receives has been refreshed
        // with the pictures already in.
        view->canvas().refresh();
        return view;
    }
};

// Takes a point in the widget's own coordinates and works out the global one at the moment of
// sending. If the widget moves during a drag, the same local point therefore means a different
// place on the screen. The event is delivered synchronously, so its effects can be read on the
// next line.
void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// ---- Desktop pictures ----

TEST_F(ArrangeViews, TheSeededPictureIsDecodedOffTheMainLoopAndCached) {
    auto& wallpaper = root->desktopWallpaper();
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> decodedOn;
    // The hook below runs on whichever thread decodes, not on the test's, so the list needs a
    // lock.
    std::mutex lock;
    wallpaper.onDecode = [&] {
        std::lock_guard hold(lock);
        decodedOn.push_back(std::this_thread::get_id());
    };
    const auto image = run(wallpaper.image(kExt4k, DesktopWallpaper::kThumbnailPixels));
    ASSERT_TRUE(image && *image);
    EXPECT_EQ((*image)->size(), QSize(400, 250));  // 2560 × 1600 scaled to 400 on its longer side
    ASSERT_EQ(decodedOn.size(), 1u);
    EXPECT_NE(decodedOn[0], mainThread);
    EXPECT_TRUE(wallpaper.cached(kExt4k));

    // Distinct colours per display.
    const auto other = run(wallpaper.image(kExt1080, 400));
    ASSERT_TRUE(other && *other);
    EXPECT_NE((*image)->pixel(10, 10), (*other)->pixel(10, 10));

    // Cached: no second decode.
    run(wallpaper.image(kExt4k, 400));
    // One decode for the 4K and one for the 1080; decoding the 4K again would have made it three.
    EXPECT_EQ(decodedOn.size(), 2u);
    const auto file = machine().desktopPictures().desktopPicture(kExt4k);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path().filename(), "Desktop Pictures");
    // The file itself is full size, so the 400 × 250 seen above is the loader's scaling and not
    // the size of the seeded picture.
    EXPECT_EQ(QImage(QString::fromStdString(file->string())).size(), QSize(2560, 1600));
}

// No screen, or the fault: nothing, and the thumbnail keeps its fallback fill.
TEST_F(ArrangeViews, NoScreenOrTheFaultLeavesTheFallbackFill) {
    auto& wallpaper = root->desktopWallpaper();
    // No display in this world has this ID. The task still has to finish, which the outer check
    // shows, and only its content is empty.
    const auto none = run(wallpaper.image(0x99, 400));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    ASSERT_TRUE(machine().setFault("wallpaper@ext4k=absent"));
    const auto absent = run(wallpaper.image(kExt4k, 400));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    EXPECT_FALSE(wallpaper.cached(kExt4k));
    DisplayThumbnailView thumb(loop, display(kExt4k), &wallpaper);
    thumb.setAttribute(Qt::WA_DontShowOnScreen);
    thumb.resize(80, 45);
    thumb.show();
    // Gives the thumbnail's own load time to end, so the missing picture below is the outcome of
    // the load and not a look taken too early.
    settleDecoding();
    EXPECT_FALSE(thumb.picture());
    EXPECT_EQ(thumb.objectName(), QString::fromStdString(display(kExt4k)->name.get()));

    // The fault cleared: the next load finds the picture (a miss is not remembered).
    machine().clearFault("all");
    const auto found = run(wallpaper.image(kExt4k, 400));
    ASSERT_TRUE(found && *found);
}

// The user picks another picture: the thumbnail keeps the first one loaded for the display.
TEST_F(ArrangeViews, AfterPickingAnotherPictureTheFirstStays) {
    auto& wallpaper = root->desktopWallpaper();
    // This load fills the cache before the picture changes; without it the later load would simply
    // find the red one.
    const auto first = run(wallpaper.image(kBuiltin, 400));
    ASSERT_TRUE(first && *first);

    QImage red(64, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    const auto file = lumaren::testing::sandbox() / "red.png";
    ASSERT_TRUE(red.save(QString::fromStdString(file.string())));
    const auto result = machine().run({"wallpaper", "int", file.string()});
    ASSERT_EQ(result.status, 0) << result.error;
    const auto picked = machine().desktopPictures().desktopPicture(kBuiltin);
    ASSERT_TRUE(picked);
    // The machine now really holds the 64 × 32 picture, so the old size and colour seen below can
    // only come from what the loader kept.
    EXPECT_EQ(QImage(QString::fromStdString(picked->string())).size(), QSize(64, 32));
    // The world records a name of its own for the picked file, built from the display's key, and
    // not the red.png that was passed in.
    EXPECT_EQ(machine().worldJson()["displays"][0]["wallpaper"], "int-picked.png");

    const auto again = run(wallpaper.image(kBuiltin, 400));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->size(), (*first)->size());
    EXPECT_EQ((*again)->pixel(5, 5), (*first)->pixel(5, 5));

    // A missing file and an unknown display key are both refused with a non-zero status.
    EXPECT_NE(machine().run({"wallpaper", "int", "/no/such/file.png"}).status, 0);
    EXPECT_NE(machine().run({"wallpaper", "nope", file.string()}).status, 0);
}

// Downsampling never enlarges, keeps the aspect ratio and turns a picture upright.
TEST(DesktopWallpaperDownsample, ScalesDownOnlyAndKeepsTheAspect) {
    const auto dir = lumaren::testing::sandbox();
    QImage wide(1000, 500, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.jpg").string()), "JPEG"));
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.png").string()), "PNG"));
    QImage small(120, 80, QImage::Format_RGB32);
    small.fill(Qt::green);
    ASSERT_TRUE(small.save(QString::fromStdString((dir / "small.png").string()), "PNG"));

    struct Case {
        const char* file;
        int maxPixel;
        // Empty where no image is expected at all, as for a missing file or a limit of 0.
        std::optional<QSize> size;
    };
    // The limit applies to the longer side: 1000 × 500 at 400 is scaled by 0.4 to 400 × 200. The
    // 120 × 80 picture is already under the limit and keeps its size.
    for (const Case c :
         {Case{"wide.jpg", 400, QSize(400, 200)}, Case{"wide.png", 400, QSize(400, 200)},
          Case{"small.png", 400, QSize(120, 80)}, Case{"missing.png", 400, std::nullopt},
          Case{"wide.png", 0, std::nullopt}}) {
        SCOPED_TRACE(c.file);
        const auto image = DesktopWallpaper::downsample(dir / c.file, c.maxPixel);
        EXPECT_EQ(image.has_value(), c.size.has_value());
        if (image && c.size) {
            EXPECT_EQ(image->size(), *c.size);
        }
    }
    // Not a picture at all.
    platform::FileIO::writeAtomically(dir / "text.png", "not a picture");
    // The name ends in .png but the content is text, so the content has to decide and not the
    // extension.
    EXPECT_FALSE(DesktopWallpaper::downsample(dir / "text.png", 400));
}

// ---- The canvas ----

TEST_F(ArrangeViews, ThumbnailsAreNamedAndStackedAndTheOverlayFramesTheScreen) {
    auto view = editor();
    auto& canvas = view->canvas();
    const auto thumbs = canvas.thumbnails();
    ASSERT_EQ(thumbs.size(), 3u);
    for (auto* t : thumbs)
        EXPECT_EQ(t->objectName(), QString::fromStdString(t->display()->name.get()));
    // Pictures loaded.
    for (auto* t : thumbs) EXPECT_TRUE(t->picture());

    // Hovering the 1080 raises it above the others and shows its badge, which takes no mouse.
    auto* t1080 = canvas.thumbnail(kExt1080);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(t1080, &enter);
    auto* badge = canvas.badge(kExt1080);
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Qt keeps a widget's children in stacking order, later ones on top, and raising one moves it
    // to the end. The list is copied after the hover, so a higher index means drawn above: the
    // other thumbnails, the 1080, the guide, then the badge.
    const auto order = canvas.children();
    auto index = [&](QObject* o) {
        return std::find(order.begin(), order.end(), o) - order.begin();
    };
    EXPECT_GT(index(t1080), index(canvas.thumbnail(kBuiltin)));
    EXPECT_GT(index(t1080), index(canvas.thumbnail(kExt4k)));
    EXPECT_GT(index(canvas.guide()), index(t1080));
    EXPECT_GT(index(badge), index(canvas.guide()));
    // The badge's tail tip rests on the thumbnail's top edge.
    EXPECT_NEAR(badge->geometry().top() + DisplayNameBadge::kShadowMargin + badge->measuredHeight(),
                t1080->geometry().top(), 1.0);

    // A press frames the 1080's screen; the frame window is listed at layer 1000.
    mouse(t1080, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    EXPECT_EQ(root->identifierOverlay().shownID(), kExt1080);
    // Looks for the frame in the simulated machine's own window list, so the check covers what the
    // system would report and not just the overlay's state.
    bool listed = false;
    for (const auto& w : machine().windowList().onScreenWindows())
        listed = listed || w.layer == DisplayIdentifierOverlay::kWindowLayer;
    EXPECT_TRUE(listed);
    mouse(t1080, QEvent::MouseButtonRelease, QPointF(10, 10), Qt::NoButton);
    EXPECT_FALSE(root->identifierOverlay().shownID());

    // Hiding the canvas mid-drag removes the frame and sends nothing.
    mouse(t1080, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    mouse(t1080, QEvent::MouseMove, QPointF(60, 10), Qt::LeftButton);
    // Confirms that the 50-point move became a drag; otherwise hiding the view below would
    // interrupt nothing.
    EXPECT_TRUE(view->model().draggedID.get());
    view->hide();
    EXPECT_FALSE(root->identifierOverlay().shownID());
    EXPECT_FALSE(view->model().draggedID.get());
}

// A drop beside the 4K moves the 1080's thumbnail there once the world has changed: the list
// is published before the bounds of the displays it keeps, and the canvas follows both.
TEST_F(ArrangeViews, AfterASuccessfulDropTheThumbnailStandsAtItsNewPlace) {
    auto view = editor();
    auto& canvas = view->canvas();
    auto* t1080 = canvas.thumbnail(kExt1080);
    const double s = view->model().canvasScale(canvas.canvasSize());
    // With a scale of 0 the pointer offsets below would all vanish and the drop would move
    // nothing.
    ASSERT_GT(s, 0);
    // Global points fixed before the thumbnail starts to follow the pointer.
    const QPointF press = t1080->mapToGlobal(QPointF(10, 10));
    // The sum is 5382 display points, brought to canvas size by the scale. From a left edge at
    // −1920 it leads to 3462, which is 30 past the 4K's right edge at 1512 + 1920 = 3432. The
    // origin of 3432 asserted later thus shows that the drop closed the gap.
    const QPointF to = press + QPointF((1920 + 1512 + 1920 + 30) * s, 25 * s);
    // The local point is worked out afresh from the global one for each event, because the
    // thumbnail moves under the pointer once the drag starts. The mouse helper above, which starts
    // from local points, would drift with it.
    const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, t1080->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(t1080, &e);
    };
    send(QEvent::MouseButtonPress, press, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // Waits for the world itself to change: the 1080 starts left of zero, so a left edge that is
    // no longer negative means the move was applied. The limit of 300 rounds turns a move that
    // never comes into a failed assertion instead of a hang.
    for (int i = 0; i < 300 && machine().windowServer().bounds(kExt1080).minX() < 0; ++i) {
        platform::Activity::waitQuiescent();
        loop.advance(0.01);
    }
    // The loop above stops as soon as the bounds change; this second lets the news reach the
    // display list and the canvas.
    loop.advance(1);
    ASSERT_EQ(machine().windowServer().bounds(kExt1080).origin, (platform::Point{3432, 0}));
    // Fetched again instead of reusing the old pointer, since the canvas may have replaced the
    // widget while following the new arrangement.
    t1080 = canvas.thumbnail(kExt1080);
    ASSERT_TRUE(t1080);
    // QRect's right() is left plus width minus 1, so two thumbnails that just touch pass.
    EXPECT_GE(t1080->geometry().left(), canvas.thumbnail(kExt4k)->geometry().right());
    const auto expected = view->model().layoutRect(kExt1080, canvas.canvasSize());
    EXPECT_NEAR(t1080->geometry().center().x(), expected.minX() + expected.size.width / 2, 1.0);
}

// The overlay a press puts up may take the activation from the panel's window (a platform that
// activates every window it shows does): the drag goes on while the button is held, and ends
// only when the grab is gone.
TEST_F(ArrangeViews, ADragOutlivesTheWindowLosingActivationButNotTheGrab) {
    auto view = editor();
    auto* t1080 = view->canvas().thumbnail(kExt1080);
    mouse(t1080, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(t1080, &deactivate);
    mouse(t1080, QEvent::MouseMove, QPointF(60, 10), Qt::LeftButton);
    EXPECT_EQ(view->model().draggedID.get(), kExt1080);
    EXPECT_EQ(root->identifierOverlay().shownID(), kExt1080);

    // No release is sent, so losing the grab has to clear both the drag and the screen frame by
    // itself.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(t1080, &ungrab);
    EXPECT_FALSE(view->model().draggedID.get());
    EXPECT_FALSE(root->identifierOverlay().shownID());
}

TEST_F(ArrangeViews, CanvasGoldens) {
    auto view = editor();
    EXPECT_TRUE(GoldenImage::matches(*view, "arrange-canvas-rest"));

    // Mid-drag: the 1080 nudged up into the built-in's edge: pushed back out, its centre
    // aligned with the built-in's, so the guide and its badge show.
    auto* t1080 = view->canvas().thumbnail(kExt1080);
    const double s = view->model().canvasScale(view->canvas().canvasSize());
    mouse(t1080, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton);
    // The offset is 15 right and 60 up in display points, multiplied by the scale so that the drag
    // means the same on any canvas size.
    mouse(t1080, QEvent::MouseMove, QPointF(10 + s * 15, 10 - s * 60), Qt::LeftButton);
    // Checks the guide and the badge first, so a drag that failed to align is reported as such and
    // not only as a difference between images.
    ASSERT_TRUE(view->model().centerGuide.get());
    ASSERT_TRUE(view->canvas().badge(kExt1080));
    EXPECT_TRUE(GoldenImage::matches(*view, "arrange-canvas-drag"));
    mouse(t1080, QEvent::MouseButtonRelease, QPointF(10, 10), Qt::NoButton);
}

TEST_F(ArrangeViews, ThumbnailAndBadgeGoldens) {
    // The painting functions are static and draw on any painter, so the variants can share one
    // sheet without widgets or a window.
    QImage sheet(420, 150, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(222, 222, 222));
    QPainter p(&sheet);
    const Theme theme;
    auto builtin = display(kBuiltin), ext = display(kExt4k);
    // The first cell is meant to show a main display, which it does only while the built-in is the
    // main one in the seeded world.
    ASSERT_TRUE(builtin->isMain.get());
    QImage picture(160, 100, QImage::Format_RGB32);
    picture.fill(QColor(40, 140, 90));
    // Built-in main without a picture, an external without one, one with a picture, dragged.
    DisplayThumbnailView::paint(p, QRectF(10, 50, 80, 52), *builtin, std::nullopt, false, theme);
    DisplayThumbnailView::paint(p, QRectF(110, 50, 80, 45), *ext, std::nullopt, false, theme);
    DisplayThumbnailView::paint(p, QRectF(210, 50, 80, 45), *ext, picture, false, theme);
    // The shadow goes down first, so that the thumbnail painted next covers its inner part.
    DisplayThumbnailView::paintShadow(p, QRectF(310, 50, 80, 45), true);
    DisplayThumbnailView::paint(p, QRectF(310, 50, 80, 45), *ext, picture, true, theme);
    // Badges: a name, a name with a detail, an empty detail (one line), a long name.
    DisplayNameBadge::paintCallout(p, QPointF(50, 48), {.name = "Built-in Display"});
    // The callouts at x 50, 150 and 250 stand over the middles of cells 80 wide that start at 10,
    // 110 and 210, and y 48 is 2 above the cells' top edge.
    DisplayNameBadge::paintCallout(p, QPointF(150, 48),
                                   {.name = "SIM-27U4K", .detail = "1920 × 1080"});
    DisplayNameBadge::paintCallout(p, QPointF(250, 48), {.name = "SIM-24FHD", .detail = ""});
    DisplayNameBadge::paintCallout(p, QPointF(210, 140),
                                   {.name = "A monitor with a very long name indeed, on one line"});
    // The painter has to let go of the sheet before the image is read.
    p.end();
    EXPECT_TRUE(GoldenImage::matches(sheet, "arrange-thumbnails"));

    // An empty detail is one line, like an absent one; a long name widens the badge.
    EXPECT_EQ(DisplayNameBadge::calloutSize("X", std::string()),
              DisplayNameBadge::calloutSize("X", std::nullopt));
    EXPECT_LT(DisplayNameBadge::calloutSize("X", std::nullopt).height(),
              DisplayNameBadge::calloutSize("X", std::string("d")).height());
    DisplayNameBadge longBadge({.name = "A monitor with a very long name indeed, on one line"});
    EXPECT_GT(longBadge.sizeHint().width(), 250);
}

// The frame on a small screen: red, 7 points, rounded corners, transparent inside.
TEST_F(ArrangeViews, OverlayGolden) {
    IdentifierOverlayWindow window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.place({{0, 0}, {160, 100}});
    // Two settings cover two levels: the attribute keeps Qt from delivering mouse events to the
    // widget, and the window flag asks the window system to pass input through to what lies
    // beneath.
    EXPECT_TRUE(window.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    QImage image(160, 100, QImage::Format_ARGB32_Premultiplied);
    // On an opaque white ground whatever the frame leaves transparent stays white, which is what
    // the check of the centre pixel relies on.
    image.fill(QColor(255, 255, 255));
    window.render(&image);
    EXPECT_EQ(QColor(image.pixel(80, 50)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(image.pixel(80, 3)).red(), 255);
    EXPECT_TRUE(GoldenImage::matches(image, "arrange-overlay"));
    window.orderOut();
}

// Without a compositing manager the frame is a window cut to its border: the cut keeps the
// pixels the clear frame covers (at least mostly, at its smoothed edges) and none it leaves
// clear, rounded corners included, follows the window's size, and all it keeps is red.
TEST_F(ArrangeViews, WithoutCompositingTheOverlayIsCutToItsBorder) {
    // The argument says whether the desktop can blend windows: true gives a translucent window,
    // false an opaque one cut by a mask.
    IdentifierOverlayWindow clear(true), cut(false);
    EXPECT_TRUE(clear.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(cut.testAttribute(Qt::WA_TranslucentBackground));
    for (auto* window : {&clear, &cut}) {
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->place({{0, 0}, {160, 100}});
    }
    EXPECT_TRUE(clear.mask().isEmpty());
    const QRegion shape = cut.mask();
    QImage drawn(160, 100, QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency, the alpha of each pixel is exactly what the frame covers.
    drawn.fill(Qt::transparent);
    clear.render(&drawn);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) {
            const int alpha = qAlpha(drawn.pixel(x, y));
            // A mask keeps a pixel or drops it, while the drawn frame has smoothed edges. Pixels
            // with an alpha of 65 to 191 may therefore fall either way, and only the clear cases
            // on both sides are checked.
            if (alpha >= 192) {
                EXPECT_TRUE(shape.contains(QPoint(x, y))) << x << "," << y;
            }
            if (alpha <= 64) {
                EXPECT_FALSE(shape.contains(QPoint(x, y))) << x << "," << y;
            }
        }
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    // Rows 0 to 6 make up the 7-point border at the top, so row 7 already belongs to the open
    // inside.
    EXPECT_TRUE(shape.contains(QPoint(80, 6)));
    EXPECT_FALSE(shape.contains(QPoint(80, 7)));
    QImage kept(160, 100, QImage::Format_ARGB32_Premultiplied);
    kept.fill(Qt::white);
    cut.render(&kept);
    // A region iterates as rectangles; one pixel of each is compared, and the white ground would
    // show through if the window had left it unpainted.
    for (const QRect& r : shape)
        EXPECT_EQ(QColor(kept.pixel(r.topLeft())), Theme{}.tint(Theme::Tint::red));
    cut.place({{0, 0}, {300, 200}});
    EXPECT_EQ(cut.mask(), IdentifierOverlayWindow::borderRegion({300, 200}));
    // At x 299 this point lies outside the earlier 160-wide window, so the mask must have been
    // built anew for the new size.
    EXPECT_TRUE(cut.mask().contains(QPoint(299, 100)));
    EXPECT_FALSE(cut.mask().contains(QPoint(150, 100)));
    clear.orderOut();
    cut.orderOut();
}

// ---- The rows ----

TEST_F(ArrangeViews, TheMainDisplayRowIsPassiveOnTheMainDisplayAndActsElsewhere) {
    MainDisplayView mainRow(context, display(kBuiltin),
                            {.loop = loop,
                             .arrangement = root->arrangement(),
                             .displayManager = root->displayManager(),
                             .tasks = &tasks});
    MainDisplayView other(context, display(kExt4k),
                          {.loop = loop,
                           .arrangement = root->arrangement(),
                           .displayManager = root->displayManager(),
                           .tasks = &tasks});
    EXPECT_EQ(mainRow.row().accessibleName(), "Current Main Display");
    EXPECT_EQ(other.row().accessibleName(), "Set as Main Display");
    // A click on the passive row does nothing.
    mainRow.row().click();
    EXPECT_FALSE(mainRow.action().busy());
    other.row().click();
    // Read before the loop advances, so the row has to count as busy from the click itself and not
    // from the first step of the change.
    EXPECT_TRUE(other.action().busy());
    for (int i = 0; i < 40; ++i) loop.advance(0.05);
    EXPECT_TRUE(display(kExt4k)->isMain.get());
    // These are the same two widgets as before the click, so the titles must follow the displays'
    // main state instead of being fixed when the rows are made.
    EXPECT_EQ(other.row().accessibleName(), "Current Main Display");
    EXPECT_EQ(mainRow.row().accessibleName(), "Set as Main Display");
}

TEST_F(ArrangeViews, TheEdgeRowShowsFromTwoDisplaysAndFollowsTheSetting) {
    ASSERT_TRUE(machine().unplug("ext4k"));
    ASSERT_TRUE(machine().unplug("ext1080"));
    for (int i = 0; i < 40; ++i) loop.advance(0.05);
    // Makes sure the row is created with the built-in alone, so that its appearance later is a
    // reaction to the plug.
    ASSERT_EQ(root->displayManager().displays.get().size(), 1u);
    EdgeCrossingRow row(context, root->settings(), root->displayManager());
    row.setAttribute(Qt::WA_DontShowOnScreen);
    row.resize(308, 60);
    row.show();
    EXPECT_FALSE(row.isShown());
    // A hidden row must ask for no height either, or the panel would keep an empty gap in its
    // place.
    EXPECT_EQ(row.sizeHint().height(), 0);

    const auto plugged = machine().run({"plug", "ext1080"});
    ASSERT_EQ(plugged.status, 0) << plugged.error;
    for (int i = 0; i < 40; ++i) loop.advance(0.05);
    EXPECT_TRUE(row.isShown());
    EXPECT_GT(row.sizeHint().height(), 0);
    EXPECT_FALSE(row.toggle().isChecked());
    EXPECT_TRUE(row.caption().wordWrap());

    row.toggle().click();
    // The link is checked both ways: the click has to reach the setting, and the setting changed
    // directly on the next line has to reach the toggle.
    EXPECT_TRUE(root->settings().crossDisplayGaps.get());
    root->settings().crossDisplayGaps = false;
    EXPECT_FALSE(row.toggle().isChecked());
}

TEST_F(ArrangeViews, RowGoldens) {
    QWidget page;
    page.setAttribute(Qt::WA_DontShowOnScreen);
    // Filling the page with a fixed grey keeps the golden independent of the system's own window
    // colour.
    page.setAutoFillBackground(true);
    auto palette = page.palette();
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    page.setPalette(palette);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    // Created without a parent; adding the rows to the layout makes them children of the page,
    // which deletes them.
    auto* passive = new MainDisplayView(context, display(kBuiltin),
                                        {.loop = loop,
                                         .arrangement = root->arrangement(),
                                         .displayManager = root->displayManager(),
                                         .tasks = &tasks});
    auto* failing = new MainDisplayView(context, display(kExt4k),
                                        {.loop = loop,
                                         .arrangement = root->arrangement(),
                                         .displayManager = root->displayManager(),
                                         .tasks = &tasks});
    column->addWidget(passive);
    column->addWidget(failing);
    column->addWidget(new EdgeCrossingRow(context, root->settings(), root->displayManager()));
    page.setFixedWidth(308);
    page.show();
    // Set before the click, so that the change of main display fails on completion and the row has
    // an error to show.
    ASSERT_TRUE(machine().setFault("ws.config.complete=fail"));
    failing->row().click();
    // Stops as soon as the message appears, or after 20 steps, 1 s of virtual time.
    for (int i = 0; i < 20 && !failing->action().errorMessage.get(); ++i) loop.advance(0.05);
    // A widget counts as visible only when its parents are shown too, so this depends on the page
    // having been shown above.
    ASSERT_TRUE(failing->errorLabel().isVisible());
    // The error text came after the page was shown and needs more height, so the page is fitted
    // again before it is compared.
    page.adjustSize();
    EXPECT_TRUE(GoldenImage::matches(page, "arrange-rows"));
}

// The registry makes the three views; the main-display row needs its display.
TEST_F(ArrangeViews, RegistersTheEditorTheMainRowAndTheToolsStack) {
    PanelViews views;
    registerArrangeViews(views, services());
    for (const char* name : {"ArrangementView", "MainDisplayView", "EdgeCrossingRow"})
        EXPECT_TRUE(views.hasView(name)) << name;
    PanelViewArgs args;
    args.context = context;
    args.display = display(kExt4k);
    // The registry hands back a plain pointer, and the caller takes ownership of the widget.
    std::unique_ptr<QWidget> editorView(views.make("ArrangementView", args));
    EXPECT_TRUE(dynamic_cast<ArrangementView*>(editorView.get()));
    std::unique_ptr<QWidget> tail(views.make("MainDisplayView", args));
    EXPECT_TRUE(dynamic_cast<MainDisplayView*>(tail.get()));
    std::unique_ptr<QWidget> tools(views.make("EdgeCrossingRow", args));
    // Under this name the registry returns a container with the row somewhere inside, hence the
    // search among its children where the other two views are cast directly.
    EXPECT_TRUE(tools->findChild<EdgeCrossingRow*>());
}

}  // namespace
}  // namespace lumaren
