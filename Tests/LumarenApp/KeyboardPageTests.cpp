// The keyboard page on the simulated machine with the real settings store and hot keys: what it
// shows trusted, untrusted and in the demonstration mode, the trust re-read when the app becomes
// active, the display switches, the recorders, and the page as drawn in both trust states.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include "LumarenApp/KeyboardTestSupport.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/settings/AdvancedKeyboardTab.hpp"
#include "LumarenApp/views/settings/ShortcutRecorderRow.hpp"
#include "Support/GoldenImage.hpp"

using namespace lumaren;
using lumaren::testing::GoldenImage;
using Keys = std::vector<std::string>;

namespace {

struct KeyboardPageTest : keyboardtest::KeyboardFixture {
    int accessRequests = 0;
    std::unique_ptr<AdvancedKeyboardTab> page;

    void SetUp() override { makeServices(); }
    void TearDown() override {
        page.reset();
        KeyboardFixture::TearDown();
    }

    AdvancedKeyboardTab& make(bool shortcuts = true, bool demo = false) {
        auto& m = machine();
        page = std::make_unique<AdvancedKeyboardTab>(
            KeyboardPageDependencies{
                .context = RowContext{&loop, nullptr, {}},
                .settings = *settings,
                .displayManager = *manager,
                .notifications = notifications,
                .hotkeys = *hotkeys,
                .input = m.input(),
                .workspace = m.workspace(),
                .demo = demo,
                .requestAccess = [this] { ++accessRequests; },
            },
            shortcuts);
        page->resize(660, page->heightForWidth(660));
        page->show();
        settle();
        return *page;
    }

    // The app comes to the front (lumaren-sim activate).
    void activate() {
        machine().activate();
        settle();
    }

    Keys shortcutTexts() {
        Keys out;
        for (auto* r : page->recorders()) out.push_back(r->options().label);
        return out;
    }
    std::vector<std::string> captions() {
        std::vector<std::string> out;
        for (auto* l : page->findChildren<QLabel*>(QStringLiteral("caption")))
            out.push_back(l->text().toStdString());
        return out;
    }
    void drainDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

const Keys kPickers{"Brightness Keys", "Volume Keys"};
const Keys kRecorders{"Toggle HiDPI", "Brightness Up", "Brightness Down",
                      "Volume Up",    "Volume Down",   "Mute"};

}  // namespace

TEST_F(KeyboardPageTest, WhatThePageShowsTrustedUntrustedAndInTheDemonstrationMode) {
    struct Case {
        const char* name;
        bool trusted;
        bool demo;
        bool shortcuts;
        Keys routing;
        Keys afterActivation;
    };
    const Case cases[] = {
        {"trusted", true, false, true, kPickers, kPickers},
        {"untrusted", false, false, true, {"access"}, {"access"}},
        // The demonstration mode counts as trusted when the page appears; the real trust decides
        // once the app becomes active.
        {"demo untrusted", false, true, true, kPickers, {"access"}},
        {"demo trusted", true, true, false, kPickers, kPickers},
        {"routing only", true, false, false, kPickers, kPickers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine().setTrusted(c.trusted);
        auto& tab = make(c.shortcuts, c.demo);
        EXPECT_EQ(tab.routingKeys(), c.routing);
        if (c.shortcuts) {
            EXPECT_EQ(shortcutTexts(), kRecorders);
            EXPECT_EQ(captions(),
                      (Keys{"Switches the display under the pointer between HiDPI and low "
                            "resolution.",
                            "Steps brightness like the brightness keys, on the same displays. For "
                            "keyboards without them.",
                            "Presses the volume keys for the selected sound output. Needs "
                            "Accessibility, like the brightness keys."}));
        } else {
            EXPECT_TRUE(tab.recorders().empty());
            EXPECT_TRUE(captions().empty());
        }
        activate();
        EXPECT_EQ(tab.routingKeys(), c.afterActivation);
        page.reset();
    }
}

TEST_F(KeyboardPageTest, GrantingTheTrustShowsThePickersAtTheNextActivation) {
    machine().setTrusted(false);
    auto& tab = make();
    auto* access = tab.accessRow();
    ASSERT_TRUE(access);
    EXPECT_EQ(access->title().toStdString(), "Brightness and volume keys");
    EXPECT_EQ(access->detail().toStdString(),
              "Lets them control external displays. Needs Accessibility access once, no "
              "restart.");

    // Turning the switch on asks for the permission and the switch stays off.
    access->toggle()->click();
    EXPECT_EQ(accessRequests, 1);
    EXPECT_FALSE(access->isOn());
    EXPECT_EQ(tab.routingKeys(), Keys{"access"});

    // lumaren-sim trust on: nothing shows until the app comes back to the front.
    machine().setTrusted(true);
    settle();
    EXPECT_EQ(tab.routingKeys(), Keys{"access"});
    activate();
    EXPECT_EQ(tab.routingKeys(), kPickers);
    ASSERT_TRUE(tab.brightnessPicker() && tab.volumePicker());
    EXPECT_EQ(tab.brightnessPicker()->currentText().toStdString(), "Follow the pointer");
    EXPECT_EQ(tab.volumePicker()->currentText().toStdString(), "Follow the audio output");
    EXPECT_TRUE(tab.brightnessPicker()->isVisibleTo(&tab));

    // Withdrawn while the page is shown: noticed at the next appearance.
    machine().setTrusted(false);
    page->hide();
    page->show();
    EXPECT_EQ(tab.routingKeys(), Keys{"access"});
}

TEST_F(KeyboardPageTest, TheDisplaySwitchesOfTheSelectedTargets) {
    machine().setTrusted(true);
    auto& tab = make(false);
    // The second display speaks DDC/CI with volume; the third has none.
    display(2)->volumeSupported = true;
    const auto uuid2 = display(2)->displayUUID();

    auto* brightness = tab.brightnessPicker();
    brightness->setCurrentIndex(2);
    Q_EMIT brightness->activated(2);
    EXPECT_EQ(settings->brightnessKeyTarget.get(), BrightnessKeyTarget::selected);
    ASSERT_EQ(tab.routingKeys().size(), 5u);        // every display, built-in and external
    EXPECT_EQ(tab.brightnessPicker(), brightness);  // kept across the change

    auto* volume = tab.volumePicker();
    volume->setCurrentIndex(1);
    Q_EMIT volume->activated(1);
    const auto keys = tab.routingKeys();
    ASSERT_EQ(keys.size(), 6u);  // the external display with volume only
    EXPECT_EQ(keys.back(), "volume:2:" + uuid2 + ":" + display(2)->name.get());

    // A display's switch on and off leaves the set as it was.
    auto* row = static_cast<SettingSwitchRow*>(tab.routingRow(keys[2]));
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isOn());
    row->control()->click();
    EXPECT_EQ(settings->brightnessKeySelectedDisplayUUIDs.get(), std::set<std::string>{uuid2});
    EXPECT_TRUE(row->isOn());
    row->control()->click();
    EXPECT_TRUE(settings->brightnessKeySelectedDisplayUUIDs.get().empty());

    // Another target hides the rows and keeps the set for a later return.
    row->control()->click();
    brightness->setCurrentIndex(1);
    Q_EMIT brightness->activated(1);
    EXPECT_EQ(tab.routingKeys(), (Keys{"Brightness Keys", "Volume Keys", keys.back()}));
    EXPECT_EQ(settings->brightnessKeySelectedDisplayUUIDs.get(), std::set<std::string>{uuid2});

    // A display that connects while the page is open gets its row at once.
    brightness->setCurrentIndex(2);
    Q_EMIT brightness->activated(2);
    ASSERT_TRUE(machine().plug("1080"));
    loop.advance(3);
    EXPECT_EQ(tab.routingKeys().size(), 7u);
    drainDeletions();
}

TEST_F(KeyboardPageTest, RecordersMoveAShortcutAndRegisterTheHotKeysAgainWhenRecordingStops) {
    const KeyboardShortcut controlOptionM{46, 0x1800, "M"};
    settings->brightnessUpShortcut = controlOptionM;
    hotkeys->syncRegistrations();
    auto& tab = make();
    QLineEdit field;
    auto& up = *tab.recorders()[1];
    auto& mute = *tab.recorders()[5];
    EXPECT_EQ(up.stateText().toStdString(), "\u2303\u2325M");
    const auto before = registered().size();

    mute.click();
    EXPECT_EQ(hotkeys->suspensions(), 1);
    EXPECT_TRUE(hotkeys->registrations().empty());
    type(&field, Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(mute.isRecording());
    EXPECT_EQ(settings->muteShortcut.get(), controlOptionM);
    EXPECT_EQ(settings->brightnessUpShortcut.get(), std::nullopt);
    EXPECT_EQ(up.stateText().toStdString(), "Record Shortcut");
    EXPECT_EQ(mute.stateText().toStdString(), "\u2303\u2325M");
    EXPECT_EQ(hotkeys->suspensions(), 0);
    ASSERT_EQ(registered().size(), before + 1);
    EXPECT_EQ(registered().back(), (std::pair<int, int>{46, 0x1800}));
    const auto regs = hotkeys->registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<HotkeyService::MuteVolume>(regs.begin()->second));

    // The settings window closing stops a recording and registers the hot keys again.
    tab.recorders()[0]->click();
    EXPECT_TRUE(hotkeys->registrations().empty());
    notifications.post(PanelOpenGuard::kStopShortcutRecording);
    EXPECT_FALSE(tab.recorders()[0]->isRecording());
    EXPECT_EQ(registered().back(), (std::pair<int, int>{46, 0x1800}));
    EXPECT_EQ(hotkeys->registrations().size(), 1u);
}

TEST_F(KeyboardPageTest, ThePageAsDrawnInBothTrustStates) {
    machine().setTrusted(true);
    settings->hidpiShortcut = KeyboardShortcut{17, 0x0900, "T"};
    auto& trusted = make();
    EXPECT_TRUE(GoldenImage::matches(trusted, "keyboard-page-trusted"));
    page.reset();

    machine().setTrusted(false);
    auto& untrusted = make();
    EXPECT_TRUE(GoldenImage::matches(untrusted, "keyboard-page-untrusted"));
}
