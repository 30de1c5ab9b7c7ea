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
    EXPECT_GE(menu.width(), widest + 2 * (kTextInset + frame)) << "a menu " << menu.width()
                                                               << " wide";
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
    void TearDown() override {
        if (auto* menu = shownMenu()) menu->close();
        advance(1);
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
    // A panel view, made as the panel makes it, 308 points wide.
    template <class V>
    std::unique_ptr<V> panelView(const std::string& name, std::shared_ptr<DisplayInfo> display) {
        PanelViewArgs args;
        args.context = {&loop, &guard, {}};
        args.state = &sections;
        args.display = std::move(display);
        std::unique_ptr<V> view(dynamic_cast<V*>(root->panelViews().make(name, args)));
        EXPECT_TRUE(view) << name;
        if (view) {
            view->setAttribute(Qt::WA_DontShowOnScreen);
            lumaren::testing::showSized(*view, 308);
        }
        return view;
    }
    // `menu` popped up, as its view pops it up.
    static QMenu* poppedUp(QMenu* menu) {
        menu->popup(QPoint(40, 40));
        QCoreApplication::sendPostedEvents();
        return menu;
    }
};

TEST_F(Menus, EveryEntryShowsWholeOnThisScreen) {
    if (const char* scale = std::getenv("LUMAREN_VIEW_SCALE")) {
        ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::atof(scale));
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(dark);
        {
            SCOPED_TRACE("the cup's, keep-awake off");
            auto* menu = cupMenu();
            ASSERT_TRUE(menu);
            EXPECT_EQ(menu->actions().front()->text(), "Keep Awake");
            expectEveryTextWhole(*menu);
            menu->close();
            advance(0.5);
        }
        {
            SCOPED_TRACE("the cup's, until a time");
            root->keepAwake().start(KeepAwakeDuration::hour1);
            auto* menu = cupMenu();
            ASSERT_TRUE(menu);
            EXPECT_TRUE(menu->actions().front()->text().startsWith("Keep Awake until "));
            EXPECT_EQ(menu->actions().back()->text(), "Turn Off");
            expectEveryTextWhole(*menu);
            menu->close();
            advance(0.5);
            root->keepAwake().setActive(false);
        }
        {
            SCOPED_TRACE("the cup's, a longer time format");
            QtKeepAwakeMenu presenter(loop, nullptr, {}, &machine().screenEffects());
            auto model = root->statusItemController()->keepAwakeItem()->makeMenu();
            model.header = "Keep Awake until 12:46:59 PM";
            model.turnOff = "Turn Off";
            presenter.present(0, model, [](int) {}, [] {}, [] {});
            QCoreApplication::sendPostedEvents();
            auto* menu = shownMenu();
            ASSERT_TRUE(menu);
            expectEveryTextWhole(*menu);
            menu->close();
            advance(0.5);
        }
        {
            SCOPED_TRACE("a preset row's");
            DisplayPreset preset{.id = "3A1C5E00-0000-4000-8000-000000000001",
                                 .name = "Reading",
                                 .icon = "display"};
            DisplayPresetEntry entry{.id = "3A1C5E00-0000-4000-8000-000000000101",
                                     .displayUUID = display(kExt1080)->displayUUID()};
            entry.brightness = 0.4;
            preset.displays.push_back(entry);
            root->presetService().addPreset(preset);
            auto list = panelView<PresetListView>("PresetListView", nullptr);
            ASSERT_TRUE(list && list->face(preset.id));
            std::unique_ptr<QMenu> menu(poppedUp(list->face(preset.id)->makeMenu()));
            expectEveryTextWhole(*menu);
        }
        {
            SCOPED_TRACE("a display header's");
            auto header = panelView<DisplayHeaderBlock>("DisplayHeaderBlock", display(kExt4k));
            ASSERT_TRUE(header);
            std::unique_ptr<QMenu> menu(poppedUp(header->row()->makeContextMenu()));
            expectEveryTextWhole(*menu);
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
