/*
 * Carries an input event from its source to whoever takes it. route queues the event for routeNow,
 * which passes it through the taps and then to a window, a hot key, the monitors or the OS's own
 * key handling, stopping where it is kept. Taps and filters answer on their owners' main loops
 * while ask waits for them; monitors are told without waiting. The lists are copied under mutex_
 * before callbacks are involved, so a callback may add or remove entries. The facets at the end
 * hold weak references and forward to the hub or the world.
 */
#include "Platform/Sim/SimInput.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimAudio.hpp"
#include "Platform/Sim/WorldInteger.hpp"

namespace lumaren::sim {

namespace {

using platform::InputEvent;

// The event types that carry keys. A tap whose mask has one of them needs trust even when it only
// listens.
constexpr std::uint64_t kKeyMask = platform::eventMaskBit(platform::kEventKeyDown) |
                                   platform::eventMaskBit(platform::kEventSystemDefined);

nlohmann::json eventJson(const InputEvent& e) {
    nlohmann::json j{{"type", e.type}, {"flags", e.flags}};
    if (e.type == platform::kEventKeyDown) j["keyCode"] = e.keyCode;
    if (e.type == platform::kEventSystemDefined) {
        j["subtype"] = e.subtype;
        j["data1"] = e.data1;
    }
    // The buttons are tested as a range here and in routeNow, which relies on no other type having
    // a value between left down and right up.
    if (e.type >= platform::kEventLeftMouseDown && e.type <= platform::kEventRightMouseUp)
        j["location"] = {e.location.x, e.location.y};
    if (e.type == platform::kEventMouseMoved || e.type == platform::kEventScrollWheel) {
        j["location"] = {e.location.x, e.location.y};
        j["delta"] = {e.delta.x, e.delta.y};
    }
    return j;
}

// The OS's own brightness keys move the panel on a grid of 16 steps.
double stepSixteenth(double value, bool up) {
    // Moves to the next line of the grid, not by a fixed amount: 0.53 is 8.48 steps, so up gives
    // 9/16 and down gives 8/16. The 0.001 absorbs rounding: a value stored as 7.9999 steps counts
    // as 8 and goes up to 9, where otherwise the press would seem to do nothing.
    const double steps =
        up ? std::floor(value * 16 + 0.001) + 1 : std::ceil(value * 16 - 0.001) - 1;
    return std::clamp(steps / 16, 0.0, 1.0);
}

}  // namespace

void to_json(nlohmann::json& j, const InputRecord& i) {
    j = {{"trusted", i.trusted},
         {"pointer", {i.pointerX, i.pointerY}},
         {"keyRepeatDelay", i.keyRepeatDelay},
         {"keyRepeatInterval", i.keyRepeatInterval}};
    auto reserved = nlohmann::json::array();
    for (const auto& [code, modifiers] : i.reservedHotKeys)
        reserved.push_back({{"keyCode", code}, {"modifiers", modifiers}});
    j["reservedHotKeys"] = std::move(reserved);
}
void from_json(const nlohmann::json& j, InputRecord& i) {
    const InputRecord defaults;
    i.trusted = j.value("trusted", defaults.trusted);
    // Without an array of two the position that i came in with stays.
    if (auto it = j.find("pointer"); it != j.end() && it->is_array() && it->size() == 2) {
        i.pointerX = readReal<double>((*it)[0]);
        i.pointerY = readReal<double>((*it)[1]);
    }
    // A time of the keyboard: a negative one would have a held key repeat without end.
    const auto time = [&](const char* key, double fallback) {
        const double seconds = readReal(j, key, fallback);
        // j.at(key) in the message relies on the defaults not being negative: a negative time then
        // came from j, so the key is there.
        if (seconds < 0)
            throw nlohmann::json::out_of_range::create(
                406,
                std::string(key) + " " + j.at(key).dump() + " is out of range: a time is 0 or more",
                &j);
        return seconds;
    };
    i.keyRepeatDelay = time("keyRepeatDelay", defaults.keyRepeatDelay);
    i.keyRepeatInterval = time("keyRepeatInterval", defaults.keyRepeatInterval);
    // The default list stays unless j has an array; an empty array clears it, so no combination is
    // reserved. An entry that lacks one of its two fields throws instead of being skipped.
    i.reservedHotKeys = defaults.reservedHotKeys;
    if (auto it = j.find("reservedHotKeys"); it != j.end() && it->is_array()) {
        i.reservedHotKeys.clear();
        for (const auto& r : *it)
            i.reservedHotKeys.emplace_back(readInteger<std::uint32_t>(r.at("keyCode")),
                                           readInteger<std::uint32_t>(r.at("modifiers")));
    }
}

// Turns a point with y growing downwards into one with y growing upwards from the main display's
// bottom edge: on a main display 900 high, y 100 becomes 800. Without a main display the height is
// 0 and y only changes sign.
platform::Point screenPoint(const Layout& layout, platform::Point global) {
    const auto* main = layout.main();
    const double height = main ? main->bounds.size.height : 0;
    return {global.x, height - global.y};
}

// --- taps and routing ---

InputHub::InputHub(const std::shared_ptr<Core>& core) : core_(core) {}

tl::expected<std::shared_ptr<InputHub::Tap>, platform::InputError> InputHub::addTap(
    platform::TapLocation location, platform::TapPlacement placement, platform::TapMode mode,
    std::uint64_t mask, platform::TapCallback callback) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(platform::InputError{});
    const bool trusted = core->read([](const World& w, const Layout&) { return w.input.trusted; });
    // An active tap needs trust whatever its mask, since it can change or keep events. A
    // listen-only tap for mouse events does without.
    const bool needsTrust = mode == platform::TapMode::active || (mask & kKeyMask) != 0;
    if (needsTrust && !trusted) {
        core->events.record("tap.refused", {{"mask", mask}});
        return tl::unexpected(platform::InputError{});
    }
    auto tap = std::make_shared<Tap>();
    tap->location = location;
    tap->placement = placement;
    tap->mode = mode;
    tap->mask = mask;
    tap->callback = std::move(callback);
    {
        std::lock_guard lock(mutex_);
        tap->id = nextId_++;
        // Appending keeps taps_ in order of creation, which routeNow relies on to tell newest from
        // oldest. The tap gets no events until a loop is attached to it.
        taps_.push_back(tap);
    }
    core->events.record("tap.create",
                        {{"tap", tap->id},
                         {"mask", mask},
                         {"location", location == platform::TapLocation::hid ? "hid" : "session"},
                         {"mode", mode == platform::TapMode::active ? "active" : "listenOnly"}});
    return tap;
}

void InputHub::removeTap(const std::shared_ptr<Tap>& tap) {
    // Only the first caller goes on, so removing twice is harmless. The flag has to be set before
    // the waiters are woken below, because ask looks at it when it wakes.
    if (tap->removed.exchange(true)) return;
    tap->enabled = false;
    {
        std::lock_guard lock(mutex_);
        std::erase(taps_, tap);
    }
    auto core = core_.lock();
    if (!core) return;
    core->events.record("tap.remove", {{"tap", tap->id}});
    // An event waiting for this tap's verdict goes on now.
    core->clock.notifyWaiters();
}

// Counts taps that are attached and enabled, whether or not trust lets events reach them at the
// moment.
std::size_t InputHub::liveTaps() const {
    std::lock_guard lock(mutex_);
    return std::count_if(taps_.begin(), taps_.end(), [](const auto& t) {
        return t->enabled.load() && t->loop.load() != nullptr && !t->removed.load();
    });
}

// The job holds the hub weakly and owns a copy of origin, as both may be gone when it runs. With
// wait the caller is blocked until the event is fully routed, answers from taps and filters
// included, so a thread whose loop has to give such an answer must not wait here.
void InputHub::route(const InputEvent& event, platform::TapLocation from, const char* origin,
                     bool wait) {
    auto self = weak_from_this();
    std::string originText = origin;
    auto job = [self, event, from, originText] {
        if (auto hub = self.lock()) hub->routeNow(event, from, originText.c_str());
    };
    if (wait)
        queue_.sync(job);
    else
        queue_.async(std::move(job));
}

void InputHub::routeNow(InputEvent event, platform::TapLocation from, const char* origin) {
    auto core = core_.lock();
    if (!core) return;
    // Taken before a tap can change the event, so key.swallowed below reports what came in, not
    // what an earlier tap made of it.
    auto fields = eventJson(event);
    core->events.record(event.type == platform::kEventScrollWheel ? std::string("mouse.wheel")
                                                                  : std::string("key.") + origin,
                        fields);

    // HID taps see the event first, then session taps; within each, those placed at the head
    // newest first, then those at the tail oldest first.
    std::vector<std::shared_ptr<Tap>> order;
    {
        std::lock_guard lock(mutex_);
        for (auto location : {platform::TapLocation::hid, platform::TapLocation::session}) {
            // An event posted at session level enters below the HID taps, so they don't see it.
            if (from == platform::TapLocation::session && location == platform::TapLocation::hid)
                continue;
            // With head taps A then B and tail taps C then D created in that order, the event
            // visits B, A, C, D.
            for (auto it = taps_.rbegin(); it != taps_.rend(); ++it)
                if ((*it)->location == location && (*it)->placement == platform::TapPlacement::head)
                    order.push_back(*it);
            for (const auto& t : taps_)
                if (t->location == location && t->placement == platform::TapPlacement::tail)
                    order.push_back(t);
        }
    }
    const bool trusted = core->read([](const World& w, const Layout&) { return w.input.trusted; });
    for (const auto& tap : order) {
        // Checked again for each tap, since the list is a copy and a tap may have been removed or
        // disabled while an earlier one was answering.
        if (tap->removed || !tap->enabled || !tap->loop.load()) continue;
        // Uses the type the event has now, which an earlier active tap may have changed.
        if ((tap->mask & platform::eventMaskBit(event.type)) == 0) continue;
        // Taking the trust away silently stops delivery to the taps that needed it.
        if (!trusted && (tap->mode == platform::TapMode::active || (tap->mask & kKeyMask) != 0))
            continue;
        // With this fault on, the tap is disabled as if it had been too slow, without being asked,
        // and the event goes on to the next one.
        if (auto hit = core->fault("input.tapTimeout"); hit && hit->value.isOn()) {
            disable(*core, tap, platform::kEventTapDisabledByTimeout, event);
            continue;
        }
        if (auto hit = core->fault("input.tapDisableByUser"); hit && hit->value.isOn()) {
            disable(*core, tap, platform::kEventTapDisabledByUserInput, event);
            continue;
        }
        const auto answer = call(tap, event);
        if (answer.how == Answer::How::late) {
            disable(*core, tap, platform::kEventTapDisabledByTimeout, event);
            continue;
        }
        // A tap removed meanwhile, or an app on its way out, keeps nothing: the event goes on
        // as if that tap had let it pass.
        if (answer.how == Answer::How::letGo) continue;
        // A listener's answer is dropped, but the event did wait for it, so a listener that is too
        // slow is disabled like an active tap.
        if (tap->mode == platform::TapMode::listenOnly) continue;
        // An active tap that returns no event ends the routing: later taps, hot keys, windows and
        // the OS don't get it.
        if (!answer.event) {
            fields["tap"] = tap->id;
            core->events.record("key.swallowed", fields);
            return;
        }
        event = *answer.event;
    }
    const bool mouseButton =
        event.type >= platform::kEventLeftMouseDown && event.type <= platform::kEventRightMouseUp;
    // Without a router these events fall through to the monitors and the OS step below.
    if ((mouseButton || event.type == platform::kEventScrollWheel) && mouseRouter_) {
        routeMouse(*core, event);
        return;
    }
    // Comes after the taps, so they can change or swallow a hot key, and before routeKey, so the
    // key window doesn't get one that matched.
    if (deliverHotKey(*core, event)) return;
    if (event.type == platform::kEventKeyDown && keyRouter_) {
        routeKey(*core, event);
        return;
    }
    tellMonitors(event);
    osHandle(*core, event);
    if (event.type == platform::kEventMouseMoved && mouseRouter_) {
        // The app's window under the pointer follows it, as its tracking areas do (while a
        // button is held: the window that took the press, as a drag).
        auto target = mouseRouter_(event);
        // The window being left hears of it before the new one gets the move.
        if (target.leave) target.leave();
        if (target.window != 0 && target.deliver) {
            event.window = target.window;
            target.deliver(event);
        }
    }
}

std::shared_ptr<InputHub::Monitor> InputHub::addMonitor(platform::MonitorScope scope,
                                                        std::uint64_t mask,
                                                        platform::MainLoop& loop,
                                                        platform::MonitorHandler handler) {
    auto core = core_.lock();
    if (!core) return nullptr;
    const char* name = scope == platform::MonitorScope::global ? "global" : "local";
    auto refused = [](const std::optional<FaultHit>& hit) {
        return hit && hit->value.kind == FaultValue::Kind::refuse;
    };
    // The fault for one scope, such as input.monitor@global, is asked first, and the general one
    // only if that doesn't refuse.
    if (refused(core->fault(std::string("input.monitor@") + name)) ||
        refused(core->fault("input.monitor"))) {
        core->events.record("monitor.refused", {{"scope", name}});
        return nullptr;
    }
    auto monitor = std::make_shared<Monitor>();
    monitor->scope = scope;
    monitor->mask = mask;
    monitor->loop = &loop;
    monitor->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        monitors_.push_back(monitor);
    }
    core->events.record("monitor.add", {{"scope", name}, {"mask", mask}});
    return monitor;
}

void InputHub::removeMonitor(const std::shared_ptr<Monitor>& monitor) {
    // Set before the entry leaves its list: notices already posted to the loop check the flag and
    // then don't call the handler. The object is in only one of the two lists, and erasing from
    // the other does nothing.
    monitor->removed = true;
    std::lock_guard lock(mutex_);
    std::erase(monitors_, monitor);
    std::erase(filters_, monitor);
}

void InputHub::tellMonitors(const InputEvent& event) {
    // An event goes to one scope only: the local monitors while the app is active, the global ones
    // otherwise.
    tellMonitors(event,
                 appActive_ ? platform::MonitorScope::local : platform::MonitorScope::global);
}

// Takes no lock, and the routing reads both without one, so they must be set while no event is
// being routed.
void InputHub::setMouseRouter(MouseRouter router, std::function<void()> elsewhere) {
    mouseRouter_ = std::move(router);
    pressElsewhere_ = std::move(elsewhere);
}

std::shared_ptr<InputHub::Monitor> InputHub::addLocalFilter(std::uint64_t mask,
                                                            platform::MainLoop& loop,
                                                            platform::LocalMonitorFilter filter) {
    auto core = core_.lock();
    if (!core) return nullptr;
    auto refused = [](const std::optional<FaultHit>& hit) {
        return hit && hit->value.kind == FaultValue::Kind::refuse;
    };
    if (refused(core->fault("input.monitor@local")) || refused(core->fault("input.monitor"))) {
        core->events.record("monitor.refused", {{"scope", "local"}});
        return nullptr;
    }
    auto monitor = std::make_shared<Monitor>();
    monitor->scope = platform::MonitorScope::local;
    monitor->mask = mask;
    monitor->loop = &loop;
    monitor->filter = std::move(filter);
    {
        std::lock_guard lock(mutex_);
        // Filters have a list of their own because they are asked and may change or keep the
        // event, while those in monitors_ are only told.
        filters_.push_back(monitor);
    }
    core->events.record("filter.add", {{"scope", "local"}, {"mask", mask}});
    return monitor;
}

// A press or release on one of the app's items or windows reaches the app's local monitors
// (also while it is inactive), then that window; any other goes to another application, so the
// app's global monitors hear of it and its key window resigns.
void InputHub::routeMouse(Core& core, InputEvent event) {
    auto target = mouseRouter_(event);
    if (target.leave) target.leave();
    const bool down =
        event.type == platform::kEventLeftMouseDown || event.type == platform::kEventRightMouseDown;
    // A blocked event ends here: no monitor, filter or window gets it, and only the record shows
    // it.
    if (target.blocked) {
        auto fields = eventJson(event);
        fields["window"] = target.window;
        core.events.record("mouse.blocked", fields);
        return;
    }
    if (target.window == 0) {
        tellMonitors(event, platform::MonitorScope::global);
        // Only a press does this; a release or a wheel turn outside the app's windows leaves its
        // key window alone.
        if (down && pressElsewhere_) pressElsewhere_();
        return;
    }
    event.window = target.window;
    // Runs ahead of the filters, so it happens even for a press that a filter then swallows.
    if (down && target.pressed) target.pressed();
    const auto passed = filterInWindow(core, event, "mouse.swallowed");
    if (!passed) return;
    tellMonitors(*passed, platform::MonitorScope::local);
    // The window was chosen before filtering, so an event whose location a filter changed still
    // goes to that same window.
    if (target.deliver) target.deliver(*passed);
}

// A key goes to the app while it is active or one of its windows is key (a panel takes the
// keyboard without activating its app): through its local filters and monitors, and, unless
// the OS acts on it, on to its key window. Otherwise its global monitors hear of it.
void InputHub::routeKey(Core& core, InputEvent event) {
    const auto target = keyRouter_();
    const bool toApp = appActive_ || target.window != 0;
    if (!toApp) {
        tellMonitors(event, platform::MonitorScope::global);
        osHandle(core, event);
        return;
    }
    event.window = target.window;
    const auto passed = filterInWindow(core, event, "key.swallowed");
    if (!passed) return;
    tellMonitors(*passed, platform::MonitorScope::local);
    // osHandle has to stand first in this condition: it acts on the key, and must do so even when
    // there is no window to deliver to.
    if (osHandle(core, *passed) || target.window == 0 || !target.deliver) return;
    auto fields = eventJson(*passed);
    fields["window"] = target.window;
    core.events.record("key.delivered", fields);
    target.deliver(*passed);
}

std::optional<InputEvent> InputHub::filterInWindow(Core& core, const InputEvent& event,
                                                   const char* swallowedKind) {
    auto passed = filter(event);
    if (!passed) {
        auto fields = eventJson(event);
        fields["window"] = event.window;
        core.events.record(swallowedKind, fields);
    }
    return passed;
}

std::optional<InputEvent> InputHub::filter(const InputEvent& event) {
    std::vector<std::shared_ptr<Monitor>> filters;
    {
        std::lock_guard lock(mutex_);
        for (const auto& f : filters_)
            if ((f->mask & platform::eventMaskBit(event.type)) != 0) filters.push_back(f);
    }
    auto passed = event;
    // Each filter gets what the one before it returned, and the first to return nothing ends the
    // chain.
    for (const auto& f : filters) {
        if (f->removed) continue;
        const auto answer = ask(
            f->loop,
            [f, passed]() -> std::optional<InputEvent> {
                // Removing a filter doesn't wake the waiting side, so the answer still comes from
                // the loop; a filter removed since the question was posted passes the event on
                // unchanged.
                if (f->removed || !f->filter) return passed;
                return f->filter(passed);
            },
            Patience::app);
        if (answer.how != Answer::How::given) continue;  // the machine is going: the event goes on
        if (!answer.event) return std::nullopt;
        passed = *answer.event;
    }
    return passed;
}

void InputHub::activateApp() {
    // The exchange lets only the call that really changes the state announce it, so repeated
    // activations post nothing.
    if (appActive_.exchange(true)) return;
    if (auto core = core_.lock()) core->postWorkspace(platform::WorkspaceEvent::appDidBecomeActive);
}

void InputHub::tellMonitors(const InputEvent& event, platform::MonitorScope scope) {
    std::vector<std::shared_ptr<Monitor>> told;
    {
        std::lock_guard lock(mutex_);
        for (const auto& m : monitors_)
            if (m->scope == scope && (m->mask & platform::eventMaskBit(event.type)) != 0)
                told.push_back(m);
    }
    // After the fact: the event goes on without waiting for them.
    for (const auto& m : told)
        m->loop->postInput([m, event] {
            // Checked on the loop because the monitor may have been removed since the notice was
            // posted.
            if (!m->removed && m->handler) m->handler(event);
        });
}

// Gives the point where a pointer moved from one place towards another comes to rest. A target on
// an active display stands; any other is pulled back onto the display nearest to the start. On one
// display of 1000 by 800 at the origin, a move from (500, 400) to (1200, 300) ends at (999, 300).
platform::Point pointerLanding(const Layout& layout, platform::Point from, platform::Point target) {
    auto holds = [](const platform::Rect& r, platform::Point p) {
        return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
               p.y < r.origin.y + r.size.height;
    };
    const DisplayState* own = nullptr;
    double nearest = 0;
    for (const auto& s : layout.displays) {
        if (!s.active) continue;
        if (holds(s.bounds, target)) return target;
        // The display the pointer is on, or the nearest one to it.
        const auto& r = s.bounds;
        // 0 while the start lies within the display's width, else the gap to the nearer edge: 100
        // for a start at x 1100 and a display from 0 to 1000. The squared sum is enough for
        // comparing distances.
        const double dx =
            std::max({r.origin.x - from.x, 0.0, from.x - (r.origin.x + r.size.width)});
        const double dy =
            std::max({r.origin.y - from.y, 0.0, from.y - (r.origin.y + r.size.height)});
        const double distance = dx * dx + dy * dy;
        // On a tie the display that comes first in the layout stays.
        if (!own || distance < nearest) {
            own = &s;
            nearest = distance;
        }
    }
    if (!own) return target;
    const auto& r = own->bounds;
    // The far edges don't belong to a display, as in holds, hence the - 1. The clamp needs the
    // display to be at least 1 wide and 1 high.
    return {std::clamp(target.x, r.origin.x, r.origin.x + r.size.width - 1),
            std::clamp(target.y, r.origin.y, r.origin.y + r.size.height - 1)};
}

InputHub::Answer InputHub::call(const std::shared_ptr<Tap>& tap, const InputEvent& event) {
    auto* loop = tap->loop.load();
    // A tap without a loop can't be asked, so the event counts as passed unchanged.
    if (!loop) return {Answer::How::given, event};
    return ask(
        loop,
        [tap, event]() -> std::optional<InputEvent> {
            if (!tap->removed && tap->callback) return tap->callback(event.type, event);
            return event;
        },
        Patience::tap, [tap] { return tap->removed.load(); });
}

// Puts fn to the loop and waits for its result. given carries the answer, where no event means it
// was swallowed; late means a tap used up its time; letGo means waiting made no sense any more. It
// must not be called on the loop's own thread, which would then be waiting for itself.
InputHub::Answer InputHub::ask(platform::MainLoop* loop,
                               std::function<std::optional<InputEvent>()> fn, Patience patience,
                               std::function<bool()> gone) {
    // Shared by the waiting side and the posted question, because the question may still run after
    // ask has returned.
    struct Verdict {
        std::mutex mutex;
        bool done = false;
        bool abandoned = false;  // the event went on without it: the question is not put
        std::optional<InputEvent> result;
    };
    auto core = core_.lock();
    if (!core || !loop) return {Answer::How::letGo, std::nullopt};
    // The asker is gone, or the app is on its way out and its loop may never get to the
    // question: nothing is waited for.
    const auto letGo = [&] { return core->appWaitsReleased() || (gone && gone()); };
    if (letGo()) return {Answer::How::letGo, std::nullopt};
    auto verdict = std::make_shared<Verdict>();
    platform::Clock* clock = &core->clock;
    loop->postInput([verdict, fn = std::move(fn), clock] {
        {
            std::lock_guard lock(verdict->mutex);
            // Looked at only before fn starts: a callback already running is finished, though
            // nobody may read its answer.
            if (verdict->abandoned) return;
        }
        // Called without the lock, so the waiting side can look at done in the meantime.
        auto result = fn();
        {
            std::lock_guard lock(verdict->mutex);
            verdict->done = true;
            verdict->result = result;
        }
        // Comes after done is set, otherwise the waiter could wake, find no answer and go back to
        // waiting.
        clock->notifyWaiters();
    });
    const auto answered = [&] {
        std::lock_guard lock(verdict->mutex);
        return verdict->done;
    };
    if (patience == Patience::tap) {
        // A tap gets a single kTapTimeout, after which the event goes on without it and routeNow
        // disables it.
        clock->waitFor(kTapTimeout, [&] { return answered() || letGo(); });
    } else {
        // The filter runs in the app's own handling of the event, which waits for the app
        // however long its loop is busy (a long paint on a loaded machine). Given up on, the
        // press would go on to the item, whose release then acts as well as the filter does
        // once the loop gets to it: the item's click would toggle the panel twice.
        while (!clock->waitFor(kTapTimeout, [&] { return answered() || letGo(); })) {
        }
    }
    std::lock_guard lock(verdict->mutex);
    // Checked first, so an answer that came just as the time ran out, or as the app began to
    // leave, still counts.
    if (verdict->done) return {Answer::How::given, verdict->result};
    // A late question is not abandoned: the slow tap's callback still runs once its loop gets to
    // it, but the answer changes nothing.
    if (!letGo()) return {Answer::How::late, std::nullopt};
    verdict->abandoned = true;
    return {Answer::How::letGo, std::nullopt};
}

// Takes the tap out of routing until its owner enables it again. The notice is a copy of the event
// with only its type replaced, and what the callback returns for it is ignored.
void InputHub::disable(Core& core, const std::shared_ptr<Tap>& tap, std::uint32_t why,
                       const InputEvent& event) {
    tap->enabled = false;
    core.events.record(
        "tap.disabled",
        {{"tap", tap->id},
         {"reason", why == platform::kEventTapDisabledByTimeout ? "timeout" : "userInput"}});
    // The owner hears of it through its callback, as a pseudo-event of its own type.
    if (auto* loop = tap->loop.load())
        loop->postInput([tap, why, event] {
            if (!tap->removed && tap->callback) {
                auto notice = event;
                notice.type = why;
                tap->callback(why, notice);
            }
        });
}

// Returns true for each key the OS acts on, even if nothing could be changed, such as brightness
// without a built-in display. routeKey then keeps the key from the window.
bool InputHub::osHandle(Core& core, const InputEvent& event) {
    enum class Action { none, brightnessUp, brightnessDown, volumeUp, volumeDown, mute };
    Action action = Action::none;
    if (event.type == platform::kEventKeyDown) {
        if (event.keyCode == 144 || event.keyCode == 113) action = Action::brightnessUp;
        if (event.keyCode == 145 || event.keyCode == 107) action = Action::brightnessDown;
    } else if (event.type == platform::kEventSystemDefined &&
               event.subtype == platform::kMediaKeySubtype &&
               ((event.data1 >> 8) & 0xFF) == platform::kMediaKeyStateDown) {
        // data1 holds the key in bits 16 to 23 and its state in bits 8 to 15: 0x30A00 is key 3
        // with state 0x0A. Only the down state gets here, so a release does nothing.
        switch ((event.data1 >> 16) & 0xFF) {
            case 0:
                action = Action::volumeUp;
                break;
            case 1:
                action = Action::volumeDown;
                break;
            case 2:
                action = Action::brightnessUp;
                break;
            case 3:
                action = Action::brightnessDown;
                break;
            case 7:
                action = Action::mute;
                break;
            default:
                break;
        }
    }
    if (action == Action::none) return false;
    core.commit([&](World& w, Core::Change& c) {
        // Nothing is saved unless a branch below really changes the world.
        c.save = false;
        nlohmann::json fields = eventJson(event);
        if (action == Action::brightnessUp || action == Action::brightnessDown) {
            fields["action"] = action == Action::brightnessUp ? "brightnessUp" : "brightnessDown";
            for (auto& d : w.displays) {
                // The first built-in display that is in the layout and has its own brightness is
                // the one moved. The loop ends there even when the change doesn't take, and then
                // the record has no display or brightness.
                if (d.kind != DisplayKind::builtin || !d.inLayout() || !d.native) continue;
                const double next = stepSixteenth(d.native->value, action == Action::brightnessUp);
                if (changeNativeBrightness(core, w, c, d, next, "keys", true)) {
                    c.save = true;
                    fields["display"] = d.number;
                    fields["brightness"] = next;
                }
                break;
            }
        } else {
            fields["action"] = action == Action::mute       ? "mute"
                               : action == Action::volumeUp ? "volumeUp"
                                                            : "volumeDown";
            auto device = defaultAudioDevice(w);
            if (device) {
                fields["device"] = device->name;
                // Only a device with its own volume and no display behind it is changed. For
                // another one the record names the device but has no volume.
                if (device->ownVolume && device->displayKey.empty()) {
                    auto& rec = w.audio.devices[device->index];
                    if (action == Action::mute)
                        rec.muted = !rec.muted;
                    else {
                        rec.volume = stepSixteenth(rec.volume, action == Action::volumeUp);
                        // A volume step in either direction also ends muting, while the mute key
                        // toggles it and leaves the volume as it was.
                        rec.muted = false;
                    }
                    fields["volume"] = rec.volume;
                    fields["muted"] = rec.muted;
                    c.save = true;
                }
            }
        }
        c.record("os.keyHandled", fields);
    });
    return true;
}

// --- facets ---

void SimEventTap::enable(bool on) {
    // A removed tap can't be enabled again.
    if (!tap_->removed) tap_->enabled = on;
}
bool SimEventTap::isEnabled() {
    return tap_->enabled && !tap_->removed;
}
// From here on the tap can get events. Only the loop's address is kept, so the loop must outlive
// its use by the tap.
void SimEventTap::attach(platform::MainLoop& loop) {
    tap_->loop = &loop;
}
void SimEventTap::remove() {
    if (auto hub = hub_.lock())
        hub->removeTap(tap_);
    else
        tap_->removed = true;
}

tl::expected<std::shared_ptr<platform::EventTap>, platform::InputError> SimInput::createTap(
    platform::TapLocation location, platform::TapPlacement placement, platform::TapMode mode,
    std::uint64_t eventMask, platform::TapCallback callback) {
    auto hub = hub_.lock();
    if (!hub) return tl::unexpected(platform::InputError{});
    auto tap = hub->addTap(location, placement, mode, eventMask, std::move(callback));
    if (!tap) return tl::unexpected(tap.error());
    return std::make_shared<SimEventTap>(hub, *tap);
}

void SimInput::postEvent(const platform::InputEvent& event, platform::TapLocation location) {
    auto hub = hub_.lock();
    auto core = core_.lock();
    if (!hub || !core) return;
    nlohmann::json fields = {{"type", event.type},
                             {"level", location == platform::TapLocation::hid ? "hid" : "session"}};
    if (event.type == platform::kEventSystemDefined) fields["data1"] = event.data1;
    if (event.type == platform::kEventKeyDown) fields["keyCode"] = event.keyCode;
    core->events.record("key.posted", fields);
    // Routed from the machine's thread: the poster may be the loop a tap answers on.
    hub->route(event, location, "routed", false);
}

platform::PointerLocation SimInput::location() {
    auto core = core_.lock();
    if (!core) return {};
    // Both forms of the position come from a single read, so they belong to the same pointer and
    // layout.
    return core->read([](const World& w, const Layout& l) {
        platform::Point global{w.input.pointerX, w.input.pointerY};
        return platform::PointerLocation{global, screenPoint(l, global)};
    });
}

std::shared_ptr<platform::EventMonitor> SimInput::addLocalFilter(
    std::uint64_t mask, platform::MainLoop& loop, platform::LocalMonitorFilter filter) {
    auto hub = hub_.lock();
    if (!hub) return nullptr;
    auto monitor = hub->addLocalFilter(mask, loop, std::move(filter));
    if (!monitor) return nullptr;
    return std::make_shared<SimEventMonitor>(hub, std::move(monitor));
}

std::shared_ptr<platform::EventMonitor> SimInput::addMonitor(platform::MonitorScope scope,
                                                             std::uint64_t mask,
                                                             platform::MainLoop& loop,
                                                             platform::MonitorHandler handler) {
    auto hub = hub_.lock();
    if (!hub) return nullptr;
    auto monitor = hub->addMonitor(scope, mask, loop, std::move(handler));
    if (!monitor) return nullptr;
    return std::make_shared<SimEventMonitor>(hub, std::move(monitor));
}

void SimEventMonitor::remove() {
    if (auto hub = hub_.lock())
        hub->removeMonitor(monitor_);
    else
        monitor_->removed = true;
}

void SimInput::warp(platform::Point global) {
    auto core = core_.lock();
    if (!core) return;
    // Stores the point as given, without the limits of pointerLanding, and routes no event of its
    // own for the move.
    core->commit([&](World& w, Core::Change& c) {
        w.input.pointerX = global.x;
        w.input.pointerY = global.y;
        c.record("pointer.warp", {{"to", {global.x, global.y}}});
    });
}

bool SimInput::setSuppressionInterval(double seconds) {
    auto hub = hub_.lock();
    if (!hub) return false;
    hub->suppressionInterval = seconds;
    return true;
}

bool SimInput::isTrusted() {
    auto core = core_.lock();
    return core && core->read([](const World& w, const Layout&) { return w.input.trusted; });
}

bool SimInput::checkTrust(bool prompt) {
    auto core = core_.lock();
    if (!core) return false;
    // The prompt is only a record: it grants nothing, and the answer is the trust as it stands.
    if (prompt) core->events.record("trust.prompt");
    return isTrusted();
}

// Opens nothing: the record stands for the opening, and true only means that the machine was there
// to take it.
bool SimWorkspace::openURL(const std::string& url) {
    auto core = core_.lock();
    if (!core) return false;
    core->events.record("workspace.open", {{"url", url}});
    return true;
}

bool SimWorkspace::openFile(const std::string& path) {
    auto core = core_.lock();
    if (!core) return false;
    // Only what is there opens; the record keeps the attempt either way.
    std::error_code ec;
    // With the error code a path that can't be examined counts as not there instead of throwing.
    const bool exists = std::filesystem::exists(path, ec);
    core->events.record("workspace.open", {{"file", path}, {"opened", exists}});
    return exists;
}

void SimWorkspace::beep() {
    if (auto core = core_.lock()) core->events.record("beep");
}

const char* SimWorkspace::policyName(platform::ActivationPolicy policy) {
    return policy == platform::ActivationPolicy::regular ? "regular" : "accessory";
}

void SimWorkspace::setActivationPolicy(platform::ActivationPolicy policy) {
    // Stored even when the machine is gone; only the record needs it.
    policy_.store(policy);
    if (auto core = core_.lock())
        core->events.record("app.activationPolicy", {{"policy", policyName(policy)}});
}

}  // namespace lumaren::sim
