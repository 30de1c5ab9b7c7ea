// The arrangement editor in the real app, on a world whose main display is tall enough for the
// panel to show it, in each of its three places: the panel (Tools, then Arrange Displays), the
// settings window's Arrangement page, and the sheet its Displays page opens with "Arrange…". The
// 1080's thumbnail is dragged past the 4K's right edge with the simulated machine's mouse. While
// the button is down the identifier overlay frames the 1080's screen; on release the world holds
// the snapped origin the editor computes, nothing else moved, the app lives on and the editor
// shows the new arrangement, from the first rest after the drop on. A window server that fails
// the change leaves the world as it was. On a real X server without a compositing manager the
// frame hides nothing of the screen it marks.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <cmath>
#include <functional>
#include <tuple>

#include "EndToEnd/WindowCapture.hpp"
#include "EndToEnd/Xvfb.hpp"
#include "LumarenApp/views/modes/ArrangementSnap.hpp"
#include "LumarenApp/views/modes/ArrangementViewModel.hpp"
#include "LumarenApp/views/modes/DisplayIdentifierOverlay.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Layout.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren::testing::e2e {
namespace {

using platform::Rect;

const char* const kFailure = "Failed to arrange displays. Please try again.";

// Each display's place and size in global space, as the machine lays out its world.
std::map<std::string, Rect> worldBounds() {
    std::map<std::string, Rect> out;
    const auto shown = nlohmann::json::parse(sim({"show"}), nullptr, false);
    if (!shown.is_object()) return out;
    for (const auto& d : lumaren::sim::computeLayout(lumaren::sim::worldFromJson(shown)).displays)
        out[d.key] = d.bounds;
    return out;
}

std::string displayName(const std::string& key) {
    const auto shown = nlohmann::json::parse(sim({"show"}), nullptr, false);
    if (shown.is_object())
        for (const auto& d : lumaren::sim::worldFromJson(shown).displays)
            if (d.key == key) return d.identity.name;
    return {};
}

// The world the next app starts on: the default world with the built-in at its native
// 3024 × 1964, so the panel has the height to show the editor and its failure line below the open
// Tools section (it opens below the fold at the default world's height cap); the 4K moves right
// with it.
void useTallWorld() {
    auto world = lumaren::sim::defaultWorld();
    for (auto& d : world.displays) {
        if (d.key == "int")
            for (const auto& m : d.modes)
                if (m.width == 3024 && m.height == 1964 && m.density == 1.0f)
                    d.config.permanent.mode = m.id;
        if (d.key == "ext4k") d.config.permanent.origin = lumaren::sim::Origin{3024, 0};
    }
    fs::create_directories(worldFile().parent_path());
    lumaren::testing::writeFile(worldFile(), lumaren::sim::worldToJson(world).dump());
}

struct Arrangement : ::testing::Test {
    std::unique_ptr<App> app;
    std::string name1080, name4k;

    void SetUp() override {
        useTallWorld();
        app = std::make_unique<App>();
        ASSERT_TRUE(app->answering()) << app->log();
        ASSERT_TRUE(settle("panel")) << app->log();
        name1080 = displayName("ext1080");
        name4k = displayName("ext4k");
        ASSERT_FALSE(name1080.empty() || name4k.empty()) << sim({"show"});
    }

    // The panel opened, then Tools and Arrange Displays under it.
    void openEditor() {
        ASSERT_TRUE(openPanel(*app)) << app->log();
        for (const std::string row : {"Tools, collapsed", "Arrange Displays, collapsed"})
            ASSERT_TRUE(pressNamed(*app, row)) << row << "\n"
                                               << sim({"elements", "panel"}) << app->log();
        // The thumbnails come once the desktop pictures are decoded.
        ASSERT_TRUE(settle("panel", {"element", name1080, "element", name4k}))
            << sim({"elements", "panel"}) << app->log();
    }

    // The editor in `window`, opened, with both external monitors' thumbnails listed.
    void openEditorIn(const std::string& window) {
        if (window == "panel") return openEditor();
        if (window == "settings") {
            ASSERT_NO_FATAL_FAILURE(openSettingsPage(*app, "Arrangement"));
        } else {
            ASSERT_NO_FATAL_FAILURE(openSettingsPage(*app, "Displays"));
            ASSERT_TRUE(pressNamed(*app, "Arrange\u2026", "settings"))
                << sim({"elements", "settings"}) << app->log();
        }
        ASSERT_TRUE(settle(window, {"shown", "element", name1080, "element", name4k}))
            << sim({"windows"}) << sim({"elements", window}) << app->log();
    }

    struct Drag {
        Rect moved;    // the 1080 where the pointer left it, before the snap
        double scale;  // canvas points per display point
    };

    // Presses the 1080's thumbnail in the editor of `window`, moves it in steps to `by` display
    // points off its place (the overlay is listed while the button is down), and lets go.
    // `released` runs as soon as the button is up (what shows only for a while is seen there).
    // `releasing` runs just before the button comes up, `released` just after.
    Drag dragThe1080(platform::Point by, const std::function<void()>& released = {},
                     const std::function<void()>& releasing = {},
                     const std::string& window = "panel") {
        const auto bounds = worldBounds();
        const auto thumb = element(window, name1080);
        const auto other = element(window, name4k);
        EXPECT_TRUE(thumb && other) << sim({"elements", window});
        if (!thumb || !other) return {};
        // The thumbnails keep the displays' proportions: the span from the 1080's left edge
        // to the 4K's right edge gives the canvas scale.
        const Rect& b1080 = bounds.at("ext1080");
        const Rect& b4k = bounds.at("ext4k");
        const double scale = (other->x + other->width - thumb->x) / (b4k.maxX() - b1080.minX());
        const int x0 = static_cast<int>(thumb->midX()), y0 = static_cast<int>(thumb->midY());
        const int dx = static_cast<int>(std::lround(by.x * scale));
        const int dy = static_cast<int>(std::lround(by.y * scale));

        sim({"mouse", "down", std::to_string(x0), std::to_string(y0)});
        EXPECT_TRUE(settle("overlay", {"shown"})) << sim({"windows"}) << app->log();
        for (int step = 1; step <= 4; ++step)
            sim({"mouse", "move", std::to_string(x0 + dx * step / 4),
                 std::to_string(y0 + dy * step / 4)});
        // Still held: the overlay stays up through the drag.
        EXPECT_TRUE(settle("overlay", {"shown"})) << sim({"windows"});
        if (releasing) releasing();
        sim({"mouse", "up", std::to_string(x0 + dx), std::to_string(y0 + dy)});
        if (released) released();
        EXPECT_TRUE(settle("overlay", {"hidden"})) << sim({"windows"});
        Rect moved = b1080;
        moved.origin.x += dx / scale;
        moved.origin.y += dy / scale;
        return {moved, scale};
    }
};

// Where the editor is: the window it is drawn in.
struct ArrangementIn : Arrangement, ::testing::WithParamInterface<const char*> {};

TEST_P(ArrangementIn, DraggingThe1080PastThe4KSnapsItThereAndNothingElseMoves) {
    const std::string window = GetParam();
    const auto before = worldBounds();
    ASSERT_EQ(before.size(), 3u) << sim({"show"});
    ASSERT_NO_FATAL_FAILURE(openEditorIn(window));
    const QImage atRest = steadyCapture(window, "arrange-rest");

    // 57 points past the 4K's right edge and 53 below its top: within the edge snap of both.
    // A tool that waits for the app right after the drop and takes its picture then sees the
    // drop carried out: the window server's change and the repaint after it are work the app
    // still owed.
    const auto since = lastEventSeq();
    QImage dropped;
    const auto drag = dragThe1080(
        {before.at("ext4k").maxX() - before.at("ext1080").minX() + 57, 53},
        [&] {
            if (settle(window)) dropped = captureWindow(window, "arrange-dropped");
        },
        {}, window);
    ASSERT_GT(drag.scale, 0);

    // What the editor makes of that drop: abutted to the 4K's right edge, tops aligned.
    const auto placement = placeDrag(drag.moved, {before.at("int"), before.at("ext4k")},
                                     ArrangementViewModel::kEdgeSnap / drag.scale,
                                     ArrangementViewModel::kCenterSnap / drag.scale);
    ASSERT_FALSE(placement.overlaps);
    const platform::Point snapped{std::round(placement.result.rect.minX()),
                                  std::round(placement.result.rect.minY())};
    EXPECT_EQ(snapped, (platform::Point{before.at("ext4k").maxX(), before.at("ext4k").minY()}));

    // The window server takes the change and the app lives on to see it: once it has, the
    // thumbnails follow it, three in a row, the 1080 on the right.
    ASSERT_TRUE(waitEvent("ws.transaction", {"result=ok"}, since).is_object()) << app->log();
    const auto moved = settle(window, {"element", name1080, "element", name4k});
    ASSERT_TRUE(moved && moved->elements.size() == 2) << sim({"elements", window}) << app->log();
    EXPECT_FALSE(app->exited()) << app->log();
    const auto& t1080 = moved->elements[0];
    const auto& t4k = moved->elements[1];
    EXPECT_GE(t1080.x, t4k.x + t4k.width - 1) << sim({"elements", window});
    // Only the dragged display moved.
    const auto after = worldBounds();
    EXPECT_EQ(after.at("ext1080").origin, snapped) << sim({"show"}) << app->log();
    EXPECT_EQ(after.at("ext1080").size, before.at("ext1080").size);
    EXPECT_EQ(after.at("int"), before.at("int"));
    EXPECT_EQ(after.at("ext4k"), before.at("ext4k"));
    for (const auto& [a, ra] : after)
        for (const auto& [b, rb] : after)
            if (a < b) {
                EXPECT_FALSE(rectsOverlap(ra, rb)) << a << " and " << b;
            }

    const QImage arranged = steadyCapture(window, "arrange-after");
    EXPECT_NE(arranged, atRest);
    EXPECT_EQ(dropped, arranged) << "the picture taken at the first rest after the drop";
    EXPECT_FALSE(element(window, kFailure).has_value());
    if (window == "panel") {
        EXPECT_TRUE(GoldenImage::matches(arranged, "panel-live-arranged"));
        closePanel();
    }
    EXPECT_EQ(app->stop(SIGTERM), 128 + SIGTERM) << app->log();
}

// The panel's Tools section, the settings window's Arrangement page, and the Displays page's
// "Arrange…" sheet.
INSTANTIATE_TEST_SUITE_P(Editors, ArrangementIn, ::testing::Values("panel", "settings", "sheet"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Arrangement, AFailedChangeLeavesTheWorldAsItWasAndSaysSo) {
    const auto before = worldBounds();
    ASSERT_EQ(before.size(), 3u) << sim({"show"});
    ASSERT_NO_FATAL_FAILURE(openEditor());
    sim({"fault", "set", "ws.config.complete=fail"});

    // The failure line shows under the canvas for 3 s, and nothing moved. The wait for it
    // starts before the drop, so a starved test sees it however briefly it shows.
    bool failureShown = false;
    std::optional<SettleInBackground> failure;
    dragThe1080(
        {before.at("ext4k").maxX() - before.at("ext1080").minX() + 57, 53},
        [&] { failureShown = failure && failure->finish().has_value(); },
        [&] {
            failure.emplace("panel", std::vector<std::string>{"element", kFailure});
            EXPECT_TRUE(failure->waiting()) << app->log();
        });
    EXPECT_TRUE(failureShown) << sim({"elements", "panel"}) << app->log();
    EXPECT_EQ(worldBounds(), before) << sim({"show"});
    closePanel();
    EXPECT_EQ(app->stop(SIGTERM), 128 + SIGTERM) << app->log();
}

// Xvfb runs no compositing manager, where a clear pixel of a window shows black: the frame is
// its border alone. While the 4K's thumbnail is held in the panel's editor, what the X server
// shows inside the 4K's screen (it lies on the server's screen at its place in global space) is
// what it showed before the press, but for the panel, which the press redraws. The desktop is
// painted a colour of its own first: Xvfb's is black.
TEST(ArrangementEndToEnd, TheFrameHidesNothingWithoutACompositingManager) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    useTallWorld();
    // Room for the built-in and the 4K right of it.
    Xvfb server(5120, 2048);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    ASSERT_TRUE(server.paintDesktop(0x3A6EA5));
    App app(server.appEnvironment());
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();
    for (const std::string row : {"Tools, collapsed", "Arrange Displays, collapsed"})
        ASSERT_TRUE(pressNamed(app, row)) << row << "\n" << sim({"elements", "panel"}) << app.log();
    const std::string name4k = displayName("ext4k");
    ASSERT_TRUE(settle("panel", {"element", name4k})) << sim({"elements", "panel"}) << app.log();
    const auto thumb = element("panel", name4k);
    ASSERT_TRUE(thumb) << sim({"elements", "panel"});
    const Rect screen = worldBounds().at("ext4k");
    const int left = int(screen.minX()), top = int(screen.minY());
    const int width = int(screen.size.width), height = int(screen.size.height);
    std::optional<Xvfb::Window> panel;
    for (const auto& w : server.windowsNamed("Lumaren panel"))
        if (w.viewable) panel = w;
    ASSERT_TRUE(panel) << app.log();
    const QImage before = server.grab(left, top, width, height);
    ASSERT_FALSE(before.isNull());

    XWatch watch(server.display());
    ASSERT_TRUE(watch.watching());
    const int x = int(thumb->midX()), y = int(thumb->midY());
    sim({"mouse", "down", std::to_string(x), std::to_string(y)});
    ASSERT_TRUE(settle("overlay", {"shown"})) << sim({"windows"}) << app.log();
    std::optional<Xvfb::Window> overlay;
    for (const auto& w : server.windowsNamed("Lumaren overlay"))
        if (w.viewable) overlay = w;
    ASSERT_TRUE(overlay) << app.log();
    EXPECT_EQ(std::tie(overlay->x, overlay->y, overlay->width, overlay->height),
              std::tie(left, top, width, height));
    // The map's reports went out to the app with this one; once it has come to rest after them
    // it has drawn the frame.
    const auto id = static_cast<std::uint32_t>(std::stoul(overlay->id, nullptr, 16));
    ASSERT_TRUE(watch.changesUntil(
        [&](const XWatch::Change& c) { return c.window == id && c.kind == XWatch::Change::mapped; },
        30));
    ASSERT_TRUE(settle("overlay", {"shown"})) << app.log();
    const QImage during = server.grab(left, top, width, height);
    sim({"mouse", "up", std::to_string(x), std::to_string(y)});
    EXPECT_TRUE(settle("overlay", {"hidden"})) << sim({"windows"});

    // Inside the border and its rounded corners, and outside the panel.
    ASSERT_EQ(during.size(), before.size());
    const int inset =
        int(DisplayIdentifierOverlay::kBorderWidth + DisplayIdentifierOverlay::kCornerRadius);
    const QRect panelRect(panel->x - left, panel->y - top, panel->width, panel->height);
    int changed = 0;
    std::string first;
    for (int py = inset; py < height - inset; ++py)
        for (int px = inset; px < width - inset; ++px) {
            if (panelRect.contains(px, py) || during.pixel(px, py) == before.pixel(px, py))
                continue;
            if (changed++ == 0)
                first = std::to_string(px) + "," + std::to_string(py) + ": " +
                        QColor(during.pixel(px, py)).name().toStdString() + " where " +
                        QColor(before.pixel(px, py)).name().toStdString() + " was";
        }
    EXPECT_EQ(changed, 0) << "pixels inside the frame changed, first at " << first;
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
