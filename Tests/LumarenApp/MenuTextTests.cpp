// Every menu the app makes shows each entry's text whole: the cup's from the menu bar with its
// header's time, the cup's with a longer time, a preset row's and a display header's, in the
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
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/sections/HeaderViews.hpp"
#include "LumarenApp/views/presets/PresetListView.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

// The Fusion style the view tests draw with sets a header's text 5 px in from each side of its
// row; an entry's text starts past the column of marks and symbols.
constexpr int kTextInset = 5;

// Each entry's text fits the row the menu draws it in, in the font it draws it with, and the
// menu is as wide as its widest text with the insets and its frame on both sides.
void expectEveryTextWhole(QMenu& menu) {
    ASSERT_TRUE(menu.isVisible());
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
    PanelOpenGuard guard;
    PanelSectionState sections;
    // What a row's menu opens from, kept while it shows.
    std::vector<std::shared_ptr<QWidget>> views;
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
        advance(0.5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        views.clear();
        presenter.reset();
    }
    void TearDown() override {
        close();
        RootFixture::TearDown();
    }
    void advance(double seconds) {
        loop.advance(seconds);
        QCoreApplication::sendPostedEvents();
        loop.runUntilIdle();
    }
    // The cup's menu, opened as a person opens it: a right click on the cup in the menu bar.
    QMenu* cupMenu() {
        EXPECT_TRUE(machine().clickItem("1", "keepAwake", true, 0, false));
        advance(0.5);
        return shownMenu();
    }
    // A panel view, made as the panel makes it, 308 points wide, kept while its menu shows.
    template <class V>
    V* panelView(const std::string& name, std::shared_ptr<DisplayInfo> display) {
        PanelViewArgs args;
        args.context = {&loop, &guard, {}};
        args.state = &sections;
        args.display = std::move(display);
        auto* view = dynamic_cast<V*>(root->panelViews().make(name, args));
        EXPECT_TRUE(view) << name;
        if (!view) return nullptr;
        views.emplace_back(view);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        lumaren::testing::showSized(*view, 308);
        return view;
    }
    // `menu` popped up, as its view pops it up.
    static QMenu* poppedUp(QMenu* menu) {
        menu->popup(QPoint(40, 40));
        QCoreApplication::sendPostedEvents();
        return menu;
    }
};

struct MenuRow {
    const char* name;
    std::function<QMenu*(Menus&)> open;
};

TEST_F(Menus, EveryEntryShowsWholeOnThisScreen) {
    if (const char* scale = std::getenv("LUMAREN_VIEW_SCALE")) {
        ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::atof(scale));
    }
    const std::vector<MenuRow> rows = {
        {"the cup's from the menu bar, keep-awake off", [](Menus& f) { return f.cupMenu(); }},
        {"the cup's from the menu bar, until a time: its header and Turn Off",
         [](Menus& f) {
             f.root->keepAwake().start(KeepAwakeDuration::hour1);
             return f.cupMenu();
         }},
        {"the cup's, its header with a longer time",
         [](Menus& f) {
             auto model = f.root->statusItemController()->keepAwakeItem()->makeMenu();
             model.header = "Keep Awake until 12:46:59 PM";
             model.turnOff = "Turn Off";
             f.presenter.emplace(f.loop, nullptr, std::function<QPoint()>{},
                                 &f.machine().screenEffects());
             f.presenter->present(
                 0, model, [](int) {}, [] {}, [] {});
             QCoreApplication::sendPostedEvents();
             return shownMenu();
         }},
        {"a preset row's",
         [](Menus& f) -> QMenu* {
             DisplayPreset preset{.id = "3A1C5E00-0000-4000-8000-000000000001",
                                  .name = "Reading",
                                  .icon = "display"};
             DisplayPresetEntry entry{.id = "3A1C5E00-0000-4000-8000-000000000101",
                                      .displayUUID = f.display(kExt1080)->displayUUID()};
             entry.brightness = 0.4;
             preset.displays.push_back(entry);
             f.root->presetService().addPreset(preset);
             auto* list = f.panelView<PresetListView>("PresetListView", nullptr);
             auto* face = list ? list->face(preset.id) : nullptr;
             return face ? poppedUp(face->makeMenu()) : nullptr;
         }},
        {"a display header's",
         [](Menus& f) -> QMenu* {
             auto* header =
                 f.panelView<DisplayHeaderBlock>("DisplayHeaderBlock", f.display(kExt4k));
             return header ? poppedUp(header->row()->makeContextMenu()) : nullptr;
         }},
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(dark);
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            auto* menu = row.open(*this);
            ASSERT_TRUE(menu) << "the menu did not open";
            expectEveryTextWhole(*menu);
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
