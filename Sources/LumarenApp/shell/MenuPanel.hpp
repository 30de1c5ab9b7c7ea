#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "LumarenApp/views/foundation/LoopCall.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/foundation/WindowMouse.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowList.hpp"

class QScreen;

namespace lumaren {

// The floating panel under the menu-bar item: a frameless, translucent, top-most tool window
// that can take the keyboard. It is never closed: once made it stays ordered in, at alpha 0 and
// deaf to the mouse while hidden. Its frame is the model's, in screen space (y up, origin at
// the first screen's bottom-left). Offscreen the Qt window takes that frame as global
// coordinates (y down); on a desktop it hangs under the tray icon as the frame hangs under the
// item, or, where the icon's place can't be had, keeps the frame's offset from the top-right
// corner of the tray's screen. It lists itself in the machine's window list where it is drawn
// (offscreen at the frame, on a desktop where the toolkit has it), whose capture and
// element list are taken from the views as they are when a tool asks (on the main loop), never
// kept in between. Main loop.
class MenuPanel final : public QWidget {
public:
    static constexpr const char* kTitle = "Lumaren panel";
    // The pop-up menu level.
    static constexpr int kLevel = 101;

    // The item as a desktop's tray shows it: the tray icon (the desktop's own space, y down)
    // and the item window's frame in the model (screen space).
    struct TrayAnchor {
        QRect icon;
        platform::Rect item;
    };

    struct Setup {
        platform::MainLoop& loop;
        platform::Screens* screens = nullptr;
        platform::WindowList* windows = nullptr;
        // The screen of the tray icon on a desktop; none: the primary one.
        std::function<QScreen*()> trayScreen;
        // The tray icon the panel hangs under on a desktop; none where there is no tray or
        // the icon's place can't be had.
        std::function<std::optional<TrayAnchor>()> trayAnchor;
        // Whether a compositing manager draws the window's transparency; none: ask the
        // platform. Asked once, when the window is made.
        std::function<bool()> compositing;
        // The system's appearance is dark (the focus ring's look); none: light.
        std::function<bool()> dark;
    };

    explicit MenuPanel(Setup setup);
    ~MenuPanel() override;

    // Called on Esc in the panel (typed, or a key the system sends it as the key window).
    std::function<void()> onCancel;
    // Called when the panel stops being the key window.
    std::function<void()> onResignKey;
    // Called once the window has painted a frame (on the turn after the paint).
    std::function<void()> onFramePainted;
    // Tab reached a control: it comes into view.
    std::function<void(QWidget&)> onRevealFocus;
    // Translucent with its shadow where the screen composites windows; otherwise opaque,
    // filled with the window colour, and the canvas gives it no shadow margin.
    bool isComposited() const { return composited_; }

    platform::Rect frame() const { return frame_; }
    // Moves and sizes the window; `display` draws it at once.
    void setFrame(const platform::Rect& frame, bool display = false);
    // How often the frame changed since the window was made.
    std::int64_t frameChanges() const { return frameChanges_; }

    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    // Animates the alpha with the ease-out curve on the loop's timers; a duration of 0 sets it
    // at once. The completion runs when the animation ends, also when a later one replaces it.
    void animateAlpha(double to, double duration, std::function<void()> completion = {});

    bool ignoresMouseEvents() const { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignores);

    void orderFrontRegardless();
    void orderOut();
    bool isOrderedIn() const { return orderedIn_; }
    void makeKeyWindow();
    bool isKeyWindow() const { return key_; }
    // The panel lost the keyboard (another window took it, or a press elsewhere).
    void resignKey();

    // The screen that holds most of the window; none off every screen.
    std::optional<platform::ScreenDescription> screen() const;
    double backingScale() const;

    QWidget* contentView() const { return content_; }
    void setContentView(QWidget* view);

    std::uint32_t windowNumber() const { return number_; }
    // Draws the window now, when it shows.
    void display();
    // What the window's views draw now, at alpha 1, for the capture.
    QImage content() const;

    // Where a model frame goes as Qt geometry.
    QRect qtGeometry(const platform::Rect& frame) const;

    // The mouse the system sent the window (global space, y down): a press goes to the view
    // under it, the drag's moves and its release to that same view, and the pointer's moves
    // and its leaving reach the views it is over, as on the real window.
    void deliverMouse(const platform::InputEvent& event);

protected:
    bool event(QEvent* event) override;
    // Tab and Shift-Tab go through the open blocks' controls in the order of the rows.
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lists the window where the toolkit has it (global space, y down), and whether it shows.
    void publish();
    void applyVisibility();

    platform::MainLoop& loop_;
    platform::Screens* screens_;
    platform::WindowList* windows_;
    std::function<QScreen*()> trayScreen_;
    std::function<std::optional<TrayAnchor>()> trayAnchor_;
    std::function<bool()> dark_;
    bool composited_ = true;
    QWidget* content_ = nullptr;
    platform::Rect frame_;
    std::int64_t frameChanges_ = 0;
    double alpha_ = 1;
    bool ignoresMouse_ = false;
    WindowMouse mouse_;
    // Its pop-up menus and lists, listed and reached by the mouse while they show.
    std::unique_ptr<OpenedWindows> opened_;
    bool orderedIn_ = false;
    bool key_ = false;
    std::uint32_t number_ = 0;
    // The window list's capture and element list, asked for on other threads.
    std::shared_ptr<LoopCall> toolCalls_;
    bool framePending_ = false;
    platform::AnimationTimer fade_;
    platform::ScopedTimer fadeEnd_;
    std::function<void()> fadeDone_;
    platform::Connection keyObserver_;
    platform::Connection mouseObserver_;
    platform::Connection keysObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
