// The shortcut recorder row over the real settings store and global hot keys on the simulated
// machine: what a key press records, how recording ends, the suspension of the hot keys and
// their registration afterwards, the key table, and the row as drawn.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QVBoxLayout>

#include "LumarenApp/KeyboardTestSupport.hpp"
#include "LumarenApp/views/foundation/ShortcutKeyTable.hpp"
#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"
#include "LumarenApp/views/settings/ShortcutRecorderRow.hpp"
#include "Support/GoldenImage.hpp"

using namespace lumaren;
using lumaren::testing::GoldenImage;

namespace {

// The second number is a modifier mask. Further down Command alone is recorded as 0x0100 and
// Control with Option as 0x1800, so 0x0900 is Option 0x0800 plus Command 0x0100. 17 is the key
// code of T.
const KeyboardShortcut kOptionCommandT{17, 0x0900, "T"};

// The rows share a window with a line edit that holds the focus, so a test can see both what a row
// records and what gets through to the field. The column and the field take the window as their
// parent, so it has to be declared before them.
struct RecorderTest : keyboardtest::KeyboardFixture {
    PanelOpenGuard guard;
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
    QLineEdit* field = new QLineEdit(&window);  // where the keys are typed

    void SetUp() override {
        makeServices();
        // With no margins or spacing the window is exactly as high as its visible widgets
        // together, which the drawing test at the end relies on.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(field);
    }
    // The rows go before the services they call.
    void TearDown() override {
        // Only direct children are listed: a recursive search would also return the rows' own
        // children, which die with their parent and would then be deleted twice. The field is a
        // direct child too, so its pointer is stale after this.
        qDeleteAll(window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        KeyboardFixture::TearDown();
    }

    RowContext context(bool inPanel = false) {
        // The guard pointer is null unless the row is to act as part of the panel, which lets the
        // other tests click right after showing the window.
        return RowContext{&loop, inPanel ? &guard : nullptr, {}};
    }

    // A row for the HiDPI toggle's shortcut, written as the keyboard page writes it.
    ShortcutRecorderRow* hidpiRow(bool stopsOnPanelClose = false, bool inPanel = false) {
        // The row is made without a parent. Adding it to the column makes it a child of the
        // window, which is how TearDown finds it.
        auto* row = new ShortcutRecorderRow(
            context(inPanel), {notifications, *hotkeys},
            {.label = "Toggle HiDPI",
             .shortcut = {[this] { return settings->hidpiShortcut.get(); },
                          [this](std::optional<KeyboardShortcut> s) {
                              // The store gets the value together with the function that writes
                              // it, so muteRow can use the same call and differ only in the
                              // setting it names.
                              settings->assignStaticShortcut(
                                  s, [this](const auto& v) { settings->hidpiShortcut = v; });
                          }},
             .stopsOnPanelClose = stopsOnPanelClose});
        column->addWidget(row);
        return row;
    }
    ShortcutRecorderRow* muteRow() {
        // A row on a second setting, so that a test with two rows can tell which of them took the
        // key.
        auto* row = new ShortcutRecorderRow(
            context(), {notifications, *hotkeys},
            {.label = "Mute",
             .shortcut = {[this] { return settings->muteShortcut.get(); },
                          [this](std::optional<KeyboardShortcut> s) {
                              settings->assignStaticShortcut(
                                  s, [this](const auto& v) { settings->muteShortcut = v; });
                          }}});
        column->addWidget(row);
        return row;
    }

    void show() {
        // Call this after adding the rows, since the size hint counts them. The window has to be
        // showing before a test asks isVisible, which is false for any child of a hidden window.
        window.resize(360, window.sizeHint().height());
        window.show();
        field->setFocus();
    }
};

}  // namespace

TEST_F(RecorderTest, EscapeCancelsAndTheOldShortcutIsRegisteredAgain) {
    settings->hidpiShortcut = kOptionCommandT;
    // Registers the stored shortcut now, so that the count taken below already includes it.
    hotkeys->syncRegistrations();
    auto* row = hidpiRow();
    show();
    EXPECT_EQ(row->stateText().toStdString(), "\u2325\u2318T");
    EXPECT_TRUE(row->removeButton()->isVisible());
    // registered() keeps growing, while registrations() holds just the live hot keys: during
    // recording the second is empty, and when the same shortcut comes back the first is one
    // longer.
    const auto before = registered().size();

    row->click();
    EXPECT_TRUE(row->isRecording());
    EXPECT_EQ(row->stateText().toStdString(), "Type shortcut\u2026 (Esc to cancel)");
    EXPECT_FALSE(row->removeButton()->isVisible());
    EXPECT_EQ(hotkeys->suspensions(), 1);
    EXPECT_TRUE(hotkeys->registrations().empty());

    // The key is sent to the field, which has the focus, and the row gets it first all the same.
    type(field, Qt::Key_Escape);
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(settings->hidpiShortcut.get(), kOptionCommandT);
    EXPECT_EQ(row->stateText().toStdString(), "\u2325\u2318T");
    EXPECT_EQ(hotkeys->suspensions(), 0);
    // This must hold before the next line, because back() needs a list that is not empty.
    ASSERT_EQ(registered().size(), before + 1);
    EXPECT_EQ(registered().back(), (std::pair<int, int>{17, 0x0900}));
    EXPECT_TRUE(field->text().isEmpty());  // Escape went nowhere else either
}

TEST_F(RecorderTest, KeysThatMakeNoShortcutAreSwallowedAndRecordingGoesOn) {
    auto* row = hidpiRow();
    show();
    row->click();
    // A letter alone, Shift with a letter, a modifier alone, a key without an entry.
    type(field, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    type(field, Qt::Key_M, Qt::ShiftModifier, QStringLiteral("M"));
    type(field, Qt::Key_Control, Qt::ControlModifier);
    // Control is held here, so a modifier is present and the missing table entry alone keeps this
    // key from becoming a shortcut.
    type(field, Qt::Key_VolumeUp, Qt::ControlModifier);
    EXPECT_TRUE(row->isRecording());
    EXPECT_EQ(row->stateText().toStdString(), "Type shortcut\u2026 (Esc to cancel)");
    EXPECT_EQ(settings->hidpiShortcut.get(), std::nullopt);
    EXPECT_TRUE(field->text().isEmpty());  // nothing reached the field
    // Four refused keys leave the count at one: they neither end the suspension nor add another.
    EXPECT_EQ(hotkeys->suspensions(), 1);

    // Once recording is over, keys reach the field again.
    row->click();
    // A click on the row that is recording stops it, a way out that needs no key.
    EXPECT_FALSE(row->isRecording());
    type(field, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    EXPECT_EQ(field->text().toStdString(), "m");
}

TEST_F(RecorderTest, ControlOptionMIsStoredAndRegisteredOnceRecordingStops) {
    auto* row = hidpiRow();
    show();
    row->click();
    // Counted once the hot keys are already down, so the extra entry checked below can only come
    // from what follows the key press.
    const auto before = registered().size();
    // The text is a carriage return, which is what Control with M produces. The label M therefore
    // has to come from the key and not from the text.
    type(field, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier, QStringLiteral("\r"));

    EXPECT_FALSE(row->isRecording());
    const auto stored = settings->hidpiShortcut.get();
    ASSERT_TRUE(stored);
    // 46 is the key code of M, and 0x1800 is Control 0x1000 plus Option 0x0800.
    EXPECT_EQ(*stored, (KeyboardShortcut{46, 0x1800, "M"}));
    EXPECT_EQ(stored->display(), "\u2303\u2325M");
    EXPECT_EQ(row->stateText().toStdString(), "\u2303\u2325M");
    EXPECT_TRUE(defaults.objectExists("lumaren.hidpiShortcut"));
    EXPECT_EQ(hotkeys->suspensions(), 0);
    // Storing it while suspended registered nothing; stopping registered it.
    EXPECT_EQ(registered().size(), before + 1);
    EXPECT_EQ(registered().back(), (std::pair<int, int>{46, 0x1800}));
    ASSERT_EQ(hotkeys->registrations().size(), 1u);
}

TEST_F(RecorderTest, ASecondRowStoppingTheFirstLeavesOneSuspension) {
    auto* first = hidpiRow();
    auto* second = muteRow();
    show();
    first->click();
    second->click();
    EXPECT_FALSE(first->isRecording());
    EXPECT_TRUE(second->isRecording());
    // Had the first row kept its suspension the count would be 2, and had its stopping also
    // released the second row's it would be 0.
    EXPECT_EQ(hotkeys->suspensions(), 1);

    // The key goes to the recording row only.
    type(field, Qt::Key_K, Qt::MetaModifier, QStringLiteral("k"));
    // Qt's Meta modifier counts as Command, hence the mask 0x0100.
    EXPECT_EQ(settings->muteShortcut.get(), (KeyboardShortcut{40, 0x0100, "K"}));
    EXPECT_EQ(settings->hidpiShortcut.get(), std::nullopt);
    EXPECT_EQ(hotkeys->suspensions(), 0);
    EXPECT_EQ(registered().back(), (std::pair<int, int>{40, 0x0100}));
}

TEST_F(RecorderTest, TheStopNotificationsEndRecording) {
    auto* settingsRow = hidpiRow();
    // Both rows are bound to the same setting, which does not matter here because no key is typed.
    // What differs is whether they listen for the panel closing.
    auto* panelRow = hidpiRow(/*stopsOnPanelClose=*/true);
    show();

    // The settings window closing: no sender, every row stops and the hot keys come back.
    settingsRow->click();
    notifications.post(PanelOpenGuard::kStopShortcutRecording);
    EXPECT_FALSE(settingsRow->isRecording());
    EXPECT_EQ(hotkeys->suspensions(), 0);

    // The panel closing stops only the rows that ask for it.
    settingsRow->click();
    notifications.post(CanvasSubscriptions::kPanelDidClose);
    EXPECT_TRUE(settingsRow->isRecording());
    panelRow->click();
    // Starting the panel row is what stopped the settings row, so the next panel close finds only
    // the panel row recording.
    EXPECT_FALSE(settingsRow->isRecording());
    notifications.post(CanvasSubscriptions::kPanelDidClose);
    EXPECT_FALSE(panelRow->isRecording());
    EXPECT_EQ(hotkeys->suspensions(), 0);
}

TEST_F(RecorderTest, ARowThatGoesOrHidesWhileRecordingGivesTheHotKeysBack) {
    settings->hidpiShortcut = kOptionCommandT;
    auto* row = hidpiRow();
    show();
    row->click();
    EXPECT_EQ(hotkeys->suspensions(), 1);
    // Hiding the window hides the row with it, and a row nobody can see must not go on holding the
    // hot keys down.
    window.hide();
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(hotkeys->suspensions(), 0);

    window.show();
    row->click();
    // Deleted in the middle of recording, the row has to give its suspension back as it is
    // destroyed. It also leaves the window's children, so TearDown does not delete it a second
    // time.
    delete row;
    EXPECT_EQ(hotkeys->suspensions(), 0);
    EXPECT_EQ(hotkeys->registrations().size(), 1u);
    type(field, Qt::Key_M, Qt::NoModifier, QStringLiteral("m"));
    EXPECT_EQ(field->text().toStdString(), "m");  // its key filter went with it
}

TEST_F(RecorderTest, KeysOfTheSystemKeyboardAreRecordedWhileTheAppIsActive) {
    // Built by hand because the two helpers leave out the third service, the machine's input,
    // which this row needs to get key events from the system.
    auto* row = new ShortcutRecorderRow(
        context(), {notifications, *hotkeys, &machine().input()},
        {.label = "Mute",
         .shortcut = {[this] { return settings->muteShortcut.get(); },
                      [this](std::optional<KeyboardShortcut> s) { settings->muteShortcut = s; }}});
    column->addWidget(row);
    show();
    machine().activate();  // lumaren-sim activate
    settle();
    // Unlike type(), this names no widget and passes no text: the row has only the key code and
    // the flags to work from.
    const auto press = [this](std::int64_t code, std::uint64_t flags) {
        platform::InputEvent e;
        e.type = platform::kEventKeyDown;
        e.keyCode = code;
        e.flags = flags;
        // lumaren-sim key; the route asks the row's filter on this loop, which settling runs.
        machine().inject(e, false);
        settle();
    };

    row->click();
    press(46, 0);  // m alone
    EXPECT_TRUE(row->isRecording());
    press(53, 0);  // escape
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(settings->muteShortcut.get(), std::nullopt);

    row->click();
    press(46, platform::kFlagControl | platform::kFlagOption);
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(settings->muteShortcut.get(), (KeyboardShortcut{46, 0x1800, "M"}));
    // Not recording: the system's keys are no business of the row.
    press(0, platform::kFlagCommand);
    // Key code 0 is A, which with Command would make a valid shortcut, so the unchanged value
    // shows that the row ignored the press.
    EXPECT_EQ(settings->muteShortcut.get(), (KeyboardShortcut{46, 0x1800, "M"}));
}

TEST_F(RecorderTest, AClickWithinTheTapGuardOfThePanelIsIgnored) {
    auto* row = hidpiRow(true, /*inPanel=*/true);
    show();
    guard.openedAt = loop.uptime();
    // The clock moves only by these steps, so the first click comes exactly 0.25 seconds after the
    // opening and is still ignored, while the one at 0.26 counts.
    loop.advance(0.25);
    row->click();
    EXPECT_FALSE(row->isRecording());
    loop.advance(0.01);
    row->click();
    EXPECT_TRUE(row->isRecording());
}

TEST_F(RecorderTest, TheRemoveButtonClearsTheShortcut) {
    settings->hidpiShortcut = kOptionCommandT;
    hotkeys->syncRegistrations();
    auto* row = hidpiRow();
    show();
    EXPECT_EQ(row->removeButton()->accessibleName().toStdString(), "Remove Shortcut");
    row->removeButton()->click();
    EXPECT_EQ(settings->hidpiShortcut.get(), std::nullopt);
    EXPECT_FALSE(row->isRecording());  // the press is the button's, not the row's
    EXPECT_EQ(row->stateText().toStdString(), "Record Shortcut");
    EXPECT_FALSE(row->removeButton()->isVisible());
    // The test makes no call to syncRegistrations after the click, so the removal itself has to
    // take the hot key down.
    EXPECT_TRUE(hotkeys->registrations().empty());
}

TEST(ShortcutKeyTable, QtKeysBecomeTheVirtualKeysOfTheANSILayout) {
    using K = ShortcutKeyTable::Key;
    // A case without a key means that the table has no entry. A key without characters is known by
    // its code alone, such as Return with 36.
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        std::optional<K> key;
    };
    // Different Qt keys can share a code: 1 and the exclamation mark are both 18 and differ in
    // their characters, and Tab and Backtab are both 48. The keypad modifier does the opposite and
    // turns the same Qt key 1 into 83.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, K{0, "a"}},
        {Qt::Key_S, Qt::NoModifier, K{1, "s"}},
        {Qt::Key_T, Qt::NoModifier, K{17, "t"}},
        {Qt::Key_M, Qt::ControlModifier, K{46, "m"}},
        {Qt::Key_1, Qt::NoModifier, K{18, "1"}},
        {Qt::Key_Exclam, Qt::ShiftModifier, K{18, "!"}},
        {Qt::Key_1, Qt::KeypadModifier, K{83, "1"}},
        {Qt::Key_Enter, Qt::KeypadModifier, K{76, std::nullopt}},
        {Qt::Key_Return, Qt::NoModifier, K{36, std::nullopt}},
        {Qt::Key_Tab, Qt::NoModifier, K{48, std::nullopt}},
        {Qt::Key_Backtab, Qt::ShiftModifier, K{48, std::nullopt}},
        {Qt::Key_Space, Qt::NoModifier, K{49, std::nullopt}},
        {Qt::Key_Backspace, Qt::NoModifier, K{51, std::nullopt}},
        {Qt::Key_Escape, Qt::NoModifier, K{53, std::nullopt}},
        {Qt::Key_Delete, Qt::NoModifier, K{117, std::nullopt}},
        {Qt::Key_Left, Qt::NoModifier, K{123, std::nullopt}},
        {Qt::Key_Up, Qt::NoModifier, K{126, std::nullopt}},
        {Qt::Key_F1, Qt::NoModifier, K{122, std::nullopt}},
        {Qt::Key_F12, Qt::NoModifier, K{111, std::nullopt}},
        {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
        {Qt::Key_Meta, Qt::MetaModifier, std::nullopt},
        {Qt::Key_VolumeUp, Qt::NoModifier, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutKeyTable::key(c.qtKey, c.modifiers), c.key) << std::hex << c.qtKey;

    // Control stays Control and Meta becomes Command, without the exchange of the two that Qt
    // makes by default on macOS.
    EXPECT_EQ(ShortcutKeyTable::modifierFlags(Qt::ControlModifier), platform::kFlagControl);
    EXPECT_EQ(ShortcutKeyTable::modifierFlags(Qt::AltModifier), platform::kFlagOption);
    EXPECT_EQ(ShortcutKeyTable::modifierFlags(Qt::ShiftModifier), platform::kFlagShift);
    EXPECT_EQ(ShortcutKeyTable::modifierFlags(Qt::MetaModifier), platform::kFlagCommand);
    // These two modifiers are no part of a shortcut, so they add no flag and the result is zero.
    EXPECT_EQ(ShortcutKeyTable::modifierFlags(Qt::KeypadModifier | Qt::GroupSwitchModifier), 0u);
    // The labels the special keys get.
    EXPECT_EQ(KeyboardShortcut::labelForKey(36, std::nullopt), "\u21A9");
    EXPECT_EQ(KeyboardShortcut::labelForKey(122, std::nullopt), "F1");
    // The characters of a bare key code, as the system's key events carry no text.
    EXPECT_EQ(ShortcutKeyTable::characters(18), "1");
    EXPECT_EQ(ShortcutKeyTable::characters(46), "m");
    EXPECT_EQ(ShortcutKeyTable::characters(83), "1");
    // There are two ways to have no characters: 36 is in the table but types nothing, while 10 has
    // no entry at all.
    EXPECT_EQ(ShortcutKeyTable::characters(36), std::nullopt);
    EXPECT_EQ(ShortcutKeyTable::characters(10), std::nullopt);
}

// A key of the system reaches a window as the toolkit's key, typing what a person's types: Shift
// gives the capital or the symbol above the digit, Space a space, and a command types nothing.
TEST(ShortcutKeyTable, ASystemKeyTypesWhatAPersonsTypes) {
    using platform::kFlagCommand, platform::kFlagControl, platform::kFlagShift;
    const struct {
        std::uint16_t code;
        std::uint64_t flags;
        int qtKey;
        std::optional<std::string> types;
    } cases[] = {
        {0, 0, Qt::Key_A, "a"},
        {13, kFlagShift, Qt::Key_W, "W"},
        {49, 0, Qt::Key_Space, " "},
        {49, kFlagShift, Qt::Key_Space, " "},
        {19, kFlagShift, Qt::Key_At, "@"},
        {27, kFlagShift, Qt::Key_Underscore, "_"},
        {18, 0, Qt::Key_1, "1"},
        {48, kFlagShift, Qt::Key_Backtab, std::nullopt},
        {36, kFlagShift, Qt::Key_Return, std::nullopt},
        {0, kFlagControl, Qt::Key_A, std::nullopt},
        {9, kFlagCommand | kFlagShift, Qt::Key_V, std::nullopt},
        {83, kFlagShift, Qt::Key_1, "1"},
    };
    // Shift changes both the key and its text where a symbol sits above the digit: code 19 becomes
    // At. On the keypad it changes neither, so 83 stays 1.
    for (const auto& c : cases) {
        const auto key = ShortcutKeyTable::toolkitKey(c.code, c.flags);
        ASSERT_TRUE(key) << c.code;
        EXPECT_EQ(key->key, c.qtKey) << c.code << " " << std::hex << c.flags;
        EXPECT_EQ(key->characters, c.types) << c.code << " " << std::hex << c.flags;
        // Shift stays in the modifiers even where the key already reflects it, as with Backtab or
        // the underscore.
        EXPECT_EQ(bool(key->modifiers & Qt::ShiftModifier), bool(c.flags & kFlagShift));
    }
    EXPECT_FALSE(ShortcutKeyTable::toolkitKey(10, 0));
}

TEST_F(RecorderTest, TheThreeStatesAsDrawn) {
    settings->hidpiShortcut = KeyboardShortcut{46, 0x1800, "M"};
    auto* withShortcut = hidpiRow();
    auto* recording = muteRow();
    // The constant binding has no shortcut to show, which gives the third state. The inset puts an
    // indented row into the picture as well.
    auto* empty =
        new ShortcutRecorderRow(context(), {notifications, *hotkeys},
                                {.label = "Volume Up",
                                 .shortcut = Binding<std::optional<KeyboardShortcut>>::constant({}),
                                 .leadingInset = 20});
    column->addWidget(empty);
    // A layout leaves out hidden widgets, so without the field the window holds the three rows and
    // nothing else.
    field->hide();
    show();
    recording->click();
    ASSERT_TRUE(recording->isRecording());
    EXPECT_FALSE(withShortcut->isRecording());
    // Sized again after the click, because the recording row now shows other content than when
    // show() measured the window.
    window.resize(360, window.sizeHint().height());
    // Holds only if the three states are equally high, so a row does not jump when recording
    // starts or ends.
    EXPECT_EQ(window.height(), 3 * withShortcut->height());
    EXPECT_TRUE(GoldenImage::matches(window, "shortcut-recorder-rows"));
}
