#pragma once

// Shared by the hot-key, shortcut recorder and keyboard page tests: the real global hot keys on
// the simulated machine, over a display list on a manual loop, and the settings store that
// registers through them.

#include <functional>
#include <memory>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/services/HotkeyService.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"

namespace lumaren::hotkeytest {

struct HotkeyFixture : displaytest::DisplayFixture {
    platform::NotificationCenter notifications{loop};
    std::unique_ptr<LaunchService> launch;
    std::unique_ptr<HotkeyService> hotkeys;
    std::unique_ptr<SettingsService> settings;

    // What the hot keys call beyond the machine: nothing happens unless a fixture sets these
    // before makeHotkeys().
    HotkeyPresets* hotkeyPresets = nullptr;
    std::function<void(bool up)> adjustBrightness = [](bool) {};
    std::function<void(int keyType)> postMediaKey = [](int) {};
    std::function<platform::Task<bool>(DisplayMode, platform::DisplayID)> setDisplayMode =
        [](DisplayMode, platform::DisplayID) -> platform::Task<bool> { co_return true; };

    // The display list, the hot keys and the settings store that registers through them.
    HotkeyService& makeHotkeys() {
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
            .settings = nullptr,
            .presets = hotkeyPresets,
            .displays = [this] { return manager->displays.get(); },
            .adjustBrightness = adjustBrightness,
            .postMediaKey = postMediaKey,
            .setDisplayMode = setDisplayMode,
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
        return *hotkeys;
    }

    void TearDown() override {
        settings.reset();
        hotkeys.reset();
        DisplayFixture::TearDown();
    }
};

}  // namespace lumaren::hotkeytest
