#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowList.hpp"

namespace lumaren {

// The red frame around the real screen of the display being dragged in the arrangement editor,
// so the user sees which monitor it is. One per process (the composition root owns it); the
// window is made on first use and kept. Main loop only.
class DisplayIdentifierOverlay {
public:
    static constexpr int kWindowLayer = 1000;
    static constexpr double kBorderWidth = 7;
    static constexpr double kCornerRadius = 10;

    // What draws the frame: a frameless, click-through window that stays on top.
    class Window {
    public:
        virtual ~Window() = default;
        // Shows the window (without activating the app) at `frame`, global space (y down).
        virtual void place(const platform::Rect& frame) = 0;
        virtual void orderOut() = 0;
    };
    using WindowFactory = std::function<std::unique_ptr<Window>()>;

    // `windows` gives the frame its number in the window list (may be null); `makeWindow` the
    // drawn window (empty: nothing is drawn, as in a process without widgets).
    DisplayIdentifierOverlay(platform::Screens& screens, platform::WindowList* windows,
                             WindowFactory makeWindow = {});
    ~DisplayIdentifierOverlay();
    DisplayIdentifierOverlay(const DisplayIdentifierOverlay&) = delete;
    DisplayIdentifierOverlay& operator=(const DisplayIdentifierOverlay&) = delete;

    // Frames the screen of `display`; hides the frame when the display has no screen.
    void show(platform::DisplayID display);
    void hide();

    std::optional<platform::DisplayID> shownID() const { return shownID_; }
    // Where the frame stands, in global space; none while hidden.
    std::optional<platform::Rect> frame() const { return frame_; }
    // Its number in the window list; 0 before the first show.
    std::uint32_t windowNumber() const { return number_; }

    // A screen's frame (screen space, y up from the first screen's bottom) in global space.
    static platform::Rect topLeftFrame(const platform::Rect& screenFrame, double firstScreenHeight);

private:
    platform::Screens& screens_;
    platform::WindowList* windows_;
    WindowFactory makeWindow_;
    std::unique_ptr<Window> window_;
    std::uint32_t number_ = 0;
    std::optional<platform::DisplayID> shownID_;
    std::optional<platform::Rect> frame_;
};

}  // namespace lumaren
