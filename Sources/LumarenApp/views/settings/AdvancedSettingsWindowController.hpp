#pragma once

#include "LumarenApp/views/foundation/Theme.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/views/settings/SettingsSelection.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowList.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren {

class PreferencesSidebar;
class PublishedWindow;

// The settings window: one resizable window made by the first show(tab:) and kept, hidden,
// when closed. While it is shown the app is a regular app; closing it makes the app an
// accessory again and stops a shortcut recording in progress. Main loop only.
class AdvancedSettingsWindowController {
public:
    static constexpr int kWidth = 920;
    static constexpr int kHeight = 640;
    static constexpr int kMinimumWidth = 760;
    static constexpr int kMinimumHeight = 400;
    // The window's frame, kept across launches outside the app's own "lumaren." keys, so a
    // settings reset keeps it.
    static constexpr const char* kFrameKey = "LumarenSettings";
    // The window list's title: "settings" names it for the system's tools.
    static constexpr const char* kWindowTitle = "Lumaren settings";

    struct Dependencies {
        platform::MainLoop& loop;
        platform::UserDefaults& defaults;
        platform::NotificationCenter& notifications;
        // Each may be absent: nothing is registered, recorded or placed through it.
        platform::Workspace* workspace = nullptr;
        platform::WindowList* windows = nullptr;
        platform::Screens* screens = nullptr;
        // The window's content over the controller's selection (fullHeight false).
        std::function<std::unique_ptr<PreferencesSidebar>(SettingsSelection&)> makeSidebar = {};
        // "settings_open" with the page; empty (or doing nothing) without a usage-data client.
        std::function<void(const std::string& page)> reportOpen = {};
        // The window's title text ("Settings", translated).
        std::string title = "Settings";
        // The look its focus ring is drawn in (absent: light).
        std::function<Theme()> theme = {};
    };

    explicit AdvancedSettingsWindowController(Dependencies dependencies);
    ~AdvancedSettingsWindowController();
    AdvancedSettingsWindowController(const AdvancedSettingsWindowController&) = delete;
    AdvancedSettingsWindowController& operator=(const AdvancedSettingsWindowController&) = delete;

    // Selects `tab` when given (and stores it), makes the window on first use, brings it to the
    // front as a regular app's, and reports the page once.
    void show(const std::optional<std::string>& tab);
    // The window closes: it is hidden, not destroyed.
    void windowWillClose();

    SettingsSelection& selection() { return selection_; }
    // None before the first show(tab:).
    QWidget* window() const;
    PreferencesSidebar* sidebar() const { return sidebar_; }
    bool isShown() const;
    // The frame in global points, y down, as the window list has it.
    const platform::Rect& frame() const { return frame_; }
    std::uint32_t windowNumber() const;
    // The window as the window list has it, with the sheets and alerts opened from it; none
    // before the first show(tab:) or without a window list.
    PublishedWindow* published() const { return published_.get(); }
    // Paint events of the content so far (the first painted frame shows as 1).
    int paints() const { return paints_; }

private:
    class Window;
    void makeWindow();
    platform::Rect initialFrame() const;
    void setFrame(const platform::Rect& frame);
    void geometryChanged();
    void saveFrame();
    void publish();

    Dependencies d_;
    SettingsSelection selection_;
    std::unique_ptr<Window> window_;
    PreferencesSidebar* sidebar_ = nullptr;
    std::unique_ptr<PublishedWindow> published_;
    platform::Rect frame_;
    int paints_ = 0;
    bool settingFrame_ = false;
};

}  // namespace lumaren
