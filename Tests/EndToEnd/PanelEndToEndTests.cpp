// The panel a person opens: the app on a world, a click on its menu-bar item, the panel in the
// window list under the item and its capture; a second click closes it, a click on another
// display's twin opens it there.
#include <gtest/gtest.h>

#include <QImage>
#include <sstream>

#include "AppProcess.hpp"
#include "GoldenImage.hpp"
#include "Paths.hpp"
#include "Xvfb.hpp"

namespace lumaren::testing::e2e {
namespace {

std::string sim(const std::vector<std::string>& words) {
    const auto done = run(LUMAREN_SIM_PATH, words, appEnvironment());
    EXPECT_EQ(done.code, 0) << done.err;
    return done.out;
}

struct PanelLine {
    double x = 0, y = 0, width = 0, height = 0, alpha = 0;
};

// The panel's line of `lumaren-sim windows` (number layer x y width height alpha owner title).
std::optional<PanelLine> panelLine() {
    std::istringstream in(sim({"windows"}));
    for (std::string line; std::getline(in, line);) {
        if (line.find("Lumaren panel") == std::string::npos) continue;
        std::istringstream fields(line);
        std::uint32_t number;
        int layer;
        PanelLine p;
        fields >> number >> layer >> p.x >> p.y >> p.width >> p.height >> p.alpha;
        return p;
    }
    return std::nullopt;
}

bool panelShown() {
    const auto p = panelLine();
    return p && p->alpha > 0.99;
}

bool panelHidden() {
    const auto p = panelLine();
    return !p || p->alpha == 0;
}

TEST(PanelEndToEnd, TheItemOpensThePanelUnderItAndClosesIt) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // The item is on the menu bar once the start has run.
    ASSERT_TRUE(eventually([] { return sim({"show"}).find("statusItems") != std::string::npos &&
                                       panelLine().has_value(); },
                           30))
        << sim({"windows"}) << app.log();
    EXPECT_TRUE(panelHidden());

    sim({"click-item", "1"});
    ASSERT_TRUE(eventually(panelShown, 30)) << sim({"windows"}) << app.log();
    const auto shown = *panelLine();
    EXPECT_EQ(shown.width, 388);
    // Hung from the built-in's menu bar (global space, y down): just under its top edge.
    EXPECT_LT(shown.y, 60);
    EXPECT_LT(shown.x + shown.width, 1512);

    const auto file = sandbox() / "tmp" / "panel.png";
    sim({"capture", "panel", file.string()});
    const QImage captured(QString::fromStdString(file.string()));
    ASSERT_FALSE(captured.isNull());
    EXPECT_EQ(captured.width(), 388);
    EXPECT_TRUE(GoldenImage::matches(captured, "panel-live-empty"));

    // A second click on the same item closes it.
    sim({"click-item", "1"});
    EXPECT_TRUE(eventually(panelHidden, 30)) << sim({"windows"});

    // A click on the 4K's twin opens it on the 4K.
    sim({"click-item", "2"});
    ASSERT_TRUE(eventually(panelShown, 30)) << sim({"windows"}) << app.log();
    EXPECT_GT(panelLine()->x, 1512);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// With a display server the panel is a real X11 window: a click on the item maps it, 388 wide.
TEST(PanelEndToEnd, RealX11WindowUnderXvfb) {
    if (!Xvfb::available()) GTEST_SKIP() << "Xvfb or xwininfo is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not come up";
    App app(server.appEnvironment());
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(eventually([] { return panelLine().has_value(); }, 30)) << app.log();
    sim({"click-item", "1"});
    const auto mapped = [&] {
        for (const auto& w : server.windowsNamed("Lumaren panel"))
            if (w.viewable && w.width == 388) return true;
        return false;
    };
    EXPECT_TRUE(eventually(mapped, 30)) << app.log();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
