#pragma once

// The input facet of the simulated machine (event taps, posted events, the pointer,
// Accessibility trust) and the route every keyboard and mouse event takes; SimInput.cpp also
// holds most of the workspace facet of Facets.hpp. The hot keys the route delivers to, audio and
// power have files of their own beside it. Internal to the simulator.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/HotKeys.hpp"
#include "Platform/Input.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The machine's taps and the route every keyboard and mouse event takes: HID taps, session taps
// (head first), the app's monitors, then the OS itself; a key the OS leaves goes on to the app's
// key window. Routing runs on the machine's input thread, because a tap's
// callback runs on the loop its owner attached it to, which may be the very loop that posted the
// event; that thread waits for each verdict at most kTapTimeout on the machine's clock, and no
// longer than the tap lives or the app's way out lets it.
class InputHub : public std::enable_shared_from_this<InputHub> {
public:
    static constexpr double kTapTimeout = 1.0;

    struct Tap {
        std::uint64_t id = 0;
        platform::TapLocation location = platform::TapLocation::session;
        platform::TapPlacement placement = platform::TapPlacement::head;
        platform::TapMode mode = platform::TapMode::active;
        std::uint64_t mask = 0;
        platform::TapCallback callback;
        std::atomic<platform::MainLoop*> loop{nullptr};
        std::atomic<bool> enabled{false};
        std::atomic<bool> removed{false};
    };

    explicit InputHub(const std::shared_ptr<Core>& core);
    ~InputHub() { stop(); }
    // Routing ends; events handed in afterwards are dropped. Never from the input thread.
    void stop() { queue_.stop(); }

    tl::expected<std::shared_ptr<Tap>, platform::InputError> addTap(
        platform::TapLocation location, platform::TapPlacement placement, platform::TapMode mode,
        std::uint64_t mask, platform::TapCallback callback);
    void removeTap(const std::shared_ptr<Tap>& tap);
    // Taps that are enabled and attached to a loop.
    std::size_t liveTaps() const;

    // `origin` is "injected" (from the hardware) or "posted" (by a process). With `wait` the
    // call returns once the event went its whole way (never from a tap's loop).
    void route(const platform::InputEvent& event, platform::TapLocation from, const char* origin,
               bool wait);

    // The hot keys of this process (they go with it: they live here only).
    int installHotKeyHandler(platform::MainLoop& loop, platform::HotKeyHandler handler);
    tl::expected<platform::HotKeyRef, int> registerHotKey(std::uint32_t keyCode,
                                                          std::uint32_t modifiers,
                                                          std::uint32_t signature,
                                                          std::uint32_t id);
    void unregisterHotKey(platform::HotKeyRef ref);
    // The key goes up: the hot key its press went to hears the release. True when there was
    // one. Routed in order after the presses handed in before it.
    bool releaseKey(std::int64_t keyCode);
    // A hot key's press went to its owner and the key is still down.
    bool holdsHotKey(std::int64_t keyCode) const;

    // Mouse-moved monitors and the like: told after the taps, local ones while the app is the
    // active application, else global ones.
    struct Monitor {
        platform::MonitorScope scope = platform::MonitorScope::global;
        std::uint64_t mask = 0;
        platform::MainLoop* loop = nullptr;
        platform::MonitorHandler handler;
        platform::LocalMonitorFilter filter;  // a local filter's, instead of the handler
        std::atomic<bool> removed{false};
    };
    // None when "input.monitor@global|local" (or "input.monitor") refuses it.
    std::shared_ptr<Monitor> addMonitor(platform::MonitorScope scope, std::uint64_t mask,
                                        platform::MainLoop& loop, platform::MonitorHandler handler);
    void removeMonitor(const std::shared_ptr<Monitor>& monitor);
    void setAppActive(bool active) { appActive_ = active; }
    // The app becomes the active application (told to it when it was not).
    void activateApp();

    // Local monitors that see the events sent to the app's windows first and may stop them.
    std::shared_ptr<Monitor> addLocalFilter(std::uint64_t mask, platform::MainLoop& loop,
                                            platform::LocalMonitorFilter filter);
    // Where a mouse press, release, move or wheel turn goes after the taps: the app's window it
    // is sent to (a status item's or one that takes the mouse) and how that window gets it; no
    // window for a press that goes to another application, or a move over none of the app's.
    struct MouseTarget {
        std::uint32_t window = 0;
        std::function<void(const platform::InputEvent&)> deliver;
        // Runs first, for every event it comes with: the window the pointer was in before hears
        // it left.
        std::function<void()> leave;
        // Runs at a press, before the local filters: the window server activates the window
        // it lands on whatever the app then makes of the press.
        std::function<void()> pressed;
        // On one of the app's windows while a modal one of them shows: it goes nowhere.
        bool blocked = false;
    };
    using MouseRouter = std::function<MouseTarget(const platform::InputEvent&)>;
    // Set once by the machine before any event; `elsewhere` runs for a press that no window of
    // the app takes.
    void setMouseRouter(MouseRouter router, std::function<void()> elsewhere);
    // Where a key press goes after the taps, the monitors and the OS: the app's key window
    // (0 for none) and how that window gets it.
    struct KeyTarget {
        std::uint32_t window = 0;
        std::function<void(const platform::InputEvent&)> deliver;
    };
    // Set once by the machine before any event.
    void setKeyRouter(std::function<KeyTarget()> router) { keyRouter_ = std::move(router); }
    // How long local events are ignored after a warp; kept for the process.
    std::atomic<double> suppressionInterval{0.25};

private:
    struct HotKey {
        platform::HotKeyRef ref = 0;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::uint32_t signature = 0;
        std::uint32_t id = 0;
    };
    // Hands a key down that matches a hot key to its owner; false when none matches.
    bool deliverHotKey(Core& core, const platform::InputEvent& event);
    void postHotKey(std::uint32_t kind, std::uint32_t id);
    void tellMonitors(const platform::InputEvent& event);
    void tellMonitors(const platform::InputEvent& event, platform::MonitorScope scope);
    void routeMouse(Core& core, platform::InputEvent event);
    void routeKey(Core& core, platform::InputEvent event);
    // The event after the app's local filters of its type, in their order; none when one
    // swallowed it.
    std::optional<platform::InputEvent> filter(const platform::InputEvent& event);
    // The same for an event bound for one of the app's windows, logged as `swallowedKind` with
    // that window when a filter kept it.
    std::optional<platform::InputEvent> filterInWindow(Core& core,
                                                       const platform::InputEvent& event,
                                                       const char* swallowedKind);
    // What became of a question put to the app's loop about an event.
    struct Answer {
        // given: answered in time; late: a tap slower than kTapTimeout; letGo: not waited for
        // (the app's way out has begun, or the asker went), and never put if not yet begun.
        enum class How { given, late, letGo } how;
        std::optional<platform::InputEvent> event;  // the verdict when given: none swallows
    };
    // Runs `fn` on `loop` and waits for its answer: a tap's at most kTapTimeout, a local
    // filter's for as long as the loop takes (it runs in the app's own handling of the event,
    // which the event waits for), until the machine lets go or `gone` holds.
    enum class Patience { tap, app };
    Answer ask(platform::MainLoop* loop, std::function<std::optional<platform::InputEvent>()> fn,
               Patience patience, std::function<bool()> gone = {});

    void routeNow(platform::InputEvent event, platform::TapLocation from, const char* origin);
    Answer call(const std::shared_ptr<Tap>& tap, const platform::InputEvent& event);
    void disable(Core& core, const std::shared_ptr<Tap>& tap, std::uint32_t why,
                 const platform::InputEvent& event);
    // False for an event the OS does nothing with.
    bool osHandle(Core& core, const platform::InputEvent& event);

    CoreRef core_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Tap>> taps_;  // creation order
    std::vector<std::shared_ptr<Monitor>> monitors_;
    std::vector<std::shared_ptr<Monitor>> filters_;  // installation order
    MouseRouter mouseRouter_;
    std::function<void()> pressElsewhere_;
    std::function<KeyTarget()> keyRouter_;
    std::atomic<bool> appActive_{false};
    std::uint64_t nextId_ = 1;
    std::vector<HotKey> hotKeys_;  // registration order; guarded by mutex_
    platform::HotKeyRef nextHotKeyRef_ = 1;
    platform::MainLoop* hotKeyLoop_ = nullptr;
    std::shared_ptr<platform::HotKeyHandler> hotKeyHandler_;
    std::map<std::int64_t, std::uint32_t> heldHotKeys_;  // key code → id of the pressed hot key
    StoppableQueue queue_{"sim.input"};
};

class SimEventTap final : public platform::EventTap {
public:
    SimEventTap(std::weak_ptr<InputHub> hub, std::shared_ptr<InputHub::Tap> tap)
        : hub_(std::move(hub)), tap_(std::move(tap)) {}
    ~SimEventTap() override { remove(); }
    void enable(bool on) override;
    bool isEnabled() override;
    void attach(platform::MainLoop& loop) override;
    void remove() override;

private:
    std::weak_ptr<InputHub> hub_;
    std::shared_ptr<InputHub::Tap> tap_;
};

class SimInput final : public platform::Input {
public:
    SimInput(const std::shared_ptr<Core>& core, std::shared_ptr<InputHub> hub)
        : core_(core), hub_(std::move(hub)) {}
    tl::expected<std::shared_ptr<platform::EventTap>, platform::InputError> createTap(
        platform::TapLocation location, platform::TapPlacement placement, platform::TapMode mode,
        std::uint64_t eventMask, platform::TapCallback callback) override;
    void postEvent(const platform::InputEvent& event, platform::TapLocation location) override;
    platform::PointerLocation location() override;
    bool isTrusted() override;
    bool checkTrust(bool prompt) override;
    std::shared_ptr<platform::EventMonitor> addMonitor(platform::MonitorScope scope,
                                                       std::uint64_t mask, platform::MainLoop& loop,
                                                       platform::MonitorHandler handler) override;
    std::shared_ptr<platform::EventMonitor> addLocalFilter(
        std::uint64_t mask, platform::MainLoop& loop, platform::LocalMonitorFilter filter) override;
    // Logged as "pointer.warp" {to}.
    void warp(platform::Point global) override;
    bool setSuppressionInterval(double seconds) override;

private:
    CoreRef core_;
    std::weak_ptr<InputHub> hub_;
};

class SimEventMonitor final : public platform::EventMonitor {
public:
    SimEventMonitor(std::weak_ptr<InputHub> hub, std::shared_ptr<InputHub::Monitor> monitor)
        : hub_(std::move(hub)), monitor_(std::move(monitor)) {}
    ~SimEventMonitor() override { remove(); }
    void remove() override;

private:
    std::weak_ptr<InputHub> hub_;
    std::shared_ptr<InputHub::Monitor> monitor_;
};

// Where a pointer at `from` that the device moves to `target` comes to rest: on the target when
// an active display holds it, else on the nearest point of the display it is on (the window
// server stops it at an edge with no neighbour).
platform::Point pointerLanding(const Layout& layout, platform::Point from, platform::Point target);

// A pointer position in screen space, from the layout's main display.
platform::Point screenPoint(const Layout& layout, platform::Point global);

}  // namespace lumaren::sim
