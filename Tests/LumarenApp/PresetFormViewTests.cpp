// The preset form as widgets over the real preset store: the icon chip, the icon choices and
// the capture rows in their states, the whole card for a new and an edited preset with the
// picker open, and the card's wiring (name, picker, switches, Save, the failure line).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumarenApp/PresetTestSupport.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/services/HotkeyService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/presets/PresetColors.hpp"
#include "LumarenApp/views/presets/PresetFormControls.hpp"
#include "LumarenApp/views/presets/PresetFormView.hpp"
#include "LumarenApp/views/settings/ShortcutRecorderRow.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"
#include "Support/ViewTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::presettest;
using lumaren::testing::GoldenImage;

namespace {

// Both side margins come off: 308 − 2 × 12 = 284. The capture rows and the form images are drawn
// at this width, and the ellipsis expected in CaptureRows depends on it too, so a new value means
// new golden images.
constexpr int kCardWidth = 284;  // the panel's 308 less the host's 12-point margins
// storedPreset() saves under this id, and the thumbnail callback in the edit test checks that it
// is handed the same one.
const std::string kFormPresetID = "AAAAAAAA-0000-4000-8000-000000000001";

// Draws a widget over the panel's backdrop, as the panel shows it.
QImage onBackdrop(QWidget& widget, bool dark) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Theme::Panel::backdrop(dark));
    // The default render flags include DrawWindowBackground, which would let the widget paint its
    // own background over the fill. DrawChildren alone keeps the backdrop visible between the
    // controls.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Keys pressed in a widget, as the toolkit delivers them.
void press(QWidget* target, int key, const QString& text = {}) {
    // sendEvent delivers synchronously, so the effects of the key are visible when press() returns
    // and the events can live on the stack. The target gets the key whether or not it has the
    // focus.
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
}
void typeText(QWidget* target, const QString& text) {
    // Qt's key codes for letters equal their upper-case code points, so 'w' is sent as key 0x57,
    // Key_W, while the event text stays "w". The line edit inserts the text, so the typed case
    // survives.
    for (const QChar c : text) press(target, c.toUpper().unicode(), QString(c));
}

// The base is constructed before these members, so the initialisers below can already use its
// loop, machine, usage and fakes. Forms built in a test are locals of that test and die before the
// fixture they point into.
struct PresetFormViewTest : PresetStoreFixture {
    platform::NotificationCenter notifications{loop};
    // Read through a callback that looks at the member itself, so a test fills it before building
    // a form whose first state should include a display that is out.
    std::vector<PresetFormSources::Named> disconnected;
    Theme theme{false};
    // Counts calls of the form's closing callback, which runs after a successful save, after
    // Cancel, and when the edited preset doesn't exist.
    int closes = 0;
    HotkeyService hotkeys{HotkeyService::Dependencies{
        .loop = loop,
        .hotKeys = machine.hotKeys(),
        .input = machine.input(),
        .screens = machine.screens(),
        .workspace = machine.workspace(),
        .usage = usage,
        .displays = [this] { return fakes.list; },
        .adjustBrightness = [](bool) {},
        .postMediaKey = [](int) {},
        .setDisplayMode = [](DisplayMode, platform::DisplayID) -> platform::Task<bool> {
            // Reports success at once without touching a display; the co_return is what makes the
            // lambda a coroutine that yields the Task<bool>.
            co_return true;
        },
    }};

    // The two displays are listed before make() runs, and the store is handed to forms only after
    // that.
    PresetFormViewTest() : PresetStoreFixture("formview.json") {
        listDisplays({1u, 2u}, true);
        make();
    }

    PresetFormDependencies dependencies() {
        // The loop, store and notifications go in as raw pointers and the lambdas capture the
        // fixture, so a form must not outlive it. The lambdas read the members at the time of the
        // call, not a copy taken here. The locale is fixed so that the expected texts don't depend
        // on the machine that runs the tests.
        return {.loop = &loop,
                .presets = store.get(),
                .notifications = &notifications,
                .sources = {.displays = [this] { return fakes.list; },
                            .disconnected = [this] { return disconnected; },
                            .virtualConfigs = {},
                            .activeConfigIDs = {}},
                .localize = {},
                .theme = [this] { return theme; },
                .shortcutRow =
                    presetShortcutRecorder(RowContext{&loop, nullptr, {}}, notifications, hotkeys),
                .thumbnail = {},
                .locale = QLocale(QLocale::English, QLocale::UnitedStates)};
    }

    std::unique_ptr<PresetFormView> form(std::optional<std::string> id = std::nullopt,
                                         PresetFormDependencies deps = {}) {
        // A null loop means that the caller passed no dependencies. A test that wants to change
        // one must start from dependencies() and edit the result; a struct filled by hand without
        // a loop would be replaced here whole.
        if (!deps.loop) deps = dependencies();
        std::unique_ptr<PresetFormView> view(
            makePresetForm(std::move(deps), std::move(id), [this] { ++closes; }));
        // The card is a top-level widget here with no layout around it, so its height has to be
        // set by hand from its size hint.
        view->resize(kCardWidth, view->sizeHint().height());
        view->show();
        QApplication::processEvents();
        return view;
    }

    // Sizes the card again after something in it has appeared, such as the picker; without this
    // the image would be taken at the height of the closed card.
    void fit(QWidget& view) {
        view.resize(kCardWidth, view.sizeHint().height());
        QApplication::processEvents();
    }

    // Stores a preset with one connected display and one switched off, and returns its id. It must
    // run before form(id), which looks the preset up in the store.
    std::string storedPreset() {
        DisplayPreset p;
        p.id = kFormPresetID;
        p.name = "Evening desk";
        p.icon = "moon.fill";
        p.colorName = "purple";
        DisplayPresetEntry e;
        e.id = "EEEEEEEE-0000-4000-8000-000000000001";
        // The UUID of a listed display, so this entry belongs to a display that is present.
        e.displayUUID = fakes.list.front()->displayUUID();
        e.width = 2560;
        e.height = 1440;
        e.isHiDPI = true;
        // This is 34.5 percent, and the edit test expects "35%". Truncating, or rounding halves to
        // even, would give 34%.
        e.brightness = 0.345;
        e.arrangementX = 0;
        e.arrangementY = 0;
        DisplayPresetEntry off;
        off.id = "EEEEEEEE-0000-4000-8000-000000000002";
        // This UUID isn't taken from the display list. The name "Side" that the form shows for it
        // comes from the disconnected list, which the test has to fill with the same UUID.
        off.displayUUID = "UUID-SIDE";
        off.connected = false;
        p.displays = {e, off};
        store->addPreset(p);
        return p.id;
    }
};

// ---- The controls ----

TEST_F(PresetFormViewTest, IconChipStates) {
    // Closed and resting: no ring, chevron down; hovered: a faint ring; open: a strong ring and
    // the chevron up, hovered or not.
    EXPECT_EQ(PresetIconButton::ringOpacity(false, false), 0);
    // The first argument is open and the second hovered. Open decides alone: 0.9 with or without
    // the pointer, while hovering counts only on a closed chip.
    EXPECT_EQ(PresetIconButton::ringOpacity(false, true), 0.3);
    EXPECT_EQ(PresetIconButton::ringOpacity(true, false), 0.9);
    EXPECT_EQ(PresetIconButton::ringOpacity(true, true), 0.9);
    EXPECT_EQ(PresetIconButton::chevronRotation(false), 0);
    EXPECT_EQ(PresetIconButton::chevronRotation(true), 180);

    // The strip is declared before its chips so that they are destroyed first and detach from it.
    // In the other order the strip would delete children that live on the stack.
    QWidget strip;
    strip.setFixedSize(3 * 44, 44);
    PresetIconButton closed("display", Theme::Tint::blue, false, &strip);
    PresetIconButton hovered("briefcase.fill", Theme::Tint::green, false, &strip);
    PresetIconButton open("moon.fill", Theme::Tint::purple, true, &strip);
    // Chips start at 4, 48 and 92 in a strip 132 wide, one in each 44-point cell.
    int x = 4;
    for (auto* chip : {&closed, &hovered, &open}) {
        chip->setTheme(theme);
        chip->move(x, 4);
        x += 44;
    }
    strip.show();
    // No real pointer moves in the test, so the hover state is brought about by sending the enter
    // event directly to the middle chip.
    QEnterEvent enter({10, 10}, {10, 10}, {10, 10});
    QApplication::sendEvent(&hovered, &enter);
    EXPECT_TRUE(hovered.isHovered());
    EXPECT_EQ(closed.accessibleName(), "Choose icon and color");
    EXPECT_EQ(closed.toolTip(), "Icon & color");
    EXPECT_TRUE(GoldenImage::matches(onBackdrop(strip, false), "preset-icon-chip"));
}

TEST_F(PresetFormViewTest, IconOptionStates) {
    // The arguments are selected, hovered, the preset's colour and the theme. Red is passed in
    // each case, though it may show up only in the selected one.
    const auto plain = IconOptionButton::look(false, false, Qt::red, theme);
    EXPECT_EQ(plain.symbol, theme.secondary());
    EXPECT_EQ(plain.fill, QColor(Qt::transparent));
    const auto hover = IconOptionButton::look(false, true, Qt::red, theme);
    EXPECT_EQ(hover.symbol, theme.primary());
    EXPECT_EQ(hover.fill, theme.primary(0.08));
    // Selected wins over hovered.
    const auto chosen = IconOptionButton::look(true, true, Qt::red, theme);
    EXPECT_EQ(chosen.symbol, QColor(Qt::white));
    EXPECT_EQ(chosen.fill, QColor(Qt::red));

    for (bool dark : {false, true}) {
        const Theme look{dark};
        QWidget strip;
        strip.setFixedSize(3 * 30 + 2, 30);
        IconOptionButton a("display", "Display", &strip), b("sun.max.fill", "Day", &strip),
            c("gamecontroller.fill", "Gaming", &strip);
        // The three buttons get the same colour, but only the selected one may use it as its fill;
        // the image would show a leak into the other two.
        a.setState(false, Theme::Tint::pink);
        b.setState(false, Theme::Tint::pink);
        c.setState(true, Theme::Tint::pink);
        // Buttons start at 2, 32 and 62 in a strip 92 wide.
        int x = 2;
        for (auto* button : {&a, &b, &c}) {
            button->setTheme(look);
            button->move(x, 2);
            x += 30;
        }
        strip.show();
        QEnterEvent enter({5, 5}, {5, 5}, {5, 5});
        QApplication::sendEvent(&b, &enter);
        EXPECT_TRUE(b.isHovered());
        EXPECT_EQ(c.accessibleName(), "Gaming");
        EXPECT_TRUE(c.isChecked());
        EXPECT_TRUE(GoldenImage::matches(
            onBackdrop(strip, dark), dark ? "preset-icon-options-dark" : "preset-icon-options"));
    }
}

TEST_F(PresetFormViewTest, CaptureRows) {
    // The bindings refer to these locals, so a click on a switch writes straight into them. They
    // are declared before the list and therefore outlive the rows that it owns.
    bool resolution = true, brightness = false, connection = true, color = true;
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    auto* withDetail = new CaptureToggleRow(
        loop, {"rectangle.on.rectangle", Theme::Tint::blue, "Resolution", "2560×1440 HiDPI"},
        Binding<bool>::of(resolution), &list);
    auto* off =
        new CaptureToggleRow(loop, {"sun.max.fill", Theme::Tint::orange, "Brightness", "35%"},
                             Binding<bool>::of(brightness), &list);
    auto* longDetail =
        new CaptureToggleRow(loop,
                             {"power", Theme::Tint::green, "Connection",
                              "Built-in Retina Display, Studio Display, and Side Monitor off"},
                             Binding<bool>::of(connection), &list);
    auto* empty =
        new CaptureToggleRow(loop, {"paintpalette.fill", Theme::Tint::pink, "Color Profile", ""},
                             Binding<bool>::of(color), &list);
    for (auto* row : {withDetail, off, longDetail, empty}) {
        row->setTheme(theme);
        layout->addWidget(row);
    }
    list.resize(kCardWidth, list.sizeHint().height());
    list.show();
    // Lets a second pass on the loop so that the badges are at rest before their activeness is
    // read and the image is taken.
    advance(1);

    EXPECT_TRUE(withDetail->showsDetail());
    EXPECT_EQ(withDetail->detailText(), "2560×1440 HiDPI");
    EXPECT_FALSE(off->showsDetail());  // off: no detail, subdued badge
    EXPECT_EQ(off->badge()->activeness(), 0);
    EXPECT_FALSE(empty->showsDetail());  // an empty detail is none
    EXPECT_TRUE(longDetail->showsDetail());
    // Takes the last label found in the row as the detail line, so it relies on the order in which
    // the row creates its labels.
    const auto* line = longDetail->findChildren<QLabel*>().back();
    // U+2026 is the ellipsis: the three-part text doesn't fit the row's width and must be cut, not
    // wrapped or allowed to widen the card.
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    EXPECT_TRUE(GoldenImage::matches(onBackdrop(list, false), "preset-capture-rows"));

    // Switching off hides the detail and subdues the badge; on shows them again.
    withDetail->control()->click();
    EXPECT_FALSE(resolution);
    EXPECT_FALSE(withDetail->showsDetail());
    // The detail goes at once with the click, but the badge is read only after time has passed on
    // the loop.
    advance(1);
    EXPECT_EQ(withDetail->badge()->activeness(), 0);
    withDetail->control()->click();
    EXPECT_TRUE(resolution);
    EXPECT_TRUE(withDetail->showsDetail());
}

// ---- The card ----

TEST_F(PresetFormViewTest, NewPresetFormWithThePickerOpen) {
    // Set before the form is built, because the form decides from it whether Connection starts
    // switched on.
    disconnected = {{"UUID-SIDE", "Side"}};
    auto view = form();
    auto& m = *view->model();
    EXPECT_EQ(view->nameField()->placeholderText(), "Preset name");
    EXPECT_TRUE(m.includeConnection);  // a display is taken out
    EXPECT_FALSE(view->picker()->isVisible());
    // The name is still empty, which alone keeps Save disabled: Connection, at least, is already
    // switched on.
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_EQ(view->recaptureSwitch(), nullptr);
    EXPECT_FALSE(view->captureRow(PresetCapture::hdr)->isVisible());  // no display can switch HDR
    EXPECT_EQ(view->iconButtons().size(), 8u);
    EXPECT_EQ(view->swatches().size(), 10u);
    EXPECT_EQ(view->swatches()[1]->accessibleName(), "indigo color");

    view->iconButton()->click();
    EXPECT_TRUE(view->picker()->isVisible());
    EXPECT_TRUE(view->iconButton()->isOpen());
    view->iconButtons()[7]->click();  // Work
    view->swatches()[7]->click();     // green
    EXPECT_EQ(m.selectedIcon, "briefcase.fill");
    EXPECT_EQ(m.selectedColor, "green");
    EXPECT_TRUE(view->swatches()[7]->isChecked());
    EXPECT_FALSE(view->swatches()[0]->isChecked());
    EXPECT_TRUE(view->iconButtons()[7]->isSelected());
    typeText(view->nameField(), "Work");
    EXPECT_EQ(m.presetName, "Work");
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_EQ(view->saveButton()->text(), "Save");
    // The picker has made the card taller, so it is resized before time is advanced and the image
    // taken.
    fit(*view);
    advance(1);
    EXPECT_TRUE(GoldenImage::matches(onBackdrop(*view, false), "preset-form-new-picker"));

    // Every switch off disables Save.
    for (auto capture : kAllPresetCaptures)
        if (view->captureRow(capture)->isOn()) view->captureRow(capture)->control()->click();
    // The loop clicks only the rows that are on. A click toggles, so clicking a row that is off
    // would switch it on and leave something selected.
    EXPECT_TRUE(m.nothingSelected());
    EXPECT_FALSE(view->saveButton()->isEnabled());
    // Return does nothing then.
    press(view->nameField(), Qt::Key_Return, "\r");
    EXPECT_TRUE(store->presets.get().empty());
    // The name is still "Work", so one capture is enough for Return to save again.
    view->captureRow(PresetCapture::brightness)->control()->click();
    press(view->nameField(), Qt::Key_Return, "\r");
    // One close in total also shows that the earlier Return, with nothing selected, didn't close
    // the card.
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(store->presets.get().size(), 1u);
    EXPECT_EQ(store->presets.get().front().name, "Work");
    EXPECT_EQ(store->presets.get().front().includedCaptures(),
              std::set<PresetCapture>{PresetCapture::brightness});
}

TEST_F(PresetFormViewTest, EditFormWithThePickerOpen) {
    disconnected = {{"UUID-SIDE", "Side"}};
    const auto id = storedPreset();
    int thumbnails = 0;
    auto deps = dependencies();
    // The factory is called anew whenever the form needs a tile, with the current states of
    // Resolution and Brightness. Its counter shows when the form rebuilds the tile.
    deps.thumbnail = [&](const DisplayPreset& p, bool res, bool bright) -> QWidget* {
        ++thumbnails;
        EXPECT_EQ(p.id, kFormPresetID);
        auto* tile = new QLabel(QString("thumbnail %1 %2").arg(res).arg(bright));
        tile->setAlignment(Qt::AlignCenter);
        tile->setStyleSheet("background: #8090a0; color: white;");
        return tile;
    };
    auto view = form(id, deps);
    auto& m = *view->model();
    EXPECT_EQ(view->nameField()->text(), "Evening desk");
    EXPECT_EQ(view->captureRow(PresetCapture::resolution)->detailText(), "2560×1440 HiDPI");
    EXPECT_EQ(view->captureRow(PresetCapture::brightness)->detailText(), "35%");
    EXPECT_EQ(view->captureRow(PresetCapture::connection)->detailText(), "Side off");
    ASSERT_NE(view->thumbnail(), nullptr);
    EXPECT_EQ(thumbnails, 1);
    // The recapture switch exists only when a stored preset is edited; for a new preset the
    // accessor returns null.
    ASSERT_NE(view->recaptureSwitch(), nullptr);
    view->iconButton()->click();
    fit(*view);
    advance(1);
    EXPECT_TRUE(GoldenImage::matches(onBackdrop(*view, false), "preset-form-edit-picker"));
    view->setTheme(Theme{true});
    EXPECT_TRUE(GoldenImage::matches(onBackdrop(*view, true), "preset-form-edit-picker-dark"));
    view->setTheme(theme);

    // The thumbnail follows the switches; Arrangement off hides it.
    view->captureRow(PresetCapture::brightness)->control()->click();
    // The count was 1 when the form was built, so the single rebuild comes from this click.
    // Opening the picker and changing the theme twice didn't make another tile.
    EXPECT_EQ(thumbnails, 2);
    view->captureRow(PresetCapture::arrangement)->control()->click();
    EXPECT_EQ(view->thumbnail(), nullptr);
    view->captureRow(PresetCapture::arrangement)->control()->click();
    EXPECT_NE(view->thumbnail(), nullptr);

    view->recaptureSwitch()->click();
    EXPECT_TRUE(m.recaptureValues);
    view->cancelButton()->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(store->presets.get().front().name, "Evening desk");
}

// Save is the card's default action: Return saves from wherever in the card a person's click or
// Tab left the keyboard, as long as Save can. The card sits in a window that takes the keyboard
// itself, as the panel and the settings window do.
TEST_F(PresetFormViewTest, ReturnSavesFromAnywhereInTheCard) {
    // Connection is missing here because this test leaves the disconnected list empty; with a
    // display taken out it would start switched on.
    const std::set<PresetCapture> defaults{PresetCapture::resolution, PresetCapture::brightness,
                                           PresetCapture::arrangement};
    const auto clickOn = [](QWidget* w) {
        // Qt moves the focus by focus policy on a spontaneous mouse press.
        // QAbstractButton::click() would toggle the switch but leave the focus where it was, and
        // where the focus goes is what this test is about.
        lumaren::testing::sendSpontaneousClickAt(w, QPoint(w->width() / 2, w->height() / 2));
    };
    const auto keyDown = [](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        // Unlike press(), this sends the key to whatever holds the focus, as a real keyboard
        // would.
        QWidget* to = QApplication::focusWidget();
        ASSERT_TRUE(to);
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(to, &down);
    };
    // Each row types a name, runs its step and then presses Return. The captures and the shortcut
    // are compared only for rows that save; an empty shortcut stands for none.
    const struct {
        const char* what;
        QString name;
        std::function<void(PresetFormView&)> then;
        bool saves;
        std::set<PresetCapture> captures;
        const char* shortcut;
    } rows[] = {
        {"in the name field", "Typed", [](PresetFormView&) {}, true, defaults, ""},
        {"after a click on a capture switch",
         "Switched",
         [&](PresetFormView& v) { clickOn(v.captureRow(PresetCapture::arrangement)->control()); },
         true,
         {PresetCapture::resolution, PresetCapture::brightness},
         ""},
        {"after a shortcut recorded in the card", "Recorded",
         [&](PresetFormView& v) {
             clickOn(v.shortcutRow());
             ASSERT_TRUE(dynamic_cast<ShortcutRecorderRow*>(v.shortcutRow())->isRecording());
             keyDown(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier, "m");
         },
         true, defaults, "⌃⌥M"},
        {"on Cancel, reached by Tab", "Tabbed",
         [](PresetFormView& v) { v.cancelButton()->setFocus(Qt::TabFocusReason); }, true, defaults,
         ""},
        {"with a name of spaces", "   ", [](PresetFormView&) {}, false, {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QWidget host;
        // When a clicked child doesn't accept the focus, Qt offers it to the ancestors in turn.
        // With this policy the host can take it, so Return may arrive outside the card's own
        // fields.
        host.setFocusPolicy(Qt::StrongFocus);
        auto* column = new QVBoxLayout(&host);
        auto* view = makePresetForm(
            dependencies(), std::optional<std::string>(), [this] { ++closes; }, &host);
        column->addWidget(view);
        host.resize(kCardWidth, host.sizeHint().height());
        host.show();
        // focusWidget() reports a widget only in the active window; without this keyDown() would
        // find none.
        QApplication::setActiveWindow(&host);
        QApplication::processEvents();
        loop.advance(1);  // past the panel's tap guard
        view->nameField()->setFocus(Qt::MouseFocusReason);
        typeText(view->nameField(), row.name);
        row.then(*view);
        // An ASSERT inside a lambda leaves only that lambda. This check ends the test before
        // Return is sent to a card whose step failed.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // The store and the close counter carry over from row to row, so each row is judged by the
        // difference from these values.
        const auto before = store->presets.get().size();
        const int closed = closes;
        keyDown(Qt::Key_Return, Qt::NoModifier, "\r");
        loop.runUntilIdle();
        EXPECT_EQ(closes, closed + (row.saves ? 1 : 0));
        const bool added = store->presets.get().size() == before + 1;
        EXPECT_EQ(added, row.saves);
        // Without a new preset, back() would be an earlier row's preset or an access to an empty
        // list.
        if (!row.saves || !added) continue;
        const auto& saved = store->presets.get().back();
        EXPECT_EQ(saved.name, row.name.toStdString());
        EXPECT_EQ(saved.includedCaptures(), row.captures);
        EXPECT_EQ(saved.shortcut ? saved.shortcut->display() : "", row.shortcut);
    }
}

TEST_F(PresetFormViewTest, AFailedSaveShowsTheLineForThreeSecondsAndKeepsTheCard) {
    auto view = form();
    typeText(view->nameField(), "Work");
    // Only the store's write is made to fail; the name and the captures are valid, so Save is
    // enabled and is really tried.
    fakes.saveSucceeds = false;
    view->saveButton()->click();
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(view->failureLine()->isVisible());
    EXPECT_EQ(view->failureLine()->text(), "Couldn't save the preset.");
    EXPECT_EQ(view->nameField()->text(), "Work");
    // Just past the three seconds for which the line stays up.
    loop.advance(3.01);
    QApplication::processEvents();
    EXPECT_FALSE(view->failureLine()->isVisible());
    fakes.saveSucceeds = true;
    // The second try uses the same card without retyping the name, which shows that the failure
    // left it ready to save.
    view->saveButton()->click();
    EXPECT_EQ(closes, 1);
    // One preset after two tries: the failed one left nothing behind in the list.
    EXPECT_EQ(store->presets.get().size(), 1u);
}

TEST_F(PresetFormViewTest, SaveStopsTheRecorderAndStoresTheLastRecordedShortcut) {
    auto view = form();
    auto* recorder = dynamic_cast<ShortcutRecorderRow*>(view->shortcutRow());
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->options().label, "Shortcut");
    EXPECT_TRUE(recorder->options().stopsOnPanelClose);
    typeText(view->nameField(), "Work");
    recorder->click();
    ASSERT_TRUE(recorder->isRecording());
    // Control-Option-M, then Save while the row still records.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier, "m");
    // The key goes to the name field, yet the recorder takes it: while it records, it catches keys
    // meant for other widgets in the card.
    QApplication::sendEvent(view->nameField(), &down);
    EXPECT_FALSE(recorder->isRecording());  // a combination ends the recording
    // Starts a second recording that never gets a combination. Save must end it and still store
    // ⌃⌥M from the first.
    recorder->click();
    ASSERT_TRUE(recorder->isRecording());
    view->saveButton()->click();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(store->presets.get().size(), 1u);
    const auto& shortcut = store->presets.get().front().shortcut;
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->display(), "⌃⌥M");
}

TEST_F(PresetFormViewTest, CancelStopsTheRecorderAndStoresNothing) {
    auto view = form();
    auto* recorder = dynamic_cast<ShortcutRecorderRow*>(view->shortcutRow());
    ASSERT_NE(recorder, nullptr);
    recorder->click();
    ASSERT_TRUE(recorder->isRecording());
    view->cancelButton()->click();
    // An active recorder would go on catching keys after the card has closed, so Cancel has to
    // stop it just as Save does.
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(store->presets.get().empty());
}

TEST_F(PresetFormViewTest, AnIdNoLongerStoredClosesAtTheNextTurn) {
    auto view = form(std::string("CCCCCCCC-0000-4000-8000-000000000003"));
    // Building the form must not call back at once, since the caller doesn't hold the view yet.
    // The close waits for the loop, which the next line advances.
    EXPECT_EQ(closes, 0);
    loop.advance(0.01);
    EXPECT_EQ(closes, 1);
}

TEST_F(PresetFormViewTest, FocusGoesToTheNameField) {
    auto view = form();
    // Qt gives a widget the focus only in an active window, so the card is activated before it is
    // asked to focus the name.
    view->activateWindow();
    view->focusName();
    QApplication::processEvents();
    EXPECT_TRUE(view->nameField()->hasFocus() || QApplication::focusWidget() == view->nameField());
}

}  // namespace

// The root's form over the simulated machine: a new preset captures its displays, and the
// shortcut recorded in the form is registered as a hot key.
TEST(PresetFormInApp, TheRootsFormSavesAPresetWithItsShortcut) {
    // Declared before the root, which uses it, so the loop is destroyed last.
    platform::ManualMainLoop loop;
    auto root = std::make_unique<CompositionRoot>(
        loop, CompositionRoot::Options{
                  .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
    ASSERT_TRUE(root->openPlatform());
    root->controlServer();
    loop.advance(5);
    auto& store = root->presetService();
    // The checks below compare with this count, so they hold whatever presets the root starts
    // with.
    const auto before = store.presets.get().size();
    int closes = 0;
    std::unique_ptr<PresetFormView> view(makePresetForm(
        root->presetFormDependencies(true), std::optional<std::string>(), [&] { ++closes; }));
    view->resize(kCardWidth, view->sizeHint().height());
    view->show();
    QApplication::processEvents();
    typeText(view->nameField(), "Desk");
    auto* recorder = dynamic_cast<ShortcutRecorderRow*>(view->shortcutRow());
    ASSERT_NE(recorder, nullptr);
    loop.advance(1);  // past the panel's tap guard
    recorder->click();
    ASSERT_TRUE(recorder->isRecording());
    QKeyEvent key(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier, "p");
    QApplication::sendEvent(view->nameField(), &key);
    ASSERT_FALSE(recorder->isRecording());
    // Counted after the recording ended and before Save, so that an increase comes from storing
    // the preset and not from the recorder.
    const auto registered = root->machine()->events().ofKind("hotkey.register").size();
    view->saveButton()->click();
    // The form closes once the file has the preset.
    loop.runUntilIdle();
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(store.presets.get().size(), before + 1);
    const auto& preset = store.presets.get().back();
    EXPECT_EQ(preset.name, "Desk");
    EXPECT_FALSE(preset.displays.empty());
    ASSERT_TRUE(preset.shortcut);
    EXPECT_EQ(preset.shortcut->display(), "⌃⌥P");
    // Asks for more registrations than before rather than exactly one, so the test doesn't fix how
    // many a save causes.
    EXPECT_GT(root->machine()->events().ofKind("hotkey.register").size(), registered);
    // The form holds dependencies taken from the root, so it goes first. The root follows, and the
    // wait lets outstanding activity finish while the loop still exists.
    view.reset();
    root.reset();
    platform::Activity::waitQuiescent();
}
