#pragma once

// Shared by the shortcut recorder and keyboard page tests: the real settings store and global
// hot keys on the simulated machine, on a manual loop, from no keyboard setting; and key presses
// as the toolkit delivers them.

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "LumarenApp/HotkeyTestSupport.hpp"

namespace lumaren::keyboardtest {

struct KeyboardFixture : hotkeytest::HotkeyFixture {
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
        makeHotkeys();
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
};

}  // namespace lumaren::keyboardtest
