// The banner's views: their arithmetic, their window, and what they draw, against golden images.
#include <QApplication>
#include <QMouseEvent>
#include <QStringList>
#include <QWindow>

#include "LumarenApp/ContrastCheck.hpp"
#include "LumarenApp/OsdTestSupport.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "LumarenApp/views/osd/OSDBannerView.hpp"
#include "LumarenApp/views/osd/OSDBannerWindow.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/Settle.hpp"

namespace lumaren {
namespace {

using namespace osdtest;
using lumaren::testing::GoldenImage;

TEST(BannerLayoutTest, FillWidth) {
    const struct {
        OSDImage image;
        double level, width, fill;
    } cases[] = {
        {OSDImage::brightness, 0, 200, 4.5}, {OSDImage::brightness, 0.5, 200, 100},
        {OSDImage::brightness, 1, 200, 200}, {OSDImage::brightnessAlt, 0.5, 200, 100},
        {OSDImage::muted, 0.7, 200, 0},      {OSDImage::volume, 0.25, 209, 54.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(OSDBannerLayout::fillWidth(c.image, c.level, c.width), c.fill)
            << int(c.image) << " at " << c.level;
}

TEST(BannerLayoutTest, SymbolNames) {
    using K = OSDBannerKind;
    const struct {
        K kind;
        double level;
        const char* name;
    } cases[] = {
        {K::brightness, 1.0 / 3 - 1e-9, "sun.min.fill"},
        {K::brightness, 1.0 / 3, "sun.max.fill"},
        {K::volume, 0, "speaker.slash.fill"},
        {K::volume, 0.2, "speaker.wave.1.fill"},
        {K::volume, 0.5, "speaker.wave.2.fill"},
        {K::volume, 2.0 / 3, "speaker.wave.3.fill"},
        {K::mute, 0.9, "speaker.slash.fill"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OSDBannerLayout::symbolName(c.kind, c.level), c.name) << c.level;
    EXPECT_STREQ(OSDBannerLayout::leadingSymbol(OSDImage::muted), "speaker.slash.fill");
    EXPECT_STREQ(OSDBannerLayout::trailingSymbol(OSDImage::brightnessAlt), "sun.max.fill");
}

TEST(BannerLayoutTest, MasksAndScale) {
    EXPECT_DOUBLE_EQ(OSDBannerLayout::segmentMask(OSDBannerKind::volume, 0.5), 107);
    EXPECT_NEAR(OSDBannerLayout::segmentMask(OSDBannerKind::volume, 0.55), 117.7, 1e-9);
    EXPECT_EQ(OSDBannerLayout::segmentMask(OSDBannerKind::mute, 0.55), 0);
    EXPECT_EQ(OSDBannerLayout::segmentMask(OSDBannerKind::brightness, -1), 0);
    EXPECT_EQ(OSDBannerLayout::segmentMask(OSDBannerKind::brightness, 3), 214);
    EXPECT_DOUBLE_EQ(OSDBannerLayout::segmentedScale(true, 154), 0.5);
    // The eighth segment ends at 106.5 pt, the ninth begins at 107.5 pt.
    EXPECT_DOUBLE_EQ(7 * OSDBannerLayout::kSegmentStride + OSDBannerLayout::kSegmentWidth, 106.5);
    EXPECT_DOUBLE_EQ(15 * OSDBannerLayout::kSegmentStride + OSDBannerLayout::kSegmentWidth, 214);
}

// The segmented slider bounces when a drag reaches an end from inside; never for mute.
TEST(BannerLayoutTest, SliderBouncesAtTheEnds) {
    OSDBannerModel model;
    std::vector<double> slid;
    model.slide = [&](double v) { slid.push_back(v); };
    model.setImage(OSDImage::volume);
    model.setLevel(0.8);
    model.slideTo(1.0, true);
    EXPECT_EQ(model.bounce(), 1);
    model.slideTo(1.0, true);
    EXPECT_EQ(model.bounce(), 1);
    model.slideTo(0.0, true);
    EXPECT_EQ(model.bounce(), 2);
    EXPECT_EQ(slid, (std::vector<double>{1.0, 1.0, 0.0}));
    model.setImage(OSDImage::muted);
    model.slideTo(1.0, true);
    model.slideTo(0.0, true);
    EXPECT_EQ(model.bounce(), 2);
    // The labelled layout's slider never bounces.
    model.setImage(OSDImage::brightness);
    model.slideTo(1.0, false);
    EXPECT_EQ(model.bounce(), 2);
}

TEST(SymbolIconsTest, KnownNamesDrawUnknownDoNot) {
    for (const char* name :
         {"sun.min.fill", "sun.max.fill", "speaker.fill", "speaker.slash.fill",
          "speaker.wave.1.fill", "speaker.wave.2.fill", "speaker.wave.3.fill", "xmark"}) {
        EXPECT_TRUE(SymbolIcons::has(name)) << name;
        EXPECT_FALSE(SymbolIcons::image(name, 16, Qt::white).isNull()) << name;
    }
    EXPECT_EQ(SymbolIcons::iconName("sun.min.fill"), "brightness-low-fill");
    EXPECT_EQ(SymbolIcons::iconName("xmark"), "x-lg");
    EXPECT_FALSE(SymbolIcons::has("no.such.symbol"));
    QImage canvas(20, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    // Drawing it draws nothing and says so (once per name), which fails any other view test.
    static QStringList said;
    said.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { said << text; });
    EXPECT_FALSE(SymbolIcons::draw(p, "no.such.symbol", QRectF(0, 0, 20, 20), 16, Qt::white));
    qInstallMessageHandler(previous);
    EXPECT_EQ(said, QStringList{"no icon for the symbol \"no.such.symbol\""});
}

TEST(SymbolIconsTest, InkOffsetFindsTheDrawnPixels) {
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    img.setPixel(7, 1, qRgba(0, 0, 0, 255));
    img.setPixel(8, 2, qRgba(0, 0, 0, 255));
    // Ink box x 7...8, y 1...2: its centre (8, 2) against the image's (5, 5).
    EXPECT_EQ(SymbolIcons::inkOffset(img), QPointF(3, -3));
    img.fill(Qt::transparent);
    EXPECT_EQ(SymbolIcons::inkOffset(img), QPointF(0, 0));
}

TEST(SystemLookTest, Generations) {
    const struct {
        platform::OSVersion v;
        bool is26, is27, is272;
    } cases[] = {{{25, 9, 0}, false, false, false},
                 {{26, 2, 0}, true, false, false},
                 {{27, 1, 0}, true, true, false},
                 {{27, 2, 0}, true, true, true},
                 {{28, 0, 0}, true, true, true}};
    for (const auto& c : cases) {
        const SystemLook look{c.v};
        EXPECT_EQ(look.isMacOS26OrLater(), c.is26);
        EXPECT_EQ(look.isMacOS27OrLater(), c.is27);
        EXPECT_EQ(look.isMacOS27Point2OrLater(), c.is272);
    }
}

// A banner window over a model, built as the service builds it.
struct BannerViewTest : OsdFixture {
    OSDBannerModel model;
    std::vector<bool> hovers;
    int badgeClicks = 0;

    // `composited`: whether a compositing manager shows the window's transparency.
    std::unique_ptr<OSDBannerWindow> window(BannerLook look, bool reduced = false,
                                            bool dark = false, bool composited = true) {
        BannerWindowEvents events;
        events.hover = [this](bool h) {
            hovers.push_back(h);
            model.setHovering(h);
        };
        events.badgeClicked = [this] { ++badgeClicks; };
        return std::make_unique<OSDBannerWindow>(
            loop, BannerWindowSetup{model, look, reduced, dark, std::move(events)},
            &machine->windowList(), [composited] { return composited; });
    }
    void show(OSDImage image, double level, std::string title = "SIM-27U4K") {
        model.setTitle(std::move(title));
        model.setImage(image);
        model.setLevel(level);
    }
};

QColor pixel(const QImage& image, QPointF at) {
    return image.pixelColor(at.toPoint());
}

TEST_F(BannerViewTest, WindowTree) {
    auto w = window(kLook26);
    EXPECT_EQ(w->size(), QSize(352, 124));
    EXPECT_EQ(w->accessibleName(), "Banner");
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);
    EXPECT_TRUE(w->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents));
    w->setVisible(true);
    w->setAcceptsInput(true);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Where a display server takes it, the input region is the hover rectangle.
    EXPECT_EQ(OSDBannerView::hoverRect(kLook26).toAlignedRect(), QRect(27, 27, 298, 70));
    EXPECT_EQ(window(kLookSegmented)->size(), QSize(368, 126));
}

// Pixels outside the body are clear; inside, the plain scrim's alpha: with no backdrop to blur
// what lies behind, every look takes the reduced-transparency tone.
TEST_F(BannerViewTest, TransparentOutsideScrimInside) {
    show(OSDImage::brightness, 0.5);
    for (const auto& [look, reduced, alpha] :
         {std::tuple{kLook26, false, 0.753}, {kLook27, false, 0.753}, {kLook26, true, 0.753}}) {
        const auto img = window(look, reduced)->content();
        EXPECT_EQ(pixel(img, {5, 5}).alpha(), 0);
        EXPECT_EQ(pixel(img, {340, 118}).alpha(), 0);
        EXPECT_EQ(pixel(img, {15, 60}).alpha(), 0);
        // Inside the body, away from any drawing.
        EXPECT_NEAR(pixel(img, {200, 60}).alphaF(), alpha, 0.01);
    }
}

// Composited without a backdrop, the banner's white caption and symbols read over any desktop:
// over a white one and a black one, in every look, light and dark, for brightness and volume.
TEST_F(BannerViewTest, ReadsOverAWhiteAndABlackDesktop) {
    for (const auto look : {kLook26, kLook27, kLookSegmented})
        for (const bool reduced : {false, true})
            for (const bool dark : {false, true})
                for (const auto image : {OSDImage::brightness, OSDImage::volume}) {
                    show(image, 0.55);
                    auto w = window(look, reduced, dark);
                    const auto drawn = w->content();
                    for (const QColor desktop : {QColor(Qt::white), QColor(Qt::black)}) {
                        QImage picture(drawn.size(), QImage::Format_ARGB32_Premultiplied);
                        picture.fill(desktop);
                        QPainter(&picture).drawImage(0, 0, drawn);
                        const auto failures = lumaren::testing::contrastFailures(*w, picture);
                        for (const auto& failure : failures)
                            ADD_FAILURE()
                                << "segmented " << look.segmentedCapsule << ", 27 "
                                << look.macOS27Capsule << ", reduced " << reduced << ", dark "
                                << dark << ", over " << desktop.name().toStdString() << ": "
                                << failure.describe();
                        // The caption (labelled looks) and the symbols were read.
                        EXPECT_GE(lumaren::testing::drawnInk(*w).size(),
                                  look.segmentedCapsule ? 1u : 3u);
                    }
                }
}

TEST_F(BannerViewTest, GoldenBrightnessHalf) {
    show(OSDImage::brightness, 0.5);
    auto w = window(kLook26);
    EXPECT_TRUE(GoldenImage::matches(*w, "banner-brightness-50"));
}

TEST_F(BannerViewTest, GoldenMuted) {
    show(OSDImage::muted, 0.4);
    auto w = window(kLook26);
    EXPECT_TRUE(GoldenImage::matches(*w, "banner-muted"));
}

TEST_F(BannerViewTest, GoldenHoveredLightAndDark) {
    for (const bool dark : {false, true}) {
        show(OSDImage::brightness, 0.7);
        model.setHovering(true);
        auto w = window(kLook26, false, dark);
        w->setBadgeAlpha(1);
        EXPECT_TRUE(
            GoldenImage::matches(*w, dark ? "banner-hovered-dark" : "banner-hovered-light"));
    }
}

TEST_F(BannerViewTest, GoldenSegmentedVolume) {
    show(OSDImage::volume, 0.55);
    auto w = window(kLookSegmented);
    EXPECT_TRUE(GoldenImage::matches(*w, "banner-segmented-volume-55"));
}

TEST_F(BannerViewTest, GoldenReducedTransparency) {
    show(OSDImage::brightness, 0.5);
    auto w = window(kLook26, true);
    EXPECT_TRUE(GoldenImage::matches(*w, "banner-reduced"));
}

// Without a compositing manager the window's clear pixels would show black: the window is the
// body alone, opaque to its corners, whatever stands behind it where a compositor would be.
TEST_F(BannerViewTest, OpaqueWithoutACompositingManager) {
    show(OSDImage::brightness, 0.5);
    model.setHovering(true);
    for (const auto look : {kLook26, kLook27, kLookSegmented})
        for (const bool reduced : {false, true}) {
            auto w = window(look, reduced, false, false);
            w->setBadgeAlpha(1);
            w->setBacking({.backdrop = true, .badgeBackdrop = true, .glass = look.macOS27Capsule});
            const auto body = OSDBannerView::body(look);
            EXPECT_FALSE(w->testAttribute(Qt::WA_TranslucentBackground));
            EXPECT_EQ(w->size(), body.size().toSize());
            const auto img = w->content();
            ASSERT_EQ(img.size(), w->size());
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    ASSERT_EQ(img.pixelColor(x, y).alpha(), 255)
                        << x << "," << y << " segmented " << look.segmentedCapsule << " reduced "
                        << reduced;
        }
}

TEST_F(BannerViewTest, GoldenOpaqueLightAndDark) {
    for (const bool dark : {false, true}) {
        show(OSDImage::brightness, 0.7);
        model.setHovering(true);
        auto w = window(kLook26, false, dark, false);
        w->setBadgeAlpha(1);
        EXPECT_TRUE(GoldenImage::matches(*w, dark ? "banner-opaque-dark" : "banner-opaque-light"));
    }
    show(OSDImage::volume, 0.55);
    model.setHovering(false);
    EXPECT_TRUE(GoldenImage::matches(*window(kLookSegmented, false, false, false),
                                     "banner-opaque-segmented-volume-55"));
}

void send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    QMouseEvent e(type, at, w.mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Hover comes from the hover rectangle; a press on the track sets the level and slides; a drag
// that leaves with the button held keeps the hover until the button is let go outside.
TEST_F(BannerViewTest, HoverPressAndDrag) {
    show(OSDImage::brightness, 0.5);
    std::vector<double> slid;
    model.slide = [&](double v) { slid.push_back(v); };
    auto w = window(kLook26);
    w->setVisible(true);
    w->setAcceptsInput(true);
    send(*w, QEvent::MouseMove, {10, 10}, Qt::NoButton);
    EXPECT_TRUE(hovers.empty());
    send(*w, QEvent::MouseMove, {100, 60}, Qt::NoButton);
    EXPECT_EQ(hovers, (std::vector<bool>{true}));
    const auto track = OSDBannerView::sliderRect(kLook26);
    send(*w, QEvent::MouseButtonPress,
         {track.left() + OSDBannerView::kKnob / 2, track.center().y()}, Qt::LeftButton);
    EXPECT_EQ(model.level(), 0);
    send(*w, QEvent::MouseMove, {track.right() + 60, 5}, Qt::LeftButton);
    EXPECT_EQ(model.level(), 1);
    EXPECT_EQ(slid, (std::vector<double>{0, 1}));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.get(), &leave);
    EXPECT_EQ(hovers, (std::vector<bool>{true}));
    send(*w, QEvent::MouseButtonRelease, {track.right() + 60, 5}, Qt::NoButton);
    EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
}

TEST_F(BannerViewTest, BadgeTakesClicksOnlyWhenShownAndWithinItsRadius) {
    show(OSDImage::brightness, 0.5);
    model.setHovering(true);
    auto w = window(kLook26);
    w->setVisible(true);
    w->setAcceptsInput(true);
    const auto centre = OSDBannerView::badgeRect(kLook26).center();
    w->setBadgeAlpha(0.4);
    send(*w, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    EXPECT_EQ(badgeClicks, 0);
    w->setBadgeAlpha(1);
    send(*w, QEvent::MouseButtonPress, centre + QPointF(9.5, 0), Qt::LeftButton);
    EXPECT_EQ(badgeClicks, 0);
    send(*w, QEvent::MouseButtonPress, centre + QPointF(5, 5), Qt::LeftButton);
    EXPECT_EQ(badgeClicks, 1);
}

// The window lists itself with its frame and alpha, and its capture is its content.
TEST_F(BannerViewTest, ListedAndCaptured) {
    show(OSDImage::brightness, 0.5);
    auto w = window(kLook26);
    w->setFrame({{3100, 4}, {352, 124}});
    w->setAlpha(1);
    w->setVisible(true);
    const auto listed = machine->windowList().onScreenWindows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].number, w->windowNumber());
    EXPECT_EQ(listed[0].bounds, (platform::Rect{{3100, 4}, {352, 124}}));
    EXPECT_EQ(listed[0].alpha, 1);
    platform::WindowImage image;
    ASSERT_TRUE(machine->windowList().captureWindow(w->windowNumber(), image));
    const auto png = QImage::fromData(image.png.data(), int(image.png.size()), "PNG");
    EXPECT_TRUE(GoldenImage::matches(png, "banner-brightness-50"));
    w->close();
    EXPECT_TRUE(machine->windowList().onScreenWindows().empty());
}

// An opaque window stands at the body within the banner's frame, is listed there, and takes
// the pointer at the body's places: the hover, the track and the badge.
TEST_F(BannerViewTest, OpaqueWindowStandsAtTheBody) {
    show(OSDImage::brightness, 0.5);
    std::vector<double> slid;
    model.slide = [&](double v) { slid.push_back(v); };
    auto w = window(kLook26, false, false, false);
    w->setFrame({{3100, 4}, {352, 124}});
    w->setAlpha(1);
    w->setVisible(true);
    w->setAcceptsInput(true);
    EXPECT_EQ(w->pos(), QPoint(3130, 34));
    const auto listed = machine->windowList().onScreenWindows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bounds, (platform::Rect{{3130, 34}, {292, 64}}));
    platform::WindowImage image;
    ASSERT_TRUE(machine->windowList().captureWindow(w->windowNumber(), image));
    EXPECT_EQ(QImage::fromData(image.png.data(), int(image.png.size()), "PNG").size(),
              QSize(292, 64));

    const QPointF origin = OSDBannerView::body(kLook26).topLeft();
    send(*w, QEvent::MouseMove, {1, 1}, Qt::NoButton);
    EXPECT_EQ(hovers, (std::vector<bool>{true}));
    const auto track = OSDBannerView::sliderRect(kLook26).translated(-origin);
    send(*w, QEvent::MouseButtonPress,
         {track.left() + OSDBannerView::kKnob / 2, track.center().y()}, Qt::LeftButton);
    send(*w, QEvent::MouseButtonRelease,
         {track.left() + OSDBannerView::kKnob / 2, track.center().y()}, Qt::NoButton);
    EXPECT_EQ(slid, (std::vector<double>{0}));
    w->setBadgeAlpha(1);
    const auto badge = OSDBannerView::badgeRect(kLook26, true).translated(-origin);
    EXPECT_TRUE(QRectF(w->rect()).contains(badge));
    send(*w, QEvent::MouseButtonPress, badge.center(), Qt::LeftButton);
    EXPECT_EQ(badgeClicks, 1);
}

// The segmented bar moves to an animated level along an ease-in-out curve and stops there; a
// level set plainly meanwhile is drawn at once.
TEST_F(BannerViewTest, SegmentedBarMovesToItsLevel) {
    show(OSDImage::volume, 0.2);
    auto w = window(kLookSegmented);
    EXPECT_EQ(w->barLevel(), 0.2);
    model.animateLevel(0.6, 0.13);
    EXPECT_DOUBLE_EQ(w->barLevel(), 0.2);
    loop.advance(0.065);
    EXPECT_NEAR(w->barLevel(), 0.4, 1e-6);
    // As last drawn, at most a frame earlier.
    EXPECT_GT(*w->options().barLevel, 0.2);
    EXPECT_LE(*w->options().barLevel, 0.4 + 1e-6);
    loop.advance(0.07);
    EXPECT_EQ(w->barLevel(), 0.6);
    EXPECT_EQ(loop.pendingCount(), 0u);
    model.animateLevel(0.9, 0.13);
    loop.advance(0.05);
    model.setLevel(0.1);
    EXPECT_EQ(w->barLevel(), 0.1);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// Where backdrops stand in, the window draws no scrim of its own, and the badge disc is clear
// over its own backdrop; with the glass the content and rims follow the glass's opacities.
TEST_F(BannerViewTest, BackdropsReplaceTheScrim) {
    show(OSDImage::brightness, 0.5);
    auto w = window(kLook26);
    const QPoint inside(200, 60);
    EXPECT_GT(w->content().pixelColor(inside).alpha(), 0);
    w->setBacking({.backdrop = true, .badgeBackdrop = false, .glass = false});
    EXPECT_EQ(w->content().pixelColor(inside).alpha(), 0);
    w->setBadgeAlpha(1);
    const auto disc = OSDBannerView::badgeRect(kLook26).center().toPoint() + QPoint(4, -4);
    EXPECT_GT(w->content().pixelColor(disc).alpha(), 100);
    w->setBacking({.backdrop = true, .badgeBackdrop = true, .glass = false});
    EXPECT_LT(w->content().pixelColor(disc).alpha(), 100);

    auto glass = window(kLook27);
    glass->setBacking({.backdrop = false, .badgeBackdrop = false, .glass = true});
    const auto full = glass->content();
    glass->setGlassFrame({.body = {{30 + 19, 30}, {292 - 38, 64 - 8}},
                          .contentScale = (292.0 - 38) / 292,
                          .contentOpacity = 0,
                          .rimOpacity = 0});
    const auto closed = glass->content();
    // Nothing of the banner shows before the glass opens.
    for (int y = 0; y < closed.height(); ++y)
        for (int x = 0; x < closed.width(); ++x)
            ASSERT_EQ(closed.pixelColor(x, y).alpha(), 0) << x << "," << y;
    EXPECT_NE(full, closed);
}

// The service, with real windows: the one a person sees in the default world.
TEST_F(BannerViewTest, ServiceShowsAWindowAtItsFrame) {
    auto& service = makeBanner(kLook26, OSDBannerWindow::factory(loop, &machine->windowList()));
    service.show(50, OSDImage::brightness, k4K);
    loop.advance(0.6);
    const auto listed = machine->windowList().onScreenWindows();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bounds, (platform::Rect{{3100, 4}, {352, 124}}));
    EXPECT_EQ(listed[0].alpha, 1);
    loop.advance(2);
    EXPECT_TRUE(machine->windowList().onScreenWindows().empty());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// The pointer a person rests on the banner (`lumaren-sim mouse move`) keeps it up with its
// close badge for as long as it rests there, nothing left to run meanwhile; once it has gone
// off the banner, the banner hides after its hold.
TEST_F(BannerViewTest, APointerRestingOnTheBannerKeepsItUpUntilItLeaves) {
    auto& service = makeBanner(kLook26, OSDBannerWindow::factory(loop, &machine->windowList()));
    const auto pointer = [&](int x, int y) {
        const auto moved = machine->run({"mouse", "move", std::to_string(x), std::to_string(y)});
        EXPECT_EQ(moved.status, 0) << moved.error;
        lumaren::testing::settle(loop);
    };
    const auto captured = [&]() -> QImage {
        const auto listed = machine->windowList().onScreenWindows();
        platform::WindowImage image;
        if (listed.size() != 1 || listed[0].alpha != 1 ||
            !machine->windowList().captureWindow(listed[0].number, image))
            return {};
        return QImage::fromData(image.png.data(), int(image.png.size()), "PNG");
    };
    pointer(2000, 500);
    service.show(70, OSDImage::brightness, k4K);
    loop.advance(0.6);
    const QImage shown = captured();
    ASSERT_FALSE(shown.isNull());
    // Onto the body, at {3100, 4} + {30, 30} in the banner's frame: the badge fades in.
    pointer(3250, 60);
    loop.advance(5);
    const QImage rested = captured();
    ASSERT_FALSE(rested.isNull()) << "the banner hid under a resting pointer";
    EXPECT_TRUE(GoldenImage::matches(rested, "banner-hovered-light"));
    const QPoint badge = OSDBannerView::badgeRect(kLook26).center().toPoint();
    EXPECT_NE(rested.pixelColor(badge), shown.pixelColor(badge));
    EXPECT_EQ(loop.pendingCount(), 0u) << "a resting pointer leaves nothing to run";
    // Off it, still on the 4K.
    pointer(3250, 400);
    loop.advance(1.0 + 0.54 + 0.1);
    EXPECT_TRUE(machine->windowList().onScreenWindows().empty());
    loop.advance(2);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
}  // namespace lumaren

namespace lumaren {
namespace {

using namespace osdtest;

struct BannerAppearanceTest : OsdFixture {};

// Dark appearance re-tones a banner's badge in place: the same window draws the dark tone.
TEST_F(BannerAppearanceTest, AppearanceChangeRetonesTheBadge) {
    std::vector<OSDBannerWindow*> windows;
    auto& service =
        makeBanner(kLook26, [&](BannerWindowSetup setup) -> std::unique_ptr<BannerWindow> {
            auto w =
                std::make_unique<OSDBannerWindow>(loop, std::move(setup), &machine->windowList());
            windows.push_back(w.get());
            return w;
        });
    service.show(50, OSDImage::brightness, k4K);
    ASSERT_EQ(windows.size(), 1u);
    windows[0]->setBadgeAlpha(1);
    const auto badge = OSDBannerView::badgeRect(kLook26).toAlignedRect();
    const auto light = windows[0]->content().copy(badge);
    machine->screenEffects().setDarkLegacy(true);
    service.appearanceChanged();
    EXPECT_EQ(windows.size(), 1u);
    const auto dark = windows[0]->content().copy(badge);
    // The glyph, the border and the flat disc change tone: the dark look's light glyph sits on a
    // dark disc, where a light one would hide it.
    EXPECT_NE(light, dark);
    EXPECT_LT(dark.pixelColor(9, 9 + 6).lightness(), light.pixelColor(9, 9 + 6).lightness());
}

}  // namespace
}  // namespace lumaren
