#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

enum class WindowOwnerPolicy { regular, accessory, prohibited };

// One on-screen window. Bounds are global display coordinates, y down.
struct WindowEntry {
    std::uint32_t number = 0;
    int layer = 0;
    Rect bounds;
    std::int64_t ownerPid = 0;
    WindowOwnerPolicy ownerPolicy = WindowOwnerPolicy::regular;
    double alpha = 1;
};

// A window's content as a PNG file's bytes.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> png;
};

// One element of a window's accessibility tree: what a screen reader names it and where it sits
// in the window (points, y down, from the window's top-left corner).
struct WindowElement {
    std::string name = {};
    Rect frame = {};
    std::string description = {};  // what a screen reader says after the name ("Currently active")
};

// The window server's list of windows, the app's own among them, and the reduce-transparency
// accessibility setting. Any thread; handlers run on the loop they were given.
class WindowList {
public:
    virtual ~WindowList() = default;

    // On-screen windows, desktop elements left out, front to back.
    virtual std::vector<WindowEntry> onScreenWindows() = 0;

    // The app's own window gets its number here. The title's last word names the window for
    // the system's tools ("Lumaren panel" is "panel"). `renderer` hands out the content at
    // alpha 1, as last drawn or drawn when asked (a caller on another thread may then wait for
    // the app's main loop); it may be called on any thread.
    virtual std::uint32_t registerWindow(std::string title, int layer,
                                         std::function<WindowImage()> renderer) = 0;
    virtual void updateWindow(std::uint32_t number, const Rect& bounds, double alpha,
                              bool onScreen) = 0;
    virtual void unregisterWindow(std::uint32_t number) = 0;
    // The content of one of the app's windows; false when there is no such window or it has
    // nothing to show.
    virtual bool captureWindow(std::uint32_t number, WindowImage& image) = 0;

    // Where the app's window lists its named elements (buttons, rows, switches) for the
    // system's accessibility clients; `source` may be called on any thread (and may wait for
    // the app's main loop, as `renderer` may).
    virtual void setElementsSource(std::uint32_t, std::function<std::vector<WindowElement>()>) {}
    // The named elements of one of the app's windows as last laid out; none for no such window.
    virtual std::vector<WindowElement> windowElements(std::uint32_t) { return {}; }

    // Whether mouse presses on the window reach it (else they fall through to what is below).
    // A registered window takes none until told so.
    virtual void setTakesMouse(std::uint32_t, bool) {}
    // The part of a window that takes the mouse, as its input shape: its own points from its
    // top-left corner; none (as registered) for the whole window. Elsewhere on it the mouse
    // falls through to what is below.
    virtual void setMouseArea(std::uint32_t, std::optional<Rect>) {}
    // The window becomes the key window, the one the keyboard goes to; the key window before it
    // resigns. 0 resigns the key window and makes none.
    virtual void makeKey(std::uint32_t) {}
    // The app's key window; 0 for none.
    virtual std::uint32_t keyWindow() { return 0; }
    // An application-modal window (an alert): while it shows, a press on any other of the app's
    // windows or menu-bar items goes nowhere, and the keys the app's key window would get go to
    // it. A registered window is not modal until told so.
    virtual void setModal(std::uint32_t, bool) {}
    // A sheet of one of the app's windows, modal to that window alone (a question opened from
    // it): while it shows, a press on that window, or on the one that window is a sheet of,
    // goes nowhere; the app's other windows and menu-bar items take theirs. 0 for `owner`: a
    // window of its own again.
    virtual void setSheetOf(std::uint32_t sheet, std::uint32_t owner) {
        (void)sheet;
        (void)owner;
    }
    // A window that tracks the input while it shows, as an open menu does: every press (on the
    // app's windows or anywhere else) and every key the app would get goes to it, so a press
    // outside it closes it and goes no further. A registered window tracks nothing until told so.
    virtual void setTracksInput(std::uint32_t, bool) {}
    // Whether a press on the window makes the app the active one and the window key, as a press
    // on an ordinary window does (not one on a menu, nor on a panel that takes the keyboard
    // without activating its app). A registered window does neither until told so.
    virtual void setActivatesOnPress(std::uint32_t, bool) {}
    // Told with true when the window becomes key, with false when it resigns.
    [[nodiscard]] virtual Connection observeKey(std::uint32_t, MainLoop&,
                                                std::function<void(bool isKey)>) {
        return Connection{};
    }
    // The mouse the system sends the window, the location in global space: presses and
    // releases (after the app's local monitors), the pointer's moves over it (or, while a button
    // is held, the drag of a press it took) and its leaving it (kEventMouseExited).
    [[nodiscard]] virtual Connection observeMouse(std::uint32_t, MainLoop&,
                                                  std::function<void(const InputEvent&)>) {
        return Connection{};
    }
    // Key presses the system sends the window while it is the app's key window: those that no
    // tap, hot key, local monitor or the system itself took.
    [[nodiscard]] virtual Connection observeKeys(std::uint32_t, MainLoop&,
                                                 std::function<void(const InputEvent&)>) {
        return Connection{};
    }

    // Rest: the system's tools wait for the app to have nothing left to do (no animation
    // running, nothing left on its loop) before they look at its windows or click them. A
    // tool's probe reaches the app through `observeRestProbes`, on `loop` after everything
    // posted there before it; each time the app comes to rest it reports the newest probe it
    // has seen with `reportRest`.
    [[nodiscard]] virtual Connection observeRestProbes(MainLoop&,
                                                       std::function<void(std::uint64_t)>) {
        return Connection{};
    }
    virtual void reportRest(std::uint64_t probe) { (void)probe; }

    virtual bool reduceTransparency() = 0;
};

}  // namespace lumaren::platform
