// The displays page: the pictures' size rule, the strip's order and choice, "Arrange…" and its
// sheet, the per-display page under the strip, on the simulated machine; and its golden.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <cmath>

#include "LumarenApp/SettingsPagesTestSupport.hpp"
#include "LumarenApp/views/settings/AdvancedDisplaysTab.hpp"
#include "LumarenApp/views/settings/DisplaysPageModel.hpp"
#include "LumarenApp/views/settings/GeneralPages.hpp"
#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestGeometry.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using namespace pagestest;
using lumaren::testing::GoldenImage;
using lumaren::testing::sendClick;
using platform::Rect;
using platform::Size;

// ---- The size rule ----

TEST(DisplayPictureSize, PanelsGrowWithTheirPhysicalSizeUpToACap) {
    struct Case {
        const char* name;
        Rect bounds;
        Size mm;
        double diagonal, width, height;
    };
    const std::vector<Case> cases = {
        // About 330 mm at 16:10.
        {"13-inch built-in", rect(0, 0, 1440, 900), {286, 179}, 100, 84.8, 53.0},
        // About 685 mm at 16:9.
        {"27-inch external", rect(0, 0, 1920, 1080), {597, 336}, 137.0, 119.4, 67.2},
        {"60-inch panel is capped", rect(0, 0, 1920, 1080), {1328, 747}, 260, 226.6, 127.5},
        {"no size reported", rect(0, 0, 1920, 1080), {0, 0}, 137.2, 119.6, 67.3},
        {"zero-height bounds take 16:9", rect(0, 0, 1920, 0), {597, 336}, 137.0, 119.4, 67.2},
        {"exactly 500 mm", rect(0, 0, 1000, 1000), {300, 400}, 100, 70.7, 70.7},
        {"just over 500 mm",
         rect(0, 0, 1000, 1000),
         {300, 401},
         0.2 * std::hypot(300, 401),
         70.8,
         70.8},
    };
    for (const auto& c : cases) {
        const auto g = DisplayPictureGeometry::of(c.bounds, c.mm);
        EXPECT_NEAR(g.diagonal, c.diagonal, 0.05) << c.name;
        EXPECT_NEAR(g.screen.width, c.width, 0.05) << c.name;
        EXPECT_NEAR(g.screen.height, c.height, 0.05) << c.name;
    }
    const auto laptop = DisplayPictureGeometry::of(rect(0, 0, 1440, 900), {286, 179});
    EXPECT_NEAR(laptop.baseWidth(), 106.8, 0.05);
    EXPECT_EQ(DisplayPictureGeometry::bezel(true), 3);
    EXPECT_EQ(DisplayPictureGeometry::bezel(false), 4);
}

// ---- On the simulated machine ----

struct DisplaysPage : PagesFixture {
    std::vector<std::shared_ptr<DisplayInfo>> madePages;
    DisplaysPageServices services(std::function<bool(DisplayID)> isVirtual = {}) {
        return {.loop = loop,
                .windowServer = machine().windowServer(),
                .displayManager = root->displayManager(),
                .isVirtualDisplay = std::move(isVirtual),
                .wallpaper = &root->desktopWallpaper(),
                .makeDisplayPage = [this](std::shared_ptr<DisplayInfo> d) -> QWidget* {
                    madePages.push_back(d);
                    auto* l = new QLabel(QString::fromStdString("page of " + d->name.get()));
                    l->setObjectName("display-page");
                    return l;
                },
                .makeArrangement =
                    [] {
                        auto* w = new QLabel("editor");
                        w->setObjectName("arrangement");
                        return w;
                    },
                .localize = {}};
    }
    std::unique_ptr<AdvancedDisplaysTab> page(std::function<bool(DisplayID)> isVirtual = {},
                                              int width = 670) {
        auto tab = std::make_unique<AdvancedDisplaysTab>(services(std::move(isVirtual)));
        tab->setAttribute(Qt::WA_DontShowOnScreen);
        tab->resize(width, 260);
        tab->show();
        advanceSteps();
        return tab;
    }
    static std::vector<DisplayID> ids(const DisplayList& list) {
        std::vector<DisplayID> out;
        for (const auto& d : list) out.push_back(d->displayID);
        return out;
    }
    static std::vector<DisplayID> ids(const std::vector<DisplayPicture*>& pictures) {
        std::vector<DisplayID> out;
        for (auto* p : pictures) out.push_back(p->display()->displayID);
        return out;
    }
};

TEST_F(DisplaysPage, TheStripRunsLeftToRightThenTopToBottom) {
    auto a = display(kBuiltin), b = display(kExt4k), c = display(kExt1080);
    struct Case {
        const char* name;
        Rect ra, rb, rc;
        std::vector<DisplayID> expected;
    };
    const std::vector<Case> cases = {
        {"the default world: -1920, 0, 1512",
         rect(0, 0, 1512, 982),
         rect(1512, 0, 1920, 1080),
         rect(-1920, 0, 1920, 1080),
         {kExt1080, kBuiltin, kExt4k}},
        {"stacked at the same x: the upper first",
         rect(0, 0, 1512, 982),
         rect(0, -1080, 1920, 1080),
         rect(1512, 0, 1920, 1080),
         {kExt4k, kBuiltin, kExt1080}},
        {"at the same place: the list's order",
         rect(0, 0, 1512, 982),
         rect(0, 0, 1920, 1080),
         rect(0, 0, 1920, 1080),
         {kBuiltin, kExt4k, kExt1080}},
    };
    for (const auto& c_ : cases) {
        a->bounds = c_.ra;
        b->bounds = c_.rb;
        c->bounds = c_.rc;
        EXPECT_EQ(ids(displayStripOrder({a, b, c})), c_.expected) << c_.name;
    }
}

TEST_F(DisplaysPage, TheLeftmostIsChosenFirstAndAClickMovesTheChoiceAndThePage) {
    auto tab = page();
    EXPECT_EQ(ids(tab->pictures()), (std::vector<DisplayID>{kExt1080, kBuiltin, kExt4k}));
    EXPECT_FALSE(tab->model().selection().has_value());
    EXPECT_TRUE(tab->pictures()[0]->isSelected());
    ASSERT_TRUE(tab->displayPage());
    EXPECT_EQ(qobject_cast<QLabel*>(tab->displayPage())->text(), "page of SIM-24FHD");
    const QRectF firstNotch = tab->notchRect();
    EXPECT_FALSE(firstNotch.isEmpty());

    sendClick(tab->pictures()[1]);
    EXPECT_EQ(tab->model().selection(), kBuiltin);
    EXPECT_FALSE(tab->pictures()[0]->isSelected());
    EXPECT_TRUE(tab->pictures()[1]->isSelected());
    EXPECT_EQ(qobject_cast<QLabel*>(tab->displayPage())->text(), "page of Built-in Display");
    EXPECT_GT(tab->notchRect().center().x(), firstNotch.center().x());
    // The notch points up from the divider at the picture's middle.
    auto* picture = tab->pictures()[1];
    const QPointF middle = picture->mapTo(tab.get(), QPointF(picture->width() / 2.0, 0));
    EXPECT_NEAR(tab->notchRect().center().x(), middle.x(), 0.5);
    EXPECT_NEAR(tab->notchRect().bottom(),
                picture->mapTo(tab.get(), QPoint(0, picture->height())).y() +
                    AdvancedDisplaysTab::kNotchDrop,
                0.01);

    // Clicking the chosen picture again keeps the page.
    const auto made = madePages.size();
    sendClick(tab->pictures()[1]);
    EXPECT_TRUE(tab->pictures()[1]->isSelected());
    EXPECT_EQ(madePages.size(), made);
}

TEST_F(DisplaysPage, AChosenDisplayThatLeavesFallsBackAndIsChosenAgainOnItsReturn) {
    auto tab = page();
    sendClick(tab->pictures()[2]);
    ASSERT_EQ(tab->model().selected()->displayID, kExt4k);
    ASSERT_TRUE(machine().unplug("ext4k").has_value());
    ASSERT_TRUE(advanceUntil([&] { return root->displayManager().displays.get().size() == 2; }));
    EXPECT_EQ(ids(tab->pictures()), (std::vector<DisplayID>{kExt1080, kBuiltin}));
    EXPECT_TRUE(tab->pictures()[0]->isSelected());
    EXPECT_EQ(tab->model().selection(), kExt4k);  // the fallback is not remembered
    ASSERT_TRUE(machine().plug("ext4k").has_value());
    ASSERT_TRUE(advanceUntil([&] { return root->displayManager().displays.get().size() == 3; }));
    EXPECT_TRUE(tab->pictures()[2]->isSelected());
}

TEST_F(DisplaysPage, VirtualDisplaysHaveNoPictureButCountForArrange) {
    // One physical display beside two the app made: one picture, "Arrange…" and side padding.
    auto tab = page([](DisplayID d) { return d != kBuiltin; });
    EXPECT_EQ(ids(tab->pictures()), (std::vector<DisplayID>{kBuiltin}));
    ASSERT_TRUE(tab->arrangeButton());
    EXPECT_EQ(tab->arrangeButton()->text(), "Arrange…");
    EXPECT_GE(tab->stripScroll()->geometry().left(), AdvancedDisplaysTab::kMultiplePadding);

    // No physical display at all: no picture, no page, "Arrange…" still there.
    auto none = page([](DisplayID) { return true; });
    EXPECT_TRUE(none->pictures().empty());
    EXPECT_FALSE(none->displayPage());
    EXPECT_TRUE(none->arrangeButton());
    EXPECT_TRUE(none->notchRect().isEmpty());
}

TEST_F(DisplaysPage, ASingleDisplayHasNoArrangeAndNoPadding) {
    ASSERT_TRUE(machine().unplug("ext4k").has_value());
    ASSERT_TRUE(machine().unplug("ext1080").has_value());
    ASSERT_TRUE(advanceUntil([&] { return root->displayManager().displays.get().size() == 1; }));
    auto tab = page();
    EXPECT_FALSE(tab->arrangeButton());
    EXPECT_EQ(tab->stripScroll()->geometry().left(), 0);
}

TEST_F(DisplaysPage, ANarrowWindowScrollsTheStripInsteadOfShrinkingIt) {
    auto tab = page({}, 360);
    const auto before = tab->pictures()[0]->size();
    EXPECT_GT(tab->stripScroll()->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(tab->pictures()[0]->size(), tab->pictures()[0]->sizeHint());
    EXPECT_EQ(before, tab->pictures()[0]->sizeHint());
    // Its bar is thin and lies over the strip's bottom padding: the strip keeps its height.
    auto* strip = tab->stripScroll();
    EXPECT_EQ(strip->viewport()->size(), strip->size());
    int bars = 0;
    for (auto* bar : strip->findChildren<QScrollBar*>()) {
        if (!bar->isVisibleTo(tab.get()) || bar->parentWidget() != strip) continue;
        ++bars;
        EXPECT_EQ(bar->orientation(), Qt::Horizontal);
        EXPECT_LE(bar->height(), 8);
        EXPECT_TRUE(strip->rect().contains(bar->geometry()));
    }
    EXPECT_EQ(bars, 1);
}

TEST_F(DisplaysPage, ArrangeOpensTheSheetAndReturnClosesIt) {
    auto tab = page();
    sendClick(tab->arrangeButton());
    ASSERT_TRUE(tab->arranging());
    auto* sheet = tab->sheet();
    auto* editor = sheet->findChild<QLabel*>("arrangement");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->width(), 460);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(sheet, &enter);
    EXPECT_FALSE(tab->arranging());
    // Any dismissal counts: Escape too.
    sendClick(tab->arrangeButton());
    ASSERT_TRUE(tab->arranging());
    tab->sheet()->reject();
    EXPECT_FALSE(tab->arranging());
}

TEST_F(DisplaysPage, PicturesUseTheWindowServersPhysicalSizeAndTheDesktopPicture) {
    auto tab = page();
    advanceSteps(50);
    for (auto* p : tab->pictures()) EXPECT_TRUE(p->hasWallpaper()) << p->display()->name.get();
    // The built-in's 302 x 196 mm panel is under 500 mm: the 100-point diagonal; the 4K's
    // 597 x 336 mm gives 137.
    EXPECT_NEAR(tab->pictures()[1]->geometry().diagonal, 100, 1e-9);
    EXPECT_NEAR(tab->pictures()[2]->geometry().diagonal, 0.2 * std::hypot(597.0, 336.0), 1e-9);
    EXPECT_EQ(tab->pictures()[1]->accessibleName(), "Built-in Display");
}

// A desktop picture is read when a page first shows it, and kept: a page made later shows it on
// its first view, not a blank screen until it is read again.
TEST_F(DisplaysPage, PicturesReadOnceShowOnALaterPageAtOnce) {
    {
        auto first = page();
        advanceSteps(50);
    }
    auto tab = std::make_unique<AdvancedDisplaysTab>(services());
    ASSERT_EQ(tab->pictures().size(), 3u);
    for (auto* picture : tab->pictures())
        EXPECT_TRUE(picture->hasWallpaper()) << picture->text().toStdString();
}

// In the settings window the strip keeps its place: the first click on a picture leaves
// "Arrange…" where it was. A long name is never cut: its picture is as wide as the whole name,
// and the strip scrolls sideways when the pictures no longer fit the page.
TEST_F(DisplaysPage, TheStripKeepsItsPlaceAndLongNamesShowWhole) {
    root->settingsWindow().show("displays");
    advanceSteps();
    QWidget* window = root->settingsWindow().window();
    ASSERT_TRUE(window);
    AdvancedDisplaysTab* tab = nullptr;
    for (auto* w : window->findChildren<QWidget*>())
        if (auto* found = dynamic_cast<AdvancedDisplaysTab*>(w)) tab = found;
    ASSERT_TRUE(tab);
    const auto arrangeAt = [&] { return tab->arrangeButton()->mapTo(window, QPoint(0, 0)); };
    const QPoint before = arrangeAt();
    const int stripHeight = tab->stripScroll()->height();
    // As a person picks it: a press on its picture where the machine lists it.
    ASSERT_TRUE(roottest::pressNamed(loop, machine(), "settings",
                                     tab->pictures()[1]->accessibleName().toStdString()));
    advanceSteps();
    EXPECT_TRUE(tab->pictures()[1]->isSelected()) << "the press did not pick the picture";
    EXPECT_EQ(arrangeAt(), before) << "Arrange… moved from under the pointer";
    EXPECT_EQ(tab->stripScroll()->height(), stripHeight);

    const std::string longName =
        "A Monitor Whose Name Runs On Well Beyond Its Picture And The Page";
    display(kExt1080)->name = longName;
    advanceSteps();
    // The wider picture's request goes up the layouts to the scroll view, a turn each.
    for (int i = 0; i < 5; ++i) QCoreApplication::sendPostedEvents();
    DisplayPicture* named = nullptr;
    for (auto* p : tab->pictures())
        if (p->text().toStdString() == longName) named = p;
    ASSERT_TRUE(named);
    EXPECT_GE(named->width(), named->fontMetrics().horizontalAdvance(named->text()))
        << "the name is cut";
    EXPECT_GT(tab->stripScroll()->horizontalScrollBar()->maximum(), 0)
        << "the strip does not scroll";
    EXPECT_EQ(arrangeAt(), before);
}

// A sheet of a settings page is a dialog of the settings window, titled with what it is for,
// without minimise or maximise buttons, and as large as its content: Arrange… on the Displays
// page and "+" on the Virtual Displays page.
TEST_F(DisplaysPage, SheetsAreTitledDialogsOfTheWindowSizedToTheirContent) {
    const auto open = [&](const std::string& page) -> QDialog* {
        root->settingsWindow().show(page);
        advanceSteps();
        QWidget* window = root->settingsWindow().window();
        for (auto* w : window->findChildren<QWidget*>()) {
            // Each opened as a person opens it: a press on its button where the machine lists it.
            if (auto* tab = dynamic_cast<AdvancedDisplaysTab*>(w); tab && page == "displays") {
                EXPECT_TRUE(roottest::pressNamed(loop, machine(), "settings", "Arrange…"));
                advanceSteps();
                return tab->sheet();
            }
            if (auto* tab = dynamic_cast<AdvancedVirtualDisplaysTab*>(w);
                tab && page == "virtual") {
                EXPECT_TRUE(
                    roottest::pressNamed(loop, machine(), "settings", "Create Virtual Display"));
                advanceSteps();
                return tab->sheet();
            }
        }
        return nullptr;
    };
    const struct {
        const char* page;
        const char* title;
        const char* close;  // the button that closes it
    } cases[] = {{"displays", "Arrange Displays", "Done"},
                 {"virtual", "Virtual Display", "Cancel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        QDialog* sheet = open(c.page);
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->windowTitle().toStdString(), c.title);
        EXPECT_EQ(sheet->windowType(), Qt::Dialog);
        EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(sheet->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(sheet->parentWidget()->window(), root->settingsWindow().window());
        // As large as its content: nothing left over under its last row.
        EXPECT_EQ(sheet->size(), sheet->sizeHint());
        EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize());
        int bottom = 0;
        for (auto* w : sheet->findChildren<QWidget*>())
            if (w->isVisibleTo(sheet) && qobject_cast<QPushButton*>(w))
                bottom = std::max(bottom, w->mapTo(sheet, QPoint(0, w->height())).y());
        EXPECT_LE(sheet->height() - bottom, 24) << "an empty band under the buttons";
        // Nor a band between its rows: each control starts within 24 of the ones above.
        std::vector<QRect> shown;
        for (auto* w : sheet->findChildren<QWidget*>())
            if (w->isVisibleTo(sheet) &&
                (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                 qobject_cast<QLineEdit*>(w)))
                shown.emplace_back(w->mapTo(sheet, QPoint(0, 0)), w->size());
        std::sort(shown.begin(), shown.end(),
                  [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
        int reached = shown.empty() ? 0 : shown.front().bottom();
        for (const auto& r : shown) {
            EXPECT_LE(r.top() - reached, 24) << "an empty band above " << r.top();
            reached = std::max(reached, r.bottom());
        }
        // The machine lists it as a sheet of the app's, as large as drawn.
        const auto listed = roottest::listedWindow(machine(), "sheet");
        ASSERT_TRUE(listed) << "the machine lists no sheet";
        EXPECT_EQ(listed->bounds.size.width, sheet->width());
        EXPECT_EQ(listed->bounds.size.height, sheet->height());
        ASSERT_TRUE(roottest::pressNamed(loop, machine(), "sheet", c.close));
        advanceSteps();
        EXPECT_FALSE(roottest::listedWindow(machine(), "sheet")) << c.close << " left it open";
    }
}

TEST_F(DisplaysPage, TheSettingsWindowsSlotsMakeBothPages) {
    std::vector<std::string> asked;
    auto displays = services();
    displays.makeDisplayPage = {};
    displays.makeArrangement = {};
    // The window is handed its slots by value: the ones it holds outlive the ones they were
    // filled in.
    auto filled = std::make_unique<SettingsPageViews>();
    filled->displayPage = [&](const std::string& key,
                              const SettingsPageViews::Display& d) -> QWidget* {
        asked.push_back(key + " " + d->name.get());
        return new QLabel("page");
    };
    filled->arrangement = [] { return new QLabel("arrangement"); };
    registerGeneralPages(*filled, generalServices(), displays);
    SettingsPageViews views = std::move(*filled);
    filled.reset();
    std::unique_ptr<QWidget> cliPage(views.generalTab("cli"));
    auto* general = dynamic_cast<AdvancedGeneralTab*>(cliPage.get());
    ASSERT_TRUE(general);
    EXPECT_EQ(general->model().page(), "cli");
    std::unique_ptr<QWidget> tab(views.displaysTab());
    auto* strip = dynamic_cast<AdvancedDisplaysTab*>(tab.get());
    ASSERT_TRUE(strip);
    // The leftmost display's page, for the "displays" row.
    EXPECT_EQ(asked, (std::vector<std::string>{"displays SIM-24FHD"}));
    ASSERT_NE(strip->displayPage(), nullptr);
    sendClick(strip->pictures()[1]);
    EXPECT_EQ(asked.size(), 2u);
    sendClick(strip->arrangeButton());
    ASSERT_TRUE(strip->arranging());
    EXPECT_NE(strip->sheet()->findChild<QLabel*>(), nullptr);
    strip->sheet()->reject();
}

TEST_F(DisplaysPage, TheRootHandsBothPagesItsServices) {
    SettingsPageViews views;
    registerGeneralPages(views, root->generalPageServices(), root->displaysPageServices());
    std::unique_ptr<QWidget> general(views.generalTab("displays"));
    auto* tab = dynamic_cast<AdvancedGeneralTab*>(general.get());
    ASSERT_TRUE(tab);
    // The machine can take a display out: the Displays section shows.
    EXPECT_EQ(tab->shownSections().size(), 1u);
    EXPECT_EQ(&tab->model().services().commandLineTool, &root->commandLineToolSwitch());
    std::unique_ptr<QWidget> displays(views.displaysTab());
    auto* strip = dynamic_cast<AdvancedDisplaysTab*>(displays.get());
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->pictures().size(), 3u);
}

TEST_F(DisplaysPage, DisplaysPageGolden) {
    auto tab = page();
    advanceSteps(50);
    tab->resize(670, 220);
    loop.advance(0.1);
    EXPECT_TRUE(GoldenImage::matches(*tab, "settings-displays-strip"));
}

}  // namespace
}  // namespace lumaren
