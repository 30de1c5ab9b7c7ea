// Every menu the app makes shows each entry's text whole: the cup's from the menu bar with its
// header's time, the cup's with a longer time, a preset row's and a display header's, each opened
// through the machine's mouse where a person opens it and read where the machine lists it, in the
// light and the dark look, on this process's screen and again at scale 2.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <cstdlib>
#include <optional>
#include <vector>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/shell/StatusItemTray.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

// The Fusion style the view tests draw with sets a header's text 5 px in from each side of its
// row; an entry's text starts past the column of marks and symbols.
constexpr int kTextInset = 5;

// Each entry's text fits the row the menu draws it in, in the font it draws it with, and the
// menu is as wide as its widest text with the insets and its frame on both sides; the machine
// lists the menu's window at the size drawn, and each entry in it as wide as its row.
void expectEveryTextWhole(QMenu& menu, const roottest::ListedWindow& listed) {
    ASSERT_TRUE(menu.isVisible());
    EXPECT_EQ(listed.bounds.size.width, menu.width()) << "the menu's window as listed";
    EXPECT_EQ(listed.bounds.size.height, menu.height()) << "the menu's window as listed";
    const int frame = menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu) +
                      menu.style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu);
    int widest = 0;
    for (auto* action : menu.actions()) {
        if (action->text().isEmpty() || !action->isVisible()) continue;
        const int text =
            QFontMetrics(action->font().resolve(menu.font())).horizontalAdvance(action->text());
        widest = std::max(widest, text);
        EXPECT_GE(menu.actionGeometry(action).width(), text + 2 * kTextInset)
            << "\"" << action->text().toStdString() << "\" is cut";
        const auto* entry = listed.element(action->text().toStdString());
        if (action->isSeparator() && !entry) continue;  // a header the toolkit draws as a section
        ASSERT_TRUE(entry) << "\"" << action->text().toStdString() << "\" is not listed";
        EXPECT_GE(entry->frame.size.width, text + 2 * kTextInset)
            << "\"" << action->text().toStdString() << "\" is listed cut";
    }
    EXPECT_GE(menu.width(), widest + 2 * (kTextInset + frame))
        << "a menu " << menu.width() << " wide";
}

// The menu shown now, none when none is.
QMenu* shownMenu() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

struct Menus : roottest::RootFixture {
    std::optional<QtKeepAwakeMenu> presenter;

    void open(bool dark) {
        auto world = sim::defaultWorld();
        world.effects.dark = dark;
        root = roottest::openRoot(loop, world, "menus.json");
        ASSERT_TRUE(root);
        root->appDelegate().startDisplayServices();
        root->settings().showKeepAwakeInMenuBar = true;
        root->registerPanelViews();
        advance(3);
    }
    void close() {
        if (auto* menu = shownMenu()) menu->close();
        advance(0.5);  // the menu's deferred delete with it
        presenter.reset();
    }
    void TearDown() override {
        close();
        if (root && root->panelController()) root->panelController()->closePanel(false);
        settle();
        RootFixture::TearDown();
    }
    // The menu as the machine lists it, and the one the toolkit shows; none when either is not.
    std::optional<std::pair<QMenu*, roottest::ListedWindow>> opened() {
        settle();
        auto listed = roottest::listedWindow(machine(), "menu");
        auto* menu = shownMenu();
        if (!listed || !menu) return std::nullopt;
        return std::pair{menu, std::move(*listed)};
    }
    // The cup's menu, opened as a person opens it: a right click on the cup in the menu bar.
    void cupMenu() {
        EXPECT_TRUE(machine().clickItem("1", "keepAwake", true, 0, false));
        advance(0.5);
    }
    // The panel as the machine lists it, opened as a person opens it (a click on the app's item)
    // when it is not open.
    std::optional<roottest::ListedWindow> panel() {
        if (!roottest::listedWindow(machine(), "panel")) {
            EXPECT_TRUE(machine().clickItem("1", "", false, 0, false));
            advance(1);  // past the fade, and the first moments a press is not taken
        }
        return roottest::listedWindow(machine(), "panel");
    }
};

struct MenuRow {
    const char* name;
    // Opens the row's menu.
    std::function<void(Menus&)> open;
};

TEST_F(Menus, EveryEntryShowsWholeOnThisScreen) {
    if (const char* scale = std::getenv("LUMAREN_VIEW_SCALE")) {
        ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::atof(scale));
    }
    const std::vector<MenuRow> rows = {
        {"the cup's from the menu bar, keep-awake off", [](Menus& f) { f.cupMenu(); }},
        {"the cup's from the menu bar, until a time: its header and Turn Off",
         [](Menus& f) {
             f.root->keepAwake().start(KeepAwakeDuration::hour1);
             f.cupMenu();
         }},
        // The app writes a time of day in one form alone ("14:05"): a longer one reaches the
        // presenter only from here.
        {"the cup's, its header with a longer time",
         [](Menus& f) {
             auto model = f.root->statusItemController()->keepAwakeItem()->makeMenu();
             model.header = "Keep Awake until 12:46:59 PM";
             model.turnOff = "Turn Off";
             f.presenter.emplace(f.loop, &f.machine().windowList(), std::function<QPoint()>{},
                                 &f.machine().screenEffects());
             f.presenter->present(
                 0, model, [](int) {}, [] {}, [] {});
             f.settle();
         }},
        {"a preset row's, from its options button in the panel",
         [](Menus& f) {
             DisplayPreset preset{.id = "3A1C5E00-0000-4000-8000-000000000001",
                                  .name = "Reading",
                                  .icon = "display"};
             DisplayPresetEntry entry{.id = "3A1C5E00-0000-4000-8000-000000000101",
                                      .displayUUID = f.display(kExt1080)->displayUUID()};
             entry.brightness = 0.4;
             preset.displays.push_back(entry);
             f.root->presetService().addPreset(preset);
             const auto panel = f.panel();
             ASSERT_TRUE(panel) << "the panel did not open";
             const auto at = panel->middleOf("Preset options");
             ASSERT_TRUE(at) << "the panel lists no preset's options button";
             roottest::pressAt(f.loop, f.machine(), *at);
         }},
        {"a display header's, a right press on its row in the panel",
         [](Menus& f) {
             const auto panel = f.panel();
             ASSERT_TRUE(panel) << "the panel did not open";
             const std::string name = "Display: " + f.display(kExt4k)->name.get();
             std::optional<platform::Point> at;
             for (const auto& e : panel->elements)
                 if (e.name.starts_with(name)) at = panel->middleOf(e.name);
             ASSERT_TRUE(at) << "the panel lists no row " << name;
             roottest::pressAt(f.loop, f.machine(), *at, true);
         }},
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(dark);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            row.open(*this);
            if (HasFatalFailure()) return;
            const auto menu = opened();
            ASSERT_TRUE(menu) << "the menu did not open";
            expectEveryTextWhole(*menu->first, menu->second);
            close();
            root->keepAwake().setActive(false);
        }
        advance(1);
        root.reset();
        platform::Activity::waitQuiescent();
    }
}

// The table above at scale 2, on a 3840 x 2160 screen, in a process of its own.
TEST(MenusAtScale, EveryEntryShowsWholeAtScale2) {
    const auto run =
        lumaren::testing::runOnScreen("Menus.EveryEntryShowsWholeOnThisScreen", 3840, 2160, 2);
    EXPECT_TRUE(run.passed()) << run.output;
}

}  // namespace
}  // namespace lumaren
