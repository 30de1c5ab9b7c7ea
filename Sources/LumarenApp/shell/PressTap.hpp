#pragma once

#include <memory>
#include <optional>

#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

// Where and when the last mouse press on the desktop happened, also on other processes' windows
// such as another display's menu bar: a listen-only tap on the session's left and right
// mouse-downs, running while the panel is shown. Main loop.
class PressTap {
public:
    // How long a recorded press stands for the press point.
    static constexpr double kFresh = 0.5;

    struct Press {
        platform::Point location;  // screen space: origin bottom-left of the first screen, y up
        double at = 0;             // system uptime, seconds
    };

    PressTap(platform::MainLoop& loop, platform::Input& input, platform::Screens& screens)
        : loop_(loop), input_(input), screens_(screens) {}
    ~PressTap() { stop(); }
    PressTap(const PressTap&) = delete;
    PressTap& operator=(const PressTap&) = delete;

    // Nothing when running. A tap the system refuses leaves it stopped, silently: the press
    // point then falls back to the mouse location.
    void start();
    void stop();
    bool running() const { return tap_ != nullptr; }

    // What the tap's callback hands on: a notice that the system disabled the tap enables it
    // again; a mouse-down is recorded.
    void note(std::uint32_t type, const platform::InputEvent& event);

    std::optional<Press> last() const { return last_; }
    // The recorded press while it is under kFresh old, else the mouse location.
    platform::Point pressPoint();

private:
    platform::MainLoop& loop_;
    platform::Input& input_;
    platform::Screens& screens_;
    std::shared_ptr<platform::EventTap> tap_;
    std::optional<Press> last_;
};

}  // namespace lumaren
