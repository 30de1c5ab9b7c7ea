// The virtual-display widgets over the real virtual-display service on the simulated machine:
// the panel's switches and manage row, the settings page with its sheet and confirmation, the
// editor's fields; what they show (widget tree) and how they look (goldens).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "LumarenApp/VirtualDisplayTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/sections/SectionBits.hpp"
#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayEditor.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayView.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayViews.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::virtualtest;
using lumaren::testing::GoldenImage;
using lumaren::testing::hover;
using lumaren::testing::sendClick;

namespace {

// The two flags between the rate and startsHiDPI are fixed at true and false; the initializer is
// positional, so its order must follow the struct's fields. Leaving out the last arguments gives
// 60 and no stated HiDPI start.
VirtualDisplayConfig hiDPIRecord(const char* id, const char* name, std::int64_t w, std::int64_t h,
                                 double rate = 60, std::optional<bool> startsHiDPI = std::nullopt) {
    return {idOf(id), name, w, h, rate, true, false, startsHiDPI};
}

// Adds widget making and ownership to the service fixture. A test calls make() first, because
// services() and page() dereference service, then builds a panel block or a page and drives it
// with clicks and simulated time.
struct VirtualViews : VirtualDisplayFixture {
    void TearDown() override {
        // Widgets go first because they were built on a reference to the service, and an editor
        // may still store a typed name while it is destroyed. settleAll() then runs with the
        // service alive, and the service is released last.
        widgets.clear();
        settleAll();
        // Objects handed to deleteLater() are destroyed here, while the service still exists; no
        // Qt event loop runs in these tests to do it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        service.reset();
    }
    // Posted Qt events are delivered by hand whenever the base fixture calls this hook.
    void stepped() override { QCoreApplication::sendPostedEvents(); }
    VirtualDisplayViewServices services() {
        return {.loop = loop,
                .service = *service,
                .windowServer = ws,
                .usage = &usage,
                .theme = {},
                .localize = {},
                .tasks = nullptr};
    }
    // The panel block, made through the registry as the panel makes it.
    VirtualDisplayView* panelBlock() {
        // The registry is a local and ends with this function; the view it made lives on in
        // widgets.
        PanelViews views;
        registerVirtualDisplayViews(views, services());
        PanelViewArgs args;
        // The guard is passed by address, so a test can change guard.openedAt after the block is
        // built and the block sees the new value.
        args.context = {&loop, &guard, {}};
        // A request without a page is recorded as "(current)", which keeps it distinct from a
        // request for a named page.
        args.openSettings = [this](std::optional<std::string> page) {
            opened.push_back(page.value_or("(current)"));
        };
        // EXPECT is used rather than ASSERT because gtest's fatal assertions need a function
        // returning void, and this one returns the view.
        auto* view = dynamic_cast<VirtualDisplayView*>(views.make("VirtualDisplayView", args));
        EXPECT_NE(view, nullptr);
        widgets.emplace_back(view);
        layOut(*view);
        return view;
    }
    AdvancedVirtualDisplaysTab* page() {
        auto s = services();
        // newID gives the same ID on every call, so a created record is predictable. A test that
        // creates two records through one page would get that ID twice.
        auto* tab = new AdvancedVirtualDisplaysTab(
            {.loop = loop,
             .service = *service,
             .usage = &usage,
             .localize = {},
             .tasks = nullptr,
             .newID = [] { return idOf("0F0F0F0F-1111-2222-3333-444444444444"); }});
        widgets.emplace_back(tab);
        tab->resize(520, 420);
        tab->show();
        // Delivers what showing the page has posted, so callers read a laid-out page.
        QCoreApplication::sendPostedEvents();
        return tab;
    }
    void layOut(QWidget& w) { lumaren::testing::showSized(w, 308); }
    // A panel block on the panel's light backdrop.
    QImage panelShot(QWidget& w) {
        // Lays the widget out again before the picture, since an error line or a spinner may have
        // appeared since the last layout.
        layOut(w);
        return lumaren::testing::onPanelBackdrop(w, false);
    }
    // Owns the top-level widgets. The raw pointers returned by panelBlock() and page() are valid
    // until this is cleared.
    std::vector<std::unique_ptr<QWidget>> widgets;
    // Pages asked for through openSettings, in the order of the requests.
    std::vector<std::string> opened;
};

// ---- The panel block ----

TEST_F(VirtualViews, TheRowsFollowTheServiceAndASecondSwitchSpringsBack) {
    make({hiDPIRecord(kIdA, "Desk", 2560, 1440), hiDPIRecord(kIdB, "Side", 1920, 1080, 75, true)});
    auto* view = panelBlock();
    auto rows = view->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->toggle()->accessibleName(), "Desk");
    EXPECT_FALSE(rows[0]->toggle()->isChecked());
    EXPECT_TRUE(rows[0]->toggle()->isVisible());
    EXPECT_FALSE(rows[0]->spinner()->isVisible());
    EXPECT_FALSE(view->errorLine()->isVisible());
    EXPECT_EQ(view->manageRow()->accessibleName(), "Manage Virtual Displays\u2026");
    EXPECT_TRUE(GoldenImage::matches(panelShot(*view), "vdrows-off"));

    // The delay keeps the first activation pending, so the click on the second switch arrives
    // while another record is being activated.
    ASSERT_TRUE(machine.setFault("vd.apply=delay:1"));
    sendClick(rows[0]->toggle());
    EXPECT_TRUE(rows[0]->spinner()->isVisible());
    EXPECT_FALSE(rows[0]->toggle()->isVisible());
    sendClick(rows[1]->toggle());
    // Refused: the second switch is back off at once.
    EXPECT_FALSE(rows[1]->toggle()->isChecked());
    // Half a second is short of the injected delay, so the picture still shows the spinner in the
    // first row.
    loop.advance(0.5);
    EXPECT_TRUE(GoldenImage::matches(panelShot(*view), "vdrows-creating"));

    // Both conditions are needed: the display must be on and the model must have dropped its
    // activating ID, which is what ends the spinner state.
    ASSERT_TRUE(until([&] { return isOn(kIdA) && !view->model().activatingID(); }));
    machine.clearFault("vd.apply");
    loop.advance(1);
    EXPECT_TRUE(rows[0]->toggle()->isChecked());
    EXPECT_FALSE(rows[1]->toggle()->isChecked());
    // One display, not two: the refused click was dropped and did not run once the first
    // activation had finished.
    EXPECT_EQ(ownDisplays().size(), 1u);
    EXPECT_TRUE(GoldenImage::matches(panelShot(*view), "vdrows-on"));

    // A rename elsewhere shows without a new block.
    auto renamed = service->configs.get()[1];
    // renamed is a copy of the stored record; the change reaches the service through the update
    // action on the next line.
    renamed.name = "Projector";
    ASSERT_EQ(run(service->performUpdateConfigAction(renamed)), true);
    EXPECT_EQ(view->rows()[1]->toggle()->accessibleName(), "Projector");
    // The same row widget is kept and updated in place, so the pointers taken at the start remain
    // usable for the click below.
    EXPECT_EQ(view->rows()[1], rows[1]);

    // Off: the display goes at once.
    sendClick(rows[0]->toggle());
    // Checked without advancing the loop: switching off takes effect within the click, unlike
    // switching on.
    EXPECT_FALSE(isOn(kIdA));
    EXPECT_FALSE(rows[0]->toggle()->isChecked());
}

TEST_F(VirtualViews, AFailedCreationShowsItsLineUnderTheRows) {
    make({hiDPIRecord(kIdA, "Desk", 2560, 1440)});
    auto* view = panelBlock();
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    sendClick(view->rows()[0]->toggle());
    // The activating ID is cleared after a failure as well, so this waits for the end of the
    // attempt and not for success.
    ASSERT_TRUE(until([&] { return !view->model().activatingID(); }));
    EXPECT_TRUE(view->errorLine()->isVisible());
    EXPECT_EQ(view->errorLine()->text(), "Failed to activate virtual display. Please try again.");
    EXPECT_FALSE(view->rows()[0]->toggle()->isChecked());
    EXPECT_TRUE(GoldenImage::matches(panelShot(*view), "vdrows-failure"));
    // The line stays for three seconds, so 3.1 is just past its end.
    loop.advance(3.1);
    EXPECT_FALSE(view->errorLine()->isVisible());
}

TEST_F(VirtualViews, TheManageRowWaitsOutThePanelsOpeningAndOpensTheVirtualPage) {
    make();
    auto* view = panelBlock();
    EXPECT_TRUE(view->rows().empty());
    // The panel counts as opened 0.2 s ago, and a click at that age is ignored. After another 0.1
    // s the age is about 0.3 s and the same click is accepted, so the waiting time lies between
    // the two.
    guard.openedAt = loop.uptime() - 0.2;
    sendClick(view->manageRow());
    EXPECT_TRUE(opened.empty());
    loop.advance(0.1);
    sendClick(view->manageRow());
    // A single entry shows that the early click was dropped rather than carried out later.
    EXPECT_EQ(opened, (std::vector<std::string>{"virtual"}));
    hover(view->manageRow());
    EXPECT_TRUE(GoldenImage::matches(panelShot(*view), "vdrows-manage"));
}

TEST(VirtualDisplayBlock, TheRootRegistersIt) {
    platform::ManualMainLoop rootLoop;
    // Removed before the root is built, so that settings left by an earlier run cannot influence
    // it.
    std::filesystem::remove(platform::UserDefaults::defaultFile());
    // leaveProcess does nothing here, so a request to leave cannot end the test process.
    CompositionRoot root(
        rootLoop,
        CompositionRoot::Options{
            .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
    ASSERT_TRUE(root.openPlatform());
    root.displayManager();
    rootLoop.advance(2);
    // Registration comes after the platform is open, the display manager has been asked for and
    // two simulated seconds have passed.
    root.registerPanelViews();
    EXPECT_TRUE(root.panelViews().hasView("VirtualDisplayView"));
}

// ---- The settings page ----

TEST_F(VirtualViews, TheEmptyPage) {
    make();
    auto* tab = page();
    EXPECT_TRUE(tab->emptyText()->isVisible());
    EXPECT_TRUE(tab->emptyCreateButton()->isVisible());
    EXPECT_FALSE(tab->minusButton()->isEnabled());
    EXPECT_FALSE(tab->detail()->isVisible());
    // With no record selected there is no editor, so callers of editor() must expect null.
    EXPECT_EQ(tab->editor(), nullptr);
    EXPECT_EQ(tab->plusButton()->accessibleName(), "Create Virtual Display");
    EXPECT_TRUE(GoldenImage::matches(*tab, "vdtab-empty"));
}

TEST_F(VirtualViews, ThePageWithADetail) {
    // Desk's 2560 by 1440 matches an entry of the resolution picker, so the custom row stays
    // hidden. Side's 1000 by 800 matches none, so its width and height appear in the custom
    // fields.
    make({hiDPIRecord(kIdA, "Desk", 2560, 1440), hiDPIRecord(kIdB, "Side", 1000, 800, 75, true)});
    auto* tab = page();
    ASSERT_EQ(tab->listRows().size(), 2u);
    // The first record is selected on opening, without a click.
    EXPECT_TRUE(tab->listRows()[0]->selected());
    EXPECT_FALSE(tab->emptyText()->isVisible());
    EXPECT_TRUE(tab->minusButton()->isEnabled());
    ASSERT_NE(tab->editor(), nullptr);
    EXPECT_EQ(tab->editor()->nameField()->text(), "Desk");
    EXPECT_EQ(tab->editor()->resolutionPicker()->currentText(), "2560\u00D71440 (QHD)");
    EXPECT_FALSE(tab->editor()->customRow()->isVisible());
    EXPECT_FALSE(tab->enableSwitch()->isChecked());
    EXPECT_TRUE(GoldenImage::matches(*tab, "vdtab-detail"));

    // Another pick: a fresh editor for it.
    sendClick(tab->listRows()[1]);
    QCoreApplication::sendPostedEvents();
    // The editor is fetched again because a new selection replaces it; a pointer kept from before
    // the click must not be used.
    ASSERT_NE(tab->editor(), nullptr);
    EXPECT_EQ(tab->editor()->nameField()->text(), "Side");
    EXPECT_TRUE(tab->editor()->customRow()->isVisible());
    EXPECT_EQ(tab->editor()->widthField()->text(), "1000");
    EXPECT_EQ(tab->editor()->ratePicker()->currentText(), "75Hz");

    // The switch creates the display; the list row's highlight follows the selection.
    sendClick(tab->enableSwitch());
    ASSERT_TRUE(until([&] { return isOn(kIdB); }));
    EXPECT_TRUE(tab->enableSwitch()->isChecked());
    EXPECT_TRUE(tab->listRows()[1]->selected());
}

TEST_F(VirtualViews, TheEditorStoresOnReturnAndWhenItGoes) {
    make({hiDPIRecord(kIdA, "Desk", 2560, 1440)});
    auto* tab = page();
    auto* editor = tab->editor();
    ASSERT_NE(editor, nullptr);
    editor->nameField()->setFocus();
    // Selecting everything makes the insert replace "Desk" instead of adding to it.
    editor->nameField()->selectAll();
    editor->nameField()->insert(QStringLiteral("  Work  "));
    Q_EMIT editor->nameField()->textEdited(editor->nameField()->text());
    Q_EMIT editor->nameField()->returnPressed();
    ASSERT_TRUE(until([&] { return service->configs.get()[0].name == "Work"; }));
    // Trimming applies to the stored record: "  Work  " is stored as "Work", while the field keeps
    // the text as typed.
    EXPECT_EQ(editor->nameField()->text(), "  Work  ");

    // Choosing a rate stores at once.
    editor->ratePicker()->setCurrentIndex(3);
    // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
    // the test emits it. Index 3 is the 120 entry.
    Q_EMIT editor->ratePicker()->activated(3);
    ASSERT_TRUE(until([&] { return service->configs.get()[0].refreshRate == 120; }));

    // A name typed and left: stored when the page goes.
    editor->nameField()->setText(QStringLiteral("Studio"));
    // setText() does not emit textEdited(), so the edit is announced by hand; without it the name
    // would not count as typed.
    Q_EMIT editor->nameField()->textEdited(QStringLiteral("Studio"));
    // Destroys the page with the name not yet submitted. tab and editor dangle from here on, so
    // the wait below reads the service alone.
    widgets.clear();
    ASSERT_TRUE(until([&] { return service->configs.get()[0].name == "Studio"; }));
}

TEST_F(VirtualViews, TheCreationSheetWithCustomSizeAndItsFailureLine) {
    make({hiDPIRecord(kIdA, "Desk", 1920, 1080)});
    auto* tab = page();
    sendClick(tab->plusButton());
    QCoreApplication::sendPostedEvents();
    auto* sheet = tab->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 440);
    auto* editor = tab->sheetEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->nameField()->text(), "Virtual Display");
    EXPECT_EQ(editor->resolutionPicker()->currentText(), "2560\u00D71440 (QHD)");

    // "Custom…" with a size typed but not submitted.
    const int custom = editor->resolutionPicker()->findData(-1);
    editor->resolutionPicker()->setCurrentIndex(custom);
    Q_EMIT editor->resolutionPicker()->activated(custom);
    EXPECT_TRUE(editor->customRow()->isVisible());
    editor->widthField()->setText(QStringLiteral("2000"));
    Q_EMIT editor->widthField()->textEdited(QStringLiteral("2000"));
    editor->heightField()->setText(QStringLiteral("1000"));
    Q_EMIT editor->heightField()->textEdited(QStringLiteral("1000"));
    // The typed 2000 by 1000 is enough to enable Create, although Return was pressed in neither
    // field.
    EXPECT_TRUE(editor->createButton()->isEnabled());
    EXPECT_TRUE(editor->startsHiDPISwitch()->isEnabled());
    EXPECT_TRUE(editor->autoCreateSwitch()->isChecked());
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(GoldenImage::matches(*sheet, "vdsheet-custom"));

    // Refused: the text shows in the sheet, above its buttons, for 3 s; nothing is stored.
    ASSERT_TRUE(machine.setFault("vd.create=refuse"));
    sendClick(editor->createButton());
    EXPECT_TRUE(editor->spinner()->isVisible());
    // Create is disabled while the attempt runs, which keeps a second click from starting another
    // one.
    EXPECT_FALSE(editor->createButton()->isEnabled());
    ASSERT_TRUE(until([&] { return !editor->model().isCreating(); }));
    // A failure leaves the same sheet open with its entries, so the retry below needs no retyping.
    EXPECT_EQ(tab->sheet(), sheet);
    EXPECT_TRUE(editor->sheetErrorLine()->isVisible());
    EXPECT_EQ(editor->sheetErrorLine()->text(),
              "Failed to create virtual display. Please try again.");
    EXPECT_EQ(tab->errorLine()->text(), "Failed to create virtual display. Please try again.");
    EXPECT_EQ(service->configs->size(), 1u);
    EXPECT_TRUE(editor->createButton()->isEnabled());
    loop.advance(3.1);
    EXPECT_FALSE(editor->sheetErrorLine()->isVisible());

    // Created: the sheet closes, the new record is stored, selected and in its own size.
    machine.clearFault("vd.create");
    sendClick(editor->createButton());
    ASSERT_TRUE(until([&] { return tab->sheet() == nullptr; }));
    // Carries out deletions put off by deleteLater(). sheet and editor must not be used after
    // this; the checks below go through the page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(service->configs->size(), 2u);
    // The size typed before the failed attempt is the one stored by the retry.
    EXPECT_EQ(service->configs.get()[1].width, 2000);
    EXPECT_EQ(service->configs.get()[1].height, 1000);
    EXPECT_TRUE(tab->listRows()[1]->selected());
    EXPECT_EQ(tab->editor()->widthField()->text(), "2000");
}

TEST_F(VirtualViews, CancelStoresNothing) {
    make();
    auto* tab = page();
    // With no records, the button in the empty page opens the same kind of sheet as the plus
    // button.
    sendClick(tab->emptyCreateButton());
    ASSERT_NE(tab->sheet(), nullptr);
    sendClick(tab->sheetEditor()->cancelButton());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tab->sheet(), nullptr);
    // Cancelling also clears the draft held by the model, besides closing the sheet.
    EXPECT_FALSE(tab->model().newConfig.get());
    EXPECT_TRUE(service->configs->empty());
}

TEST_F(VirtualViews, TheDeleteConfirmation) {
    make({hiDPIRecord(kIdA, "Desk", 1920, 1080), hiDPIRecord(kIdB, "Side", 2560, 1440)});
    auto* tab = page();
    // Desk is made active first because the alert's wording depends on it. It is also the selected
    // record, so it is the one the minus button offers to delete.
    ASSERT_EQ(run(service->setActive(true, idOf(kIdA))), true);
    sendClick(tab->minusButton());
    auto* alert = tab->alert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Confirm Deletion");
    EXPECT_EQ(alert->informativeText(),
              "This virtual display is currently active. Deleting it will disable it immediately.");
    QAbstractButton* remove = nullptr;
    for (auto* b : alert->buttons())
        if (b->text() == "Delete") remove = b;
    // remove stays null when no button carries the label, so this stops the test before the click.
    ASSERT_NE(remove, nullptr);
    remove->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tab->alert(), nullptr);
    ASSERT_EQ(service->configs->size(), 1u);
    EXPECT_FALSE(isOn(kIdA));
    // The record is off at once, but the simulated machine's displays are checked after a second
    // has passed.
    loop.advance(1);
    EXPECT_TRUE(ownDisplays().empty());
    // The first remaining record is the selected one now.
    EXPECT_TRUE(tab->listRows()[0]->selected());
    EXPECT_EQ(tab->editor()->nameField()->text(), "Side");

    // Side was not activated, so the alert now asks the general question instead of warning about
    // an active display.
    sendClick(tab->minusButton());
    ASSERT_NE(tab->alert(), nullptr);
    EXPECT_EQ(tab->alert()->informativeText(),
              "Are you sure you want to delete this virtual display configuration?");
    for (auto* b : tab->alert()->buttons())
        if (b->text() == "Cancel") b->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(service->configs->size(), 1u);
}

}  // namespace
