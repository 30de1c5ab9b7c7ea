#include <map>
#include <mutex>

#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimInput.hpp"
#include "Platform/Sim/SimStatusItems.hpp"
#include "Platform/Sim/SimWindowList.hpp"

// Where the mouse buttons go: the app's items on every menu bar, its windows that take the
// mouse, or another application; and the keys: the app's key window.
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

}  // namespace

void Machine::routeInputToApp() {
    // Where a press went: an item, a window, or nowhere (a window a modal one blocks).
    struct Went {
        SimStatusItems::Hit hit;
        std::uint32_t window = 0;
        bool blocked = false;
    };
    struct Pressed {
        std::mutex mutex;
        // Mouse-down type → where that press went, so its release goes there too.
        std::map<std::uint32_t, Went> at;
    };
    auto pressed = std::make_shared<Pressed>();
    auto* items = statusItems_.get();
    auto* windows = windowList_.get();
    // The hub keeps the routes it is given: it outlives neither.
    auto* hub = inputHub_.get();
    auto router = [pressed, items, windows, hub](const platform::InputEvent& e) {
        if (e.type == platform::kEventMouseMoved) {
            // A move while a button is held on one of the app's windows goes to that window,
            // as the window server sends a drag to the window that took the press.
            InputHub::MouseTarget target;
            std::lock_guard lock(pressed->mutex);
            for (auto type : {platform::kEventLeftMouseDown, platform::kEventRightMouseDown}) {
                auto it = pressed->at.find(type);
                if (it == pressed->at.end() || it->second.window == 0 || it->second.blocked)
                    continue;
                const auto window = it->second.window;
                target.window = window;
                target.deliver = [windows, window](const platform::InputEvent& event) {
                    windows->deliverMouse(window, event);
                };
                break;
            }
            return target;
        }
        const bool down =
            e.type == platform::kEventLeftMouseDown || e.type == platform::kEventRightMouseDown;
        // A wheel turn goes where a press there would, and is over with: nothing follows it.
        const bool wheel = e.type == platform::kEventScrollWheel;
        Went went;
        if (down || wheel) {
            if (const auto menu = windows->trackingWindow()) {
                // An open menu takes every press, wherever it lands: one outside it closes it.
                went.window = menu;
            } else {
                // The menu bar lies above every window.
                went.hit = items->hitTest(e.location);
                if (went.hit.item == platform::kNoStatusItem)
                    went.window = windows->mouseWindowAt(e.location);
                // While a modal alert shows, the app's other windows and items take no press;
                // while a sheet shows, the window it belongs to takes none.
                const auto modal = windows->modalWindow();
                if (modal && (went.hit.item != platform::kNoStatusItem ||
                              (went.window != 0 && went.window != modal)))
                    went.blocked = true;
                if (went.window != 0 && windows->underSheet(went.window)) went.blocked = true;
            }
            if (down) {
                std::lock_guard lock(pressed->mutex);
                pressed->at[e.type] = went;
            }
        } else {
            std::lock_guard lock(pressed->mutex);
            auto it = pressed->at.find(e.type - 1);
            if (it != pressed->at.end()) {
                went = it->second;
                pressed->at.erase(it);
            }
        }
        const auto& hit = went.hit;
        const auto window = went.window;
        InputHub::MouseTarget target;
        if (went.blocked) {
            target.window = hit.item != platform::kNoStatusItem ? hit.window : window;
            target.blocked = true;
        } else if (hit.item != platform::kNoStatusItem) {
            target.window = hit.window;
            target.deliver = [items, hit](const platform::InputEvent& event) {
                items->deliver(hit, event);
            };
        } else if (window != 0) {
            target.window = window;
            target.deliver = [windows, window](const platform::InputEvent& event) {
                windows->deliverMouse(window, event);
            };
            // A press on an ordinary window of the app brings the app to the front with that
            // window key; the key window before it (the panel) resigns.
            target.pressed = [windows, hub, window] {
                if (!windows->activatesOnPress(window)) return;
                hub->activateApp();
                windows->makeKey(window);
            };
        }
        return target;
    };
    // A press elsewhere goes to another application, which comes to the front instead.
    inputHub_->setMouseRouter(router, [windows, hub] {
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
