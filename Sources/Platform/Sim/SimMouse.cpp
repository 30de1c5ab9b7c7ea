#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimInput.hpp"
#include "Platform/Sim/SimStatusItems.hpp"
#include "Platform/Sim/SimWindowList.hpp"

// Where the mouse goes: the app's items on every menu bar, its windows that take the mouse, or
// another application; and the keys: the app's key window.
namespace lumaren::sim {

namespace {

// A press or a wheel turn puts the pointer where it happens.
void pointerTo(Core& core, platform::Point global) {
    core.commit([&](World& w, Core::Change& c) {
        c.save = false;
        w.input.pointerX = global.x;
        w.input.pointerY = global.y;
    });
}

// The mouse over the app as the window server routes it: where each press landed (its drag and
// its release go there too), and which of the app's windows the pointer is in, which hears the
// pointer leave as a tracking area does. The hub routes one event at a time.
class AppPointer {
public:
    AppPointer(SimStatusItems& items, SimWindowList& windows, InputHub& hub)
        : items_(items), windows_(windows), hub_(hub) {}

    InputHub::MouseTarget route(const platform::InputEvent& e) {
        std::lock_guard lock(mutex_);
        if (e.type == platform::kEventMouseMoved) return moved(e);
        const bool down =
            e.type == platform::kEventLeftMouseDown || e.type == platform::kEventRightMouseDown;
        // A wheel turn goes where a press there would, and is over with: nothing follows it.
        const bool wheel = e.type == platform::kEventScrollWheel;
        Landing landing;
        if (down || wheel) {
            landing = landingAt(e.location);
            if (down) pressed_[e.type] = landing;
        } else if (auto it = pressed_.find(e.type - 1); it != pressed_.end()) {
            landing = it->second;
            pressed_.erase(it);
        }
        auto target = what(landing);
        // The pointer is where the press or the turn is.
        if (down || wheel) target.leave = pointerIn(landing.reached(), e.location);
        return target;
    }

private:
    // Where a press lands: an item, a window, or nowhere (a window a modal one blocks).
    struct Landing {
        SimStatusItems::Hit hit;
        std::uint32_t window = 0;
        bool blocked = false;
        // The app's window that hears what lands here; 0 for an item, a blocked window or none.
        std::uint32_t reached() const {
            return hit.item == platform::kNoStatusItem && !blocked ? window : 0;
        }
    };

    Landing landingAt(platform::Point at) {
        Landing landing;
        if (const auto menu = windows_.trackingWindow()) {
            // An open menu takes every press, wherever it lands: one outside it closes it.
            landing.window = menu;
            return landing;
        }
        // The menu bar lies above every window.
        landing.hit = items_.hitTest(at);
        if (landing.hit.item == platform::kNoStatusItem)
            landing.window = windows_.mouseWindowAt(at);
        // While a modal alert shows, the app's other windows and items take no press; while a
        // sheet shows, the window it belongs to takes none.
        const auto modal = windows_.modalWindow();
        landing.blocked = modal && (landing.hit.item != platform::kNoStatusItem ||
                                    (landing.window != 0 && landing.window != modal));
        if (landing.window != 0 && windows_.underSheet(landing.window)) landing.blocked = true;
        return landing;
    }

    // What a press (or its release, or a wheel turn) does where it landed.
    InputHub::MouseTarget what(const Landing& landing) {
        InputHub::MouseTarget target;
        const auto& hit = landing.hit;
        const auto window = landing.window;
        if (landing.blocked) {
            target.window = hit.item != platform::kNoStatusItem ? hit.window : window;
            target.blocked = true;
        } else if (hit.item != platform::kNoStatusItem) {
            target.window = hit.window;
            target.deliver = [items = &items_, hit](const platform::InputEvent& event) {
                items->deliver(hit, event);
            };
        } else if (window != 0) {
            target.window = window;
            target.deliver = sendTo(window);
            // A press on an ordinary window of the app brings the app to the front with that
            // window key; the key window before it (the panel) resigns.
            target.pressed = [windows = &windows_, hub = &hub_, window] {
                if (!windows->activatesOnPress(window)) return;
                hub->activateApp();
                windows->makeKey(window);
            };
        }
        return target;
    }

    // A move goes to the app's window under the pointer, which the pointer is in from then on;
    // while a button is held, to the window that took the press as a drag, or nowhere (a press
    // elsewhere, or one a modal window kept).
    InputHub::MouseTarget moved(const platform::InputEvent& e) {
        InputHub::MouseTarget target;
        if (!pressed_.empty()) {
            for (auto type : {platform::kEventLeftMouseDown, platform::kEventRightMouseDown})
                if (auto it = pressed_.find(type); it != pressed_.end()) {
                    if (it->second.window == 0 || it->second.blocked) return target;
                    target.window = it->second.window;
                    target.deliver = sendTo(target.window);
                    return target;
                }
        }
        const auto window = landingAt(e.location).reached();
        target.leave = pointerIn(window, e.location);
        if (window != 0) {
            target.window = window;
            target.deliver = sendTo(window);
        }
        return target;
    }

    std::function<void(const platform::InputEvent&)> sendTo(std::uint32_t window) {
        return [windows = &windows_, window](const platform::InputEvent& event) {
            windows->deliverMouse(window, event);
        };
    }

    // The pointer is in `window` now (0: in none of the app's): the one it was in hears it leave
    // at `at`. Nothing when it stays.
    std::function<void()> pointerIn(std::uint32_t window, platform::Point at) {
        const auto left = std::exchange(in_, window);
        if (left == 0 || left == window) return {};
        return [windows = &windows_, left, at] {
            platform::InputEvent exited;
            exited.type = platform::kEventMouseExited;
            exited.location = at;
            exited.window = left;
            windows->deliverMouse(left, exited);
        };
    }

    SimStatusItems& items_;
    SimWindowList& windows_;
    InputHub& hub_;
    std::mutex mutex_;
    // Mouse-down type → where that press went, so its drag and release go there too.
    std::map<std::uint32_t, Landing> pressed_;
    std::uint32_t in_ = 0;
};

}  // namespace

void Machine::routeInputToApp() {
    auto* windows = windowList_.get();
    // The hub keeps the routes it is given: it outlives neither.
    auto* hub = inputHub_.get();
    auto pointer = std::make_shared<AppPointer>(*statusItems_, *windows, *hub);
    // A press elsewhere goes to another application, which comes to the front instead.
    inputHub_->setMouseRouter(
        [pointer](const platform::InputEvent& e) { return pointer->route(e); },
        [windows, hub] {
            hub->setAppActive(false);
            windows->makeKey(0);
        });
    inputHub_->setKeyRouter([windows] {
        auto window = windows->keyWindow();
        // An open menu takes the keys before the window under it; a modal alert takes those of
        // the app's other windows.
        if (const auto menu = windows->trackingWindow())
            window = menu;
        else if (const auto modal = windows->modalWindow(); modal && window != 0)
            window = modal;
        return InputHub::KeyTarget{window, [windows, window](const platform::InputEvent& event) {
                                       windows->deliverKey(window, event);
                                   }};
    });
}

void Machine::mouseButton(platform::Point global, bool down, bool rightButton, std::uint64_t flags,
                          bool wait) {
    platform::InputEvent e;
    e.type = rightButton ? (down ? platform::kEventRightMouseDown : platform::kEventRightMouseUp)
                         : (down ? platform::kEventLeftMouseDown : platform::kEventLeftMouseUp);
    e.flags = flags;
    e.location = global;
    pointerTo(*core_, global);
    inject(e, wait);
}

void Machine::movePointer(platform::Point global, bool withEvent, bool wait) {
    platform::InputEvent moved;
    moved.type = platform::kEventMouseMoved;
    core_->commit([&](World& w, Core::Change&) {
        const platform::Point from{w.input.pointerX, w.input.pointerY};
        // A motion of the device: one step from where the pointer is, stopped where the
        // window server stops it. Without an event the pointer is simply put there.
        const auto at = withEvent ? pointerLanding(computeLayout(w), from, global) : global;
        w.input.pointerX = at.x;
        w.input.pointerY = at.y;
        moved.location = at;
        moved.delta = {global.x - from.x, global.y - from.y};
    });
    if (withEvent) inputHub_->route(moved, platform::TapLocation::hid, "injected", wait);
}

void Machine::mouseWheel(platform::Point global, double dx, double dy, bool wait) {
    platform::InputEvent e;
    e.type = platform::kEventScrollWheel;
    e.location = global;
    e.delta = {dx, dy};
    pointerTo(*core_, global);
    inject(e, wait);
}

tl::expected<void, std::string> Machine::clickItem(const std::string& display,
                                                   const std::string& item, bool rightButton,
                                                   std::uint64_t flags, bool wait) {
    const auto number = core_->read([&](const World& w, const Layout& l) -> platform::DisplayID {
        for (const auto& d : w.displays)
            if ((d.key == display || std::to_string(d.number) == display) && l.find(d.number))
                return d.number;
        return platform::kNullDisplay;
    });
    if (number == platform::kNullDisplay) return tl::unexpected("no display " + display);
    const auto id = statusItems_->find(item);
    if (id == platform::kNoStatusItem)
        return tl::unexpected(item.empty() ? std::string("the app shows no menu-bar item")
                                           : "the app shows no menu-bar item " + item);
    auto middle = statusItems_->twinMiddle(id, number);
    if (!middle) return tl::unexpected("display " + display + " shows no menu bar");
    mouseButton(*middle, true, rightButton, flags, wait);
    mouseButton(*middle, false, rightButton, flags, wait);
    return {};
}

}  // namespace lumaren::sim
