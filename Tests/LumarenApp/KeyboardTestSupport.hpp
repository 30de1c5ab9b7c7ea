#pragma once

// Shared by the shortcut recorder and keyboard page tests: the real settings store and global
// hot keys on the simulated machine, on a manual loop, and key presses as the toolkit
// delivers them.

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "DisplayTestSupport.hpp"
#include "HotkeyService.hpp"
#include "LaunchService.hpp"
#include "NotificationCenter.hpp"
#include "SettingsService.hpp"

namespace lumaren::keyboardtest {

struct KeyboardFixture : displaytest::DisplayFixture {
    platform::NotificationCenter notifications{loop};
    std::unique_ptr<LaunchService> launch;
    std::unique_ptr<HotkeyService> hotkeys;
    std::unique_ptr<SettingsService> settings;

    // The display list, the hot keys and the settings store that registers through them.
    void makeServices() {
        // The tests of one process share the defaults file: each starts from no keyboard setting.
        for (const char* key :
             {"lumaren.hidpiShortcut", "lumaren.brightnessUpShortcut",
              "lumaren.brightnessDownShortcut", "lumaren.volumeUpShortcut",
              "lumaren.volumeDownShortcut", "lumaren.muteShortcut", "lumaren.brightnessKeyTarget",
              "lumaren.volumeKeyTarget", "lumaren.brightnessKeySelectedDisplays",
              "lumaren.volumeKeySelectedDisplays"})
            defaults.removeObject(key);
        auto& m = machine();
        makeBareManager();
        settle();
        launch = std::make_unique<LaunchService>(m.loginItems());
        hotkeys = std::make_unique<HotkeyService>(HotkeyService::Dependencies{
            .loop = loop,
            .hotKeys = m.hotKeys(),
            .input = m.input(),
            .screens = m.screens(),
            .workspace = m.workspace(),
            .usage = usage,
            .displays = [this] { return manager->displays.get(); },
            .adjustBrightness = [](bool) {},
            .postMediaKey = [](int) {},
            .setDisplayMode = [](DisplayMode, platform::DisplayID) -> platform::Task<bool> {
                co_return true;
            },
        });
        settings = std::make_unique<SettingsService>(SettingsService::Dependencies{
            .loop = loop,
            .defaults = defaults,
            .launch = *launch,
            .usage = usage,
            .notifications = notifications,
            .demo = false,
            .supportDir = lumaren::testing::sandbox() / "data" / "Lumaren",
            .hotkeys = hotkeys.get(),
        });
        hotkeys->useSettings(settings.get());
    }

    // The combinations the hot keys registered, in order: {keyCode, modifiers}.
    std::vector<std::pair<int, int>> registered() {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : machine().events().ofKind("hotkey.register"))
            out.emplace_back(e["keyCode"].get<int>(), e["modifiers"].get<int>());
        return out;
    }

    // A key pressed and released in a widget of the app, through the application.
    static void type(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &up);
    }

    void TearDown() override {
        settings.reset();
        hotkeys.reset();
        DisplayFixture::TearDown();
    }
};

}  // namespace lumaren::keyboardtest
