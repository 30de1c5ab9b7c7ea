// The app's looks as a person sees them, on the composition root with its real views on the
// simulated machine: the panel (sections closed, one display open, the tools open) and the
// settings window's General, Displays, Brightness, Extra Brightness and Arrangement pages as
// goldens in the light and the dark look; the toolkit's palette and the tray's icons following the
// system's appearance.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "GoldenImage.hpp"
#include "PanelBlockContent.hpp"
#include "RootTestSupport.hpp"
#include "StatusItemTray.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;

struct LiveLook : roottest::RootFixture {
    void open(bool dark) {
        auto world = sim::defaultWorld();
        world.effects.dark = dark;
        root = roottest::openRoot(loop, world, "look.json");
        ASSERT_TRUE(root);
        root->appDelegate().startDisplayServices();
        advance(5);
    }
    void TearDown() override {
        if (root && root->panelController()) root->panelController()->closePanel(false);
        settle();
        RootFixture::TearDown();
    }
    void settle() {
        loop.runUntilIdle();
        // A row that grew asks its parent for room, which asks its own parent in turn: one
        // posted layout request per level, each sent on the next pass (a pass leaves what it
        // posted itself for the next one). Enough passes for the deepest page.
        for (int pass = 0; pass < 16; ++pass) QCoreApplication::sendPostedEvents();
        loop.runUntilIdle();
    }
    void advance(double seconds) {
        loop.advance(seconds);
        settle();
    }
    void setDark(bool on) {
        machine().run({"effects", "dark", on ? "on" : "off"});
        advance(0.5);
    }
    PanelController& panel() { return *root->panelController(); }
    PanelSectionState& sections() { return root->panelContent()->state(); }
    QImage panelPicture() {
        settle();
        panel().canvas().snapToTargets();
        advance(1);
        return panel().panel()->contentView()->grab().toImage();
    }
    QImage settingsPicture(const std::string& page) {
        root->settingsWindow().show(page);
        advance(1);
        // What the page's rows started as they came on screen (the monitors' inputs) lands.
        advance(1);
        return root->settingsWindow().window()->grab().toImage();
    }
    static std::string suffix(bool dark) { return dark ? "-dark" : "-light"; }
};

TEST_F(LiveLook, GoldensOfThePanelAndTheSettingsPagesInBothLooks) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(dark);
        ASSERT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, dark);
        ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-closed" + suffix(dark)));
        const auto first = panel().visibleDisplays().front()->displayID;
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{first};
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-display" + suffix(dark)));
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{};
        sections().showTools = true;
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-tools" + suffix(dark)));
        panel().closePanel(false);
        for (const char* page : {"general", "displays", "brightness", "xdr", "arrangement"})
            EXPECT_TRUE(GoldenImage::matches(settingsPicture(page),
                                             std::string("live-settings-") + page + suffix(dark)))
                << page;
        TearDown();
    }
}

// The toolkit's palette, the panel's blocks and the open settings window take a switch as it
// happens, and the palette goes back to the application's own with the root.
TEST_F(LiveLook, TheToolkitsPaletteFollowsTheAppearanceAndGoesBackWithTheRoot) {
    const QPalette before = QApplication::palette();
    open(false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
    // Dimmed text reads on the light window too.
    EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText), QColor(0, 0, 0, 153));
    setDark(true);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 200);
    setDark(false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
    setDark(true);
    TearDown();
    EXPECT_EQ(QApplication::palette(), before);
}

// The system's appearance read hangs (a window server that does not answer): a switch to dark
// leaves the main loop turning, virtual time moving only as far as it is asked to, and the
// look as it was; once the read answers, the palette takes it.
TEST_F(LiveLook, AHungAppearanceReadHoldsNothingOnTheMainLoop) {
    open(false);
    ASSERT_TRUE(root->machine()->setFault("fx.appearance.get=hang"));
    const double start = loop.clock().monotonic();
    setDark(true);
    EXPECT_NEAR(loop.clock().monotonic() - start, 0.5, 1e-9);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    root->machine()->clearFault("fx.appearance.get");
    advance(0.1);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
}

// The tray's icons are drawn for the system's look: dark on a light menu bar, light on a dark
// one, redrawn when it changes.
TEST_F(LiveLook, TheTraysIconsFollowTheAppearance) {
    open(false);
    auto* tray = dynamic_cast<StatusItemTray*>(root->statusItems());
    ASSERT_NE(tray, nullptr);
    auto* controller = root->statusItemController();
    ASSERT_NE(controller, nullptr);
    // The display icon and the keep-awake cup.
    root->settings().showKeepAwakeInMenuBar = true;
    advance(0.5);
    ASSERT_NE(controller->keepAwakeItem(), nullptr);
    const std::vector<platform::StatusItemID> items{controller->statusItem(),
                                                    controller->keepAwakeItem()->item()};
    // The strongest ink of an icon: its colour's lightness.
    const auto inkLightness = [&tray](platform::StatusItemID item) {
        const QImage icon = tray->icon(item).convertToFormat(QImage::Format_ARGB32);
        int best = -1, lightness = -1;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = QColor::fromRgba(icon.pixel(x, y));
                if (c.alpha() > best && c.red() == c.green() && c.green() == c.blue()) {
                    best = c.alpha();
                    lightness = c.lightness();
                }
            }
        return lightness;
    };
    for (const bool dark : {false, true, false}) {
        setDark(dark);
        for (const auto item : items)
            EXPECT_EQ(inkLightness(item), dark ? 255 : 0)
                << (item == items[0] ? "display icon" : "cup") << (dark ? ", dark" : ", light");
    }
}

}  // namespace
}  // namespace lumaren
