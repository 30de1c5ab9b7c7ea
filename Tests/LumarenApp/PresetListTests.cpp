// The preset list over the composition root's real preset service on the simulated machine, on
// virtual time: the panel's tap guard, the spinner's delay, rows disabled during an apply, one
// inline form at a time (a recording stand-in for the form), the mark after update and delete;
// and goldens of its rows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "LumarenApp/ContrastCheck.hpp"
#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/PanelCanvas.hpp"
#include "LumarenApp/views/foundation/ApplicationAppearance.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/presets/PresetFormModel.hpp"
#include "LumarenApp/views/presets/PresetListModel.hpp"
#include "LumarenApp/views/presets/PresetListView.hpp"
#include "LumarenApp/views/presets/PresetViews.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;
using lumaren::testing::hover;
using lumaren::testing::sendClick;
using platform::DisplayID;

std::string presetID(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "AAAAAAAA-0000-4000-8000-%012d", n);
    return text;
}

// The inline form as a recording stand-in: what was made, focused and closed, in order.
struct RecordingForms {
    std::vector<std::string> calls;
    std::map<std::string, std::function<void()>> close;

    PresetFormFactory factory() {
        return [this](const std::optional<DisplayPreset>& editing, std::function<void()> onClose) {
            const std::string who = editing ? editing->name : "new";
            calls.push_back("make " + who);
            close[who] = std::move(onClose);
            auto* form = new QWidget;
            form->setObjectName(QString::fromStdString("form " + who));
            form->setFixedHeight(120);
            auto* name = new QLineEdit(form);
            (void)name;
            return PresetForm{form, [this, who] { calls.push_back("focus " + who); }, {}};
        };
    }
};

struct PresetList : roottest::RootFixture {
    PanelOpenGuard guard;
    RecordingForms forms;

    void SetUp() override {
        std::filesystem::remove(platform::UserDefaults::defaultFile());
        root = roottest::openRoot(loop, sim::defaultWorld(), "preset-list.json");
        ASSERT_TRUE(root);
        root->displayManager();
        loop.advance(3);
    }
    void TearDown() override {
        machine().clearFault("all");
        loop.advance(2);
        RootFixture::TearDown();
    }
    PresetService& presets() { return root->presetService(); }
    // Runs the loop in small steps, letting background work settle between them.
    void run(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.01) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
    }

    DisplayPreset brightnessPreset(int n, std::string name, double brightness = 0.4) {
        DisplayPreset p{.id = presetID(n), .name = std::move(name), .icon = "display"};
        DisplayPresetEntry e{.id = presetID(100 + n),
                             .displayUUID = display(kExt1080)->displayUUID()};
        e.brightness = brightness;
        p.displays.push_back(e);
        return p;
    }
    // A preset whose apply switches the 4K's mode: it takes the window server's time.
    DisplayPreset modePreset(int n, std::string name) {
        DisplayPreset p{
            .id = presetID(n), .name = std::move(name), .icon = "display", .colorName = "purple"};
        DisplayPresetEntry e{.id = presetID(100 + n),
                             .displayUUID = display(kExt4k)->displayUUID()};
        e.width = 2560;
        e.height = 1440;
        e.isHiDPI = true;
        e.refreshRate = 60;
        p.displays.push_back(e);
        return p;
    }

    PresetViewDependencies dependencies() {
        return {.loop = loop,
                .presets = presets(),
                .notifications = root->notifications(),
                .theme = [] { return Theme{}; },
                .form = forms.factory()};
    }
    // The panel's block, made through the registry as the panel makes it.
    std::unique_ptr<PresetListView> panelList() {
        PanelViews views;
        registerPresetViews(views, dependencies());
        PanelViewArgs args;
        args.context = {&loop, &guard, {}};
        auto* list = dynamic_cast<PresetListView*>(views.make("PresetListView", args));
        EXPECT_NE(list, nullptr);
        std::unique_ptr<PresetListView> owned(list);
        layOut(*owned);
        return owned;
    }
    void layOut(QWidget& w) {
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.resize(308, w.sizeHint().height());
        w.show();
        QCoreApplication::sendPostedEvents();
        w.resize(308, w.sizeHint().height());
        QCoreApplication::sendPostedEvents();
    }
    void openedLongAgo() { guard.openedAt = loop.uptime() - 1; }
    // A menu item of a row, by its title.
    static void trigger(PresetRowFace* face, const QString& title) {
        ASSERT_NE(face, nullptr);
        std::unique_ptr<QMenu> menu(face->makeMenu());
        for (auto* action : menu->actions())
            if (action->text() == title) {
                action->trigger();
                return;
            }
        FAIL() << "no menu item " << title.toStdString();
    }

    // A menu item of a row of the app's panel, picked as a person picks it: a press on the row's
    // options button, then on the item, each where the machine lists it.
    void pickInPanel(PresetRowFace* face, const QString& title) {
        ASSERT_NE(face, nullptr);
        ASSERT_TRUE(roottest::pressOn(loop, machine(), *face->optionsButton()));
        ASSERT_TRUE(roottest::listedWindow(machine(), "menu")) << "the row's menu did not open";
        ASSERT_TRUE(roottest::pressNamed(loop, machine(), "menu", title.toStdString()))
            << "the menu lists no " << title.toStdString();
        EXPECT_FALSE(roottest::listedWindow(machine(), "menu")) << "the menu stayed open";
    }

    // The app's panel, open, with twelve presets: its column is taller than its cap.
    struct AtTheCap {
        PanelCanvas* canvas = nullptr;
        PresetListView* list = nullptr;
    };
    // As the loop's advance, in run()'s small steps.
    void advance(double seconds) {
        run(seconds);
        settle();
    }
    AtTheCap openPanelWithTwelvePresets() {
        for (int n = 1; n <= 12; ++n)
            presets().addPreset(brightnessPreset(n, "Preset " + std::to_string(n)));
        loop.runUntilIdle();
        root->appDelegate().startDisplayServices();
        advance(3);
        AtTheCap out;
        EXPECT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);
        out.canvas = &root->panelController()->canvas();
        EXPECT_GT(out.canvas->doc()->height(), out.canvas->viewport()->height())
            << "not at the cap";
        out.list = shownList();
        EXPECT_NE(out.list, nullptr);
        return out;
    }
    // The panel's preset list now.
    PresetListView* shownList() {
        PresetListView* list = nullptr;
        for (auto* w : root->panelController()->panel()->contentView()->findChildren<QWidget*>())
            if (auto* l = dynamic_cast<PresetListView*>(w)) list = l;
        return list;
    }
    QRect inViewport(const AtTheCap& at, QWidget& w) {
        return QRect(w.mapTo(at.canvas->viewport(), QPoint(0, 0)), w.size());
    }
    // A turn of the wheel over the middle of the panel's column, through the machine.
    bool wheelOverColumn(const AtTheCap& at, double notches) {
        return roottest::wheelOver(loop, machine(), "panel",
                                   *root->panelController()->panel()->contentView(),
                                   *at.canvas->viewport(), notches);
    }
    void setDark(bool on) { machine().run({"effects", "dark", on ? "on" : "off"}); }
    // A menu item of a row with a folder in the presets file's place, which no write can
    // replace; the file is back 0.1 s later.
    void triggerUnsaved(PresetRowFace* face, const QString& item) {
        const auto file = presets().fileURL();
        auto held = file;
        held += ".held";
        std::filesystem::rename(file, held);
        std::filesystem::create_directory(file);
        pickInPanel(face, item);
        advance(0.1);
        std::filesystem::remove(file);
        std::filesystem::rename(held, file);
    }
};

TEST(PresetListSummary, TheTooltipNamesEveryStoredResolution) {
    const auto entry = [](std::optional<std::int64_t> w, std::optional<std::int64_t> h,
                          std::optional<bool> hidpi) {
        DisplayPresetEntry e{.id = "E", .displayUUID = "D"};
        e.width = w;
        e.height = h;
        e.isHiDPI = hidpi;
        return e;
    };
    const struct {
        const char* what;
        std::vector<DisplayPresetEntry> entries;
        std::optional<std::string> summary;
    } cases[] = {
        {"no entries", {}, std::nullopt},
        {"no entry holds a resolution", {entry({}, {}, {}), entry({}, 900, {})}, std::nullopt},
        {"a width without a height", {entry(1920, {}, {})}, "—"},
        {"two entries",
         {entry(2560, 1440, true), entry(1920, 1080, false)},
         "2560×1440 HiDPI, 1920×1080"},
        {"entries without one are left out",
         {entry({}, {}, {}), entry(1512, 982, true)},
         "1512×982 HiDPI"},
    };
    for (const auto& c : cases) {
        DisplayPreset p{.id = "P", .name = "N", .icon = "display", .displays = c.entries};
        EXPECT_EQ(PresetListModel::resolutionSummary(p), c.summary) << c.what;
    }
}

TEST_F(PresetList, AClickAtAQuarterSecondAfterOpeningIsIgnoredAndOneLaterApplies) {
    presets().addPreset(brightnessPreset(1, "Reading"));
    auto list = panelList();
    loop.advance(1);
    guard.openedAt = loop.uptime();
    loop.advance(0.25);
    sendClick(list->face(presetID(1)));
    loop.advance(0.01);
    EXPECT_FALSE(presets().activePresetID.get()) << "0.25 s after opening is still too early";
    EXPECT_FALSE(presets().isApplying.get());
    // Now 0.26 s after opening.
    sendClick(list->face(presetID(1)));
    run(1);
    EXPECT_EQ(presets().activePresetID.get(), presetID(1));
    EXPECT_NEAR(display(kExt1080)->brightness.get(), 40, 1e-6);
    EXPECT_TRUE(list->face(presetID(1))->state().isCurrentMatch);

    // The settings page has no tap guard: a click right after the panel opened acts there.
    presets().addPreset(brightnessPreset(2, "Movie", 0.2));
    std::unique_ptr<QWidget> page(makePresetsPage(dependencies(), {}));
    layOut(*page);
    guard.openedAt = loop.uptime();
    auto* pageList = dynamic_cast<PresetListView*>(page.get());
    ASSERT_NE(pageList, nullptr);
    sendClick(pageList->face(presetID(2)));
    run(1);
    EXPECT_EQ(presets().activePresetID.get(), presetID(2));
}

TEST_F(PresetList, TheSpinnerShowsOnlyForAnApplyLongerThanAQuarterSecondAndRowsWait) {
    presets().addPreset(brightnessPreset(1, "Quick"));
    presets().addPreset(modePreset(2, "Slow"));
    auto list = panelList();
    openedLongAgo();
    std::vector<std::string> spinners;
    auto watch = list->model().changed.connect([&] {
        for (const auto& id : {presetID(1), presetID(2)})
            if (list->model().showsSpinner(id)) spinners.push_back(id);
    });

    // A quick apply ends before the delay: no spinner at any moment.
    sendClick(list->face(presetID(1)));
    run(0.5);
    EXPECT_EQ(presets().activePresetID.get(), presetID(1));
    EXPECT_TRUE(spinners.empty());
    EXPECT_EQ(list->face(presetID(1))->spinner(), nullptr);

    // A slow one: the window server takes a second to complete the switch.
    ASSERT_TRUE(machine().setFault("ws.config.complete=delay:1"));
    sendClick(list->face(presetID(2)));
    loop.advance(0);
    ASSERT_TRUE(presets().isApplying.get());
    // Every row's face waits for the apply, and its menus with it.
    for (const auto& id : {presetID(1), presetID(2)}) {
        EXPECT_FALSE(list->face(id)->isEnabled()) << id;
        EXPECT_FALSE(list->face(id)->optionsButton()->isEnabled()) << id;
    }
    sendClick(list->face(presetID(1)));
    list->model().remove(presetID(1));
    EXPECT_EQ(presets().presets->size(), 2u) << "no delete while a preset is applied";
    run(0.24);
    EXPECT_FALSE(list->model().showsSpinner(presetID(2)));
    EXPECT_EQ(list->face(presetID(2))->spinner(), nullptr);
    run(0.02);
    ASSERT_TRUE(presets().isApplying.get());
    EXPECT_TRUE(list->model().showsSpinner(presetID(2)));
    EXPECT_NE(list->face(presetID(2))->spinner(), nullptr);
    EXPECT_EQ(list->face(presetID(1))->spinner(), nullptr) << "only the applied preset's row";
    run(5);
    EXPECT_FALSE(presets().isApplying.get());
    EXPECT_EQ(list->face(presetID(2))->spinner(), nullptr);
    EXPECT_TRUE(list->face(presetID(1))->isEnabled());
    // The mark moved to the preset that finished, and the click during the apply did nothing.
    EXPECT_EQ(presets().activePresetID.get(), presetID(2));
    EXPECT_FALSE(list->face(presetID(1))->state().isCurrentMatch);
    EXPECT_TRUE(list->face(presetID(2))->state().isCurrentMatch);
    EXPECT_EQ(display(kExt4k)->currentDisplayMode.get()->width, 2560);
    EXPECT_EQ(spinners.front(), presetID(2));
}

TEST_F(PresetList, AListMadeDuringAnApplyShowsNoSpinnerForIt) {
    presets().addPreset(modePreset(2, "Slow"));
    ASSERT_TRUE(machine().setFault("ws.config.complete=delay:1"));
    presets().startApplying(presets().presets->front());
    loop.advance(0);
    ASSERT_TRUE(presets().isApplying.get());
    auto list = panelList();
    run(0.5);
    EXPECT_FALSE(list->model().showsSpinner(presetID(2)));
    EXPECT_FALSE(list->face(presetID(2))->isEnabled());
    run(5);
    EXPECT_TRUE(list->face(presetID(2))->isEnabled());
}

TEST_F(PresetList, OneFormAtATimeAndClosingThePanelClosesIt) {
    presets().addPreset(brightnessPreset(1, "Reading"));
    presets().addPreset(brightnessPreset(2, "Movie"));
    auto list = panelList();
    openedLongAgo();

    // New Preset: the form takes the row's place; its name field takes the focus once the
    // panel's spring has settled.
    sendClick(list->newPresetFace());
    EXPECT_TRUE(list->model().isShowingNewForm());
    ASSERT_NE(list->newPresetForm(), nullptr);
    EXPECT_TRUE(list->newPresetFace()->isHidden());
    EXPECT_EQ(forms.calls, std::vector<std::string>{"make new"});
    loop.advance(1);
    EXPECT_EQ(forms.calls, (std::vector<std::string>{"make new", "focus new"}));

    // Edit… on a preset closes the new-preset form and opens this one.
    trigger(list->face(presetID(1)), "Edit…");
    loop.advance(0);
    EXPECT_TRUE(list->model().isEditing(presetID(1)));
    EXPECT_EQ(list->newPresetForm(), nullptr);
    EXPECT_FALSE(list->newPresetFace()->isHidden());
    EXPECT_NE(list->form(presetID(1)), nullptr);
    EXPECT_EQ(list->face(presetID(1)), nullptr) << "the form stands in the face's place";
    // Edit… on another preset closes the first form.
    trigger(list->face(presetID(2)), "Edit…");
    loop.advance(1);
    EXPECT_EQ(list->form(presetID(1)), nullptr);
    EXPECT_NE(list->face(presetID(1)), nullptr);
    EXPECT_NE(list->form(presetID(2)), nullptr);
    EXPECT_EQ(forms.calls, (std::vector<std::string>{"make new", "focus new", "make Reading",
                                                     "make Movie", "focus Movie"}));

    // The form's own close (Cancel, Save).
    forms.close.at("Movie")();
    loop.advance(0);
    EXPECT_FALSE(list->model().activeEditor.get());
    EXPECT_EQ(list->form(presetID(2)), nullptr);

    // Closing the panel closes whichever form is open, without waiting for a spring.
    sendClick(list->newPresetFace());
    ASSERT_NE(list->newPresetForm(), nullptr);
    root->notifications().post(PresetListModel::kPanelDidClose);
    loop.advance(0);
    EXPECT_EQ(list->newPresetForm(), nullptr);
    EXPECT_FALSE(list->newPresetFace()->isHidden());
    trigger(list->face(presetID(1)), "Edit…");
    loop.advance(0);
    ASSERT_NE(list->form(presetID(1)), nullptr);
    root->notifications().post(PresetListModel::kPanelDidClose);
    loop.advance(0);
    EXPECT_EQ(list->form(presetID(1)), nullptr);
    EXPECT_NE(list->face(presetID(1)), nullptr);

    // And the reverse: New Preset closes an open edit form.
    trigger(list->face(presetID(1)), "Edit…");
    loop.advance(0);
    ASSERT_NE(list->form(presetID(1)), nullptr);
    sendClick(list->newPresetFace());
    EXPECT_EQ(list->form(presetID(1)), nullptr);
    EXPECT_NE(list->newPresetForm(), nullptr);

    // A new list (the panel built again) starts with no form.
    trigger(list->face(presetID(1)), "Edit…");
    loop.advance(0);
    auto again = panelList();
    EXPECT_FALSE(again->model().activeEditor.get());
    EXPECT_EQ(again->form(presetID(1)), nullptr);
}

TEST_F(PresetList, UpdateAndDeleteMoveTheMark) {
    presets().addPreset(brightnessPreset(1, "Reading"));
    presets().addPreset(brightnessPreset(2, "Movie", 0.2));
    auto list = panelList();
    openedLongAgo();
    sendClick(list->face(presetID(1)));
    run(1);
    ASSERT_TRUE(list->face(presetID(1))->state().isCurrentMatch);
    EXPECT_EQ(list->face(presetID(1))->accessibleDescription(), "Currently active");

    // Update to Current Settings makes that row the current one, with the brightness of now.
    trigger(list->face(presetID(2)), "Update to Current Settings");
    loop.advance(0);
    EXPECT_EQ(presets().activePresetID.get(), presetID(2));
    EXPECT_FALSE(list->face(presetID(1))->state().isCurrentMatch);
    EXPECT_TRUE(list->face(presetID(2))->state().isCurrentMatch);
    EXPECT_EQ(list->face(presetID(1))->accessibleDescription(), "");
    EXPECT_TRUE(list->face(presetID(2))->nameFont().weight() == QFont::DemiBold);

    // Delete removes the row at once, without asking; the current one gone, no row is marked.
    trigger(list->face(presetID(2)), "Delete");
    loop.advance(0);
    EXPECT_EQ(list->rowIDs(), std::vector<std::string>{presetID(1)});
    EXPECT_FALSE(presets().activePresetID.get());
    EXPECT_FALSE(list->face(presetID(1))->state().isCurrentMatch);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// On a read-only folder a preset deleted from the panel used to vanish and come back after a
// restart, with no word.
TEST_F(PresetList, ARowsChangeTheFileCannotTakeIsSaidNotToBeSaved) {
    presets().addPreset(brightnessPreset(1, "Reading"));
    presets().addPreset(brightnessPreset(2, "Movie", 0.2));
    loop.runUntilIdle();  // the file has both
    auto list = panelList();
    const auto file = presets().fileURL();
    const auto stored = [&] {
        std::vector<std::string> names;
        const auto decoded = decodePresetsFile(lumaren::testing::readFile(file));
        for (const auto& p : decoded.value()) names.push_back(p.name);
        return names;
    };
    // A folder in the file's place, which no write can replace: the settings store's worker
    // writes, and a test run as root obeys file permissions on its own thread only.
    const auto readOnly = [&](const QString& item, const std::string& id) {
        auto held = file;
        held += ".held";
        std::filesystem::rename(file, held);
        std::filesystem::create_directory(file);
        trigger(list->face(id), item);
        loop.advance(0);
        std::filesystem::remove(file);
        std::filesystem::rename(held, file);
    };
    EXPECT_TRUE(list->failureLine()->isHidden());

    // The row goes, and the line under the rows says the change was not saved, for as long as
    // the preset form says it of its own.
    readOnly("Delete", presetID(2));
    EXPECT_EQ(list->rowIDs(), std::vector<std::string>{presetID(1)});
    EXPECT_EQ(stored(), (std::vector<std::string>{"Reading", "Movie"}));
    EXPECT_FALSE(list->failureLine()->isHidden());
    EXPECT_EQ(list->failureLine()->text(), "Couldn't save the preset.");
    EXPECT_EQ(list->failureLine()->accessibleName(), "Couldn't save the preset.");
    layOut(*list);
    EXPECT_TRUE(GoldenImage::matches(*list, "preset-list-unsaved"));
    loop.advance(PresetFormModel::kFailureSeconds - 0.1);
    EXPECT_FALSE(list->failureLine()->isHidden());
    loop.advance(0.2);
    EXPECT_TRUE(list->failureLine()->isHidden());

    // "Update to Current Settings" says the same; the next change the file takes writes the
    // whole list, the delete with it, and the line goes.
    readOnly("Update to Current Settings", presetID(1));
    EXPECT_FALSE(list->failureLine()->isHidden());
    trigger(list->face(presetID(1)), "Update to Current Settings");
    loop.advance(0);
    EXPECT_TRUE(list->failureLine()->isHidden());
    EXPECT_EQ(stored(), std::vector<std::string>{"Reading"});
}

// With twelve presets the panel's column is taller than its cap. A delete of the first row that
// the file cannot take used to say so under the twelfth row, below the part of the column in
// view: the line is where the row was, in view, and the column stays where the user has it; the
// row stays gone, as a delete leaves it.
TEST_F(PresetList, AFailedDeleteInThePanelIsSaidWhereTheRowWasWithoutScrolling) {
    const auto at = openPanelWithTwelvePresets();
    ASSERT_NE(at.list, nullptr);
    auto& canvas = *at.canvas;
    auto* list = at.list;
    ASSERT_EQ(list->rowIDs().size(), 12u);
    auto* first = list->face(presetID(1));
    const QRect row = inViewport(at, *first);
    ASSERT_GE(row.top(), 0);
    ASSERT_LE(row.bottom(), canvas.viewport()->height());
    const double scrolled = canvas.scrollOffset();
    ASSERT_GE(inViewport(at, *list->face(presetID(12))).top(), canvas.viewport()->height())
        << "the last row is below the part in view";

    // A save the file cannot take, and a second on.
    const auto unsaved = [&](PresetRowFace* face, const QString& item) {
        triggerUnsaved(face, item);
        advance(1);
    };
    openedLongAgo();
    unsaved(first, "Delete");

    EXPECT_EQ(list->rowIDs().size(), 11u);
    EXPECT_EQ(list->face(presetID(1)), nullptr) << "the row stays gone";
    ASSERT_FALSE(list->failureLine()->isHidden());
    EXPECT_EQ(list->failureLine()->text(), "Couldn't save the preset.");
    EXPECT_EQ(canvas.scrollOffset(), scrolled) << "the column scrolled on its own";
    const QRect line = inViewport(at, *list->failureLine());
    EXPECT_EQ(line.top(), row.top()) << "where the row was";
    EXPECT_GE(line.top(), 0);
    EXPECT_LE(line.bottom(), canvas.viewport()->height()) << "below the part in view";
    EXPECT_EQ(inViewport(at, *list->face(presetID(2))).top(), line.bottom() + 1)
        << "the next row follows it";

    // An update the file cannot take: the line under the row updated.
    unsaved(list->face(presetID(5)), "Update to Current Settings");
    ASSERT_FALSE(list->failureLine()->isHidden());
    EXPECT_EQ(inViewport(at, *list->failureLine()).top(),
              inViewport(at, *list->face(presetID(5))).bottom() + 1);
    EXPECT_EQ(inViewport(at, *list->face(presetID(6))).top(),
              inViewport(at, *list->failureLine()).bottom() + 1);
    EXPECT_EQ(canvas.scrollOffset(), scrolled);
    root->panelController()->closePanel(false);
    advance(1);
}

// A switch of look re-tints the panel where it stands. It used to make the panel's blocks
// again, and the line of a delete the file could not take went with the old list at once.
TEST_F(PresetList, ALookSwitchKeepsTheFailureLineForItsOwnTime) {
    const auto at = openPanelWithTwelvePresets();
    ASSERT_NE(at.list, nullptr);
    openedLongAgo();
    const double start = loop.uptime();
    triggerUnsaved(at.list->face(presetID(1)), "Delete");
    ASSERT_FALSE(at.list->failureLine()->isHidden());
    advance(0.2);
    const double scrolled = at.canvas->scrollOffset();
    setDark(true);
    advance(0.5);
    EXPECT_EQ(at.canvas->scrollOffset(), scrolled) << "the column moved";
    auto* list = shownList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, at.list) << "the list was made again";
    EXPECT_FALSE(list->failureLine()->isHidden());
    EXPECT_EQ(list->failureLine()->text(), "Couldn't save the preset.");
    EXPECT_EQ(list->failureLine()->palette().color(QPalette::WindowText),
              Theme{true}.tint(Theme::Tint::red))
        << "drawn in the new look";
    advance(start + PresetFormModel::kFailureSeconds - 0.1 - loop.uptime());
    EXPECT_FALSE(list->failureLine()->isHidden()) << "cleared before its time";
    advance(0.3);
    EXPECT_TRUE(list->failureLine()->isHidden()) << "kept past its time";
    root->panelController()->closePanel(false);
    advance(1);
}

// The column moves only by the wheel: a switch of look leaves it where the user has it (it used
// to jump to its end), and so does a close and reopen after it.
TEST_F(PresetList, ALookSwitchLeavesTheColumnWhereTheWheelPutIt) {
    const auto at = openPanelWithTwelvePresets();
    ASSERT_NE(at.list, nullptr);
    auto& canvas = *at.canvas;
    // The panel has the keyboard, on a row of the column, as after a Tab.
    QApplication::setActiveWindow(root->panelController()->panel());
    at.list->face(presetID(1))->setFocus(Qt::TabFocusReason);
    advance(0.5);
    ASSERT_TRUE(at.list->face(presetID(1))->hasFocus());
    ASSERT_TRUE(wheelOverColumn(at, -1));
    advance(0.5);
    const double scrolled = canvas.scrollOffset();
    const double overflow = canvas.doc()->height() - canvas.viewport()->height();
    ASSERT_GT(scrolled, 0);
    ASSERT_LT(scrolled, overflow) << "at the end already";
    const QRect row = inViewport(at, *at.list->face(presetID(1)));

    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        setDark(dark);
        advance(0.5);
        EXPECT_EQ(canvas.scrollOffset(), scrolled);
        ASSERT_TRUE(canvas.scrollFade()->bottom());
        EXPECT_EQ(canvas.scrollFade()->dark(), dark) << "the edge fades into the old look";
        ASSERT_TRUE(shownList());
        EXPECT_EQ(inViewport(at, *shownList()->face(presetID(1))), row);
    }
    root->panelController()->closePanel(false);
    advance(1);
    ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
    advance(1);
    EXPECT_EQ(canvas.scrollOffset(), scrolled);
    EXPECT_EQ(inViewport(at, *shownList()->face(presetID(1))), row);
    root->panelController()->closePanel(false);
    advance(1);
}

// The wheel over the panel, as a person turns it: the column scrolls under the pointer, the
// rows move where the machine lists them, and the opposite turn puts them back.
TEST_F(PresetList, TheMachinesWheelScrollsTheColumnAndTheOppositeTurnPutsItBack) {
    const auto at = openPanelWithTwelvePresets();
    ASSERT_NE(at.list, nullptr);
    auto* first = at.list->face(presetID(1));
    const auto before = roottest::listedAs(loop, machine(), *first);
    ASSERT_TRUE(before);
    ASSERT_EQ(at.canvas->scrollOffset(), 0);

    ASSERT_TRUE(wheelOverColumn(at, -2));
    advance(0.5);
    const double scrolled = at.canvas->scrollOffset();
    EXPECT_GT(scrolled, 0);
    const auto after = roottest::listedAs(loop, machine(), *first);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->second.frame.origin.y, before->second.frame.origin.y - scrolled)
        << "the row is listed where it is drawn";
    EXPECT_EQ(after->second.frame.origin.x, before->second.frame.origin.x);

    ASSERT_TRUE(wheelOverColumn(at, 2));
    advance(0.5);
    EXPECT_EQ(at.canvas->scrollOffset(), 0);
    const auto back = roottest::listedAs(loop, machine(), *first);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->second.frame, before->second.frame);
}

TEST_F(PresetList, TheRowsMenuHasItsThreeItemsWithDeleteApart) {
    presets().addPreset(brightnessPreset(1, "Reading"));
    auto list = panelList();
    auto* face = list->face(presetID(1));
    EXPECT_EQ(face->optionsButton()->accessibleName(), "Preset options");
    std::unique_ptr<QMenu> menu(face->makeMenu());
    std::vector<std::string> items;
    for (auto* a : menu->actions())
        items.push_back(a->isSeparator() ? "—" : a->text().toStdString());
    EXPECT_EQ(items,
              (std::vector<std::string>{"Update to Current Settings", "Edit…", "—", "Delete"}));
    // No presets: only the new-preset row.
    list->model().remove(presetID(1));
    loop.advance(0);
    EXPECT_TRUE(list->rowIDs().empty());
    EXPECT_FALSE(list->newPresetFace()->isHidden());
    EXPECT_EQ(list->newPresetFace()->accessibleName(), "New Preset");
}

// The row's menu stands out from the dark panel it opens over (a rim, where the toolkit's frame
// was the panel's own shade), and its Delete reads as the item that destroys: in red.
TEST_F(PresetList, TheMenuStandsOutOnTheDarkPanelAndItsDeleteIsRed) {
    presets().addPreset(brightnessPreset(1, "Reading"));
    const QPalette previous = QApplication::palette();
    QApplication::setPalette(ApplicationAppearance::darkPalette());
    auto deps = dependencies();
    deps.theme = [] { return Theme{true}; };
    PanelViews views;
    registerPresetViews(views, deps);
    PanelViewArgs args;
    args.context = {&loop, &guard, {}};
    std::unique_ptr<PresetListView> list(
        dynamic_cast<PresetListView*>(views.make("PresetListView", args)));
    ASSERT_NE(list, nullptr);
    layOut(*list);
    std::unique_ptr<QMenu> menu(list->face(presetID(1))->makeMenu());
    menu->popup(QPoint(0, 0));
    QCoreApplication::sendPostedEvents();
    const QImage image = menu->grab().toImage();
    QColor panel = Theme::Panel::backdrop(true);
    panel.setAlphaF(1);
    for (const QPoint edge : {QPoint(0, image.height() / 2), QPoint(image.width() / 2, 0),
                              QPoint(image.width() - 1, image.height() / 2)})
        EXPECT_GE(lumaren::testing::contrastRatio(image.pixelColor(edge), panel), 1.8)
            << edge.x() << "," << edge.y() << " " << image.pixelColor(edge).name().toStdString();
    // Delete, the last item, is drawn in red, and nothing above it is.
    const QRect remove = menu->actionGeometry(menu->actions().back());
    const auto reds = [&image](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 180 && c.green() < 120 && c.blue() < 120) ++n;
            }
        return n;
    };
    EXPECT_GT(reds(remove), 20);
    EXPECT_EQ(reds(menu->actionGeometry(menu->actions().front())), 0);
    EXPECT_TRUE(GoldenImage::matches(image, "preset-menu-dark"));
    menu->close();
    QApplication::setPalette(previous);
}

TEST_F(PresetList, RowGoldens) {
    auto current = brightnessPreset(1, "Reading");
    current.shortcut = KeyboardShortcut{46, 0x1000 | 0x800, "M"};
    current.colorName = "orange";
    current.icon = "sun.max.fill";
    presets().addPreset(current);
    auto plain = brightnessPreset(2, "Movie Night", 0.2);
    plain.icon = "tv.fill";
    presets().addPreset(plain);
    presets().addPreset(modePreset(3, "Desk"));
    auto list = panelList();
    openedLongAgo();
    sendClick(list->face(presetID(1)));
    run(1);
    ASSERT_TRUE(list->face(presetID(1))->state().isCurrentMatch);
    hover(list->face(presetID(2)));
    EXPECT_TRUE(list->face(presetID(2))->isHovered());
    EXPECT_EQ(list->face(presetID(1))->toolTip(), "");
    EXPECT_EQ(list->face(presetID(3))->toolTip(), "2560×1440 HiDPI");
    // Current with a shortcut, hovered with its options, a plain row, the new-preset row.
    EXPECT_TRUE(GoldenImage::matches(*list, "preset-list-rows"));

    // The spinner in place of the chip, while the slow preset is being applied.
    ASSERT_TRUE(machine().setFault("ws.config.complete=delay:1"));
    sendClick(list->face(presetID(3)));
    run(0.3);
    ASSERT_NE(list->face(presetID(3))->spinner(), nullptr);
    EXPECT_TRUE(GoldenImage::matches(*list->face(presetID(3)), "preset-row-spinner"));
    run(5);
}

}  // namespace
}  // namespace lumaren
