#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::platform {

// Event types a tap sees.
inline constexpr std::uint32_t kEventLeftMouseDown = 1;
inline constexpr std::uint32_t kEventLeftMouseUp = 2;
inline constexpr std::uint32_t kEventRightMouseDown = 3;
inline constexpr std::uint32_t kEventRightMouseUp = 4;
inline constexpr std::uint32_t kEventMouseMoved = 5;
// The pointer left one of the app's windows (for another, or for none of the app's): sent by the
// window server to that window alone, as a tracking area hears it; no tap or monitor sees it.
inline constexpr std::uint32_t kEventMouseExited = 9;
inline constexpr std::uint32_t kEventKeyDown = 10;
inline constexpr std::uint32_t kEventSystemDefined = 14;
inline constexpr std::uint32_t kEventScrollWheel = 22;
// Told to a tap's callback when the system switched the tap off.
inline constexpr std::uint32_t kEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t kEventTapDisabledByUserInput = 0xFFFFFFFF;

// The bit of an event type in a tap's or monitor's mask; none for the types beyond the mask.
constexpr std::uint64_t eventMaskBit(std::uint32_t type) {
    return type < 64 ? std::uint64_t{1} << type : 0;
}

inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;

// The subtype of system-defined media-key events; data1 = key type << 16 | state << 8.
inline constexpr std::int32_t kMediaKeySubtype = 8;
inline constexpr std::int64_t kMediaKeyStateDown = 0x0A;
inline constexpr std::int64_t kMediaKeyStateUp = 0x0B;

struct InputEvent {
    std::uint32_t type = 0;
    std::int64_t keyCode = 0;  // key down
    std::uint64_t flags = 0;   // modifier flags
    std::int32_t subtype = 0;  // system-defined
    std::int64_t data1 = 0;
    std::int64_t data2 = 0;
    Point location;  // global space
    // Mouse moved: the motion the device reported (delta fields 4 and 5), which may reach past
    // where the pointer stopped. Scroll wheel: the notches turned, across and up (positive
    // away from the user, which scrolls the content up).
    Point delta;
    // Mouse presses, releases, moves and wheel turns: the app's window the system sent the event
    // to (a status item's window or one of its own windows that takes the mouse); key down: the
    // app's key window; 0 for none.
    std::uint32_t window = 0;
    bool operator==(const InputEvent&) const = default;
};

// Event monitors: told of events after the fact, never able to change or stop them. A global
// monitor sees events sent to other applications, a local one those sent to this application
// (while it is the active one).
enum class MonitorScope { global, local };
using MonitorHandler = std::function<void(const InputEvent& event)>;
// A local monitor that sees the event before the window it was sent to, and may stop it:
// returns the event to let it go on, none to swallow it.
using LocalMonitorFilter = std::function<std::optional<InputEvent>(const InputEvent& event)>;

class EventMonitor {
public:
    virtual ~EventMonitor() = default;
    // The handler is not called again. Also done when the object goes.
    virtual void remove() = 0;
};

enum class TapLocation { hid, session };
enum class TapPlacement { head, tail };
enum class TapMode { active, listenOnly };

// Called on the loop the tap is attached to with the event type and the event; returns the
// event to let it go on, or none to swallow it.
using TapCallback =
    std::function<std::optional<InputEvent>(std::uint32_t type, const InputEvent& event)>;

class EventTap {
public:
    virtual ~EventTap() = default;
    virtual void enable(bool on) = 0;
    virtual bool isEnabled() = 0;
    // Events reach the callback on `loop` from now on.
    virtual void attach(MainLoop& loop) = 0;
    // The tap is gone; the callback is not called again. Also done when the object goes.
    virtual void remove() = 0;
};

struct InputError {
    enum class Kind { refused };
    Kind kind = Kind::refused;
    std::string description() const { return "event tap refused"; }
};

struct PointerLocation {
    Point global;  // origin at the main display's top-left, y down
    Point screen;  // origin at the first screen's bottom-left, y up
};

// Event taps, posted events, the pointer and the Accessibility trust that active taps need.
// Any thread.
//
// The pointer: a motion of the device starts where the pointer is, and its event carries the
// whole motion as its delta. The pointer lands on the motion's end when an active display holds
// that point; otherwise the window server stops it on the nearest point of the display it was on
// (an edge with no neighbour holds it back), while the delta still says how far the device went.
class Input {
public:
    virtual ~Input() = default;

    // Active taps and taps on key events need the process to be trusted.
    virtual tl::expected<std::shared_ptr<EventTap>, InputError> createTap(TapLocation location,
                                                                          TapPlacement placement,
                                                                          TapMode mode,
                                                                          std::uint64_t eventMask,
                                                                          TapCallback callback) = 0;
    // Routes the event from the top of `location`'s taps; never waits for the taps.
    virtual void postEvent(const InputEvent& event, TapLocation location) = 0;
    virtual PointerLocation location() = 0;
    virtual bool isTrusted() = 0;
    // Like isTrusted(); with `prompt` the system also asks the user.
    virtual bool checkTrust(bool prompt) = 0;

    // Events of the types in `mask` (bit 1 << type) reach `handler` on `loop`; none when the
    // system does not let the monitor be installed.
    virtual std::shared_ptr<EventMonitor> addMonitor(MonitorScope, std::uint64_t, MainLoop&,
                                                     MonitorHandler) {
        return nullptr;
    }
    // A local monitor of the events of the types in `mask` sent to this application's windows
    // (presses on status items included, also while the app is inactive; keys while the app is
    // active or one of its windows is key), called on `loop` before the window gets the event;
    // none when the system does not let it be installed.
    virtual std::shared_ptr<EventMonitor> addLocalFilter(std::uint64_t, MainLoop&,
                                                         LocalMonitorFilter) {
        return nullptr;
    }
    // Puts the pointer at a global point without sending an event.
    virtual void warp(Point) {}
    // How long the pointer ignores local events after it was moved by software; false when
    // the event source to set it on can't be made.
    virtual bool setSuppressionInterval(double) { return false; }
};

}  // namespace lumaren::platform
