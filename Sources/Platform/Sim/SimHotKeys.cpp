/*
 * Matches key presses against registered combinations and posts pressed and released notices to
 * one handler on its main loop. The facet at the end holds weak references and forwards to the
 * hub, whose key table, held-key map and handler are guarded by one mutex. A press that
 * deliverHotKey matches goes into the held-key map, and releaseKey later takes it out to tell the
 * same id that the key went up. The handler is installed apart from the keys: without one, a match
 * is still recorded and consumed, but nobody is called.
 */
#include "Platform/Sim/SimHotKeys.hpp"

#include <algorithm>

#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimInput.hpp"

// The hot keys of this process: the input hub keeps them (a key on its way goes to the one it
// matches, after the taps), and the facet registers them with the hub.
namespace lumaren::sim {

namespace {
// Translates event flags into the bits that registrations use, so the two can be compared for
// equality. Flags other than these four are dropped and so can't keep a combination from matching.
std::uint32_t hotKeyModifiers(std::uint64_t flags) {
    std::uint32_t m = 0;
    if (flags & platform::kFlagCommand) m |= platform::kHotKeyCommand;
    if (flags & platform::kFlagShift) m |= platform::kHotKeyShift;
    if (flags & platform::kFlagOption) m |= platform::kHotKeyOption;
    if (flags & platform::kFlagControl) m |= platform::kHotKeyControl;
    return m;
}
}  // namespace

int InputHub::installHotKeyHandler(platform::MainLoop& loop, platform::HotKeyHandler handler) {
    std::lock_guard lock(mutex_);
    hotKeyLoop_ = &loop;
    // Shared, so a notice already posted keeps the handler it was posted with alive when another
    // is installed before the loop gets to it.
    hotKeyHandler_ = std::make_shared<platform::HotKeyHandler>(std::move(handler));
    return 0;
}

tl::expected<platform::HotKeyRef, int> InputHub::registerHotKey(std::uint32_t keyCode,
                                                                std::uint32_t modifiers,
                                                                std::uint32_t signature,
                                                                std::uint32_t id) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(-50);
    const bool reserved = core->read([&](const World& w, const Layout&) {
        for (const auto& [code, mods] : w.input.reservedHotKeys)
            if (code == keyCode && mods == modifiers) return true;
        return false;
    });
    nlohmann::json fields{{"keyCode", keyCode}, {"modifiers", modifiers}, {"id", id}};
    platform::HotKeyRef ref = 0;
    {
        std::lock_guard lock(mutex_);
        // The search and the insertion happen under one lock, so two threads can't both register
        // the same combination.
        const bool taken = std::any_of(hotKeys_.begin(), hotKeys_.end(), [&](const HotKey& h) {
            return h.keyCode == keyCode && h.modifiers == modifiers;
        });
        if (!reserved && !taken) {
            ref = nextHotKeyRef_++;
            hotKeys_.push_back({ref, keyCode, modifiers, signature, id});
        }
    }
    // 0 stands for a refusal here, which relies on nextHotKeyRef_ not handing out 0.
    if (ref == 0) {
        fields["status"] = platform::kHotKeyExistsStatus;
        core->events.record("hotkey.register", fields);
        return tl::unexpected(platform::kHotKeyExistsStatus);
    }
    fields["status"] = 0;
    fields["ref"] = ref;
    core->events.record("hotkey.register", fields);
    return ref;
}

void InputHub::unregisterHotKey(platform::HotKeyRef ref) {
    bool removed = false;
    {
        std::lock_guard lock(mutex_);
        // Only the registration goes. A key held down at this moment stays in heldHotKeys_, so its
        // release is still posted with the old id.
        removed = std::erase_if(hotKeys_, [ref](const HotKey& h) { return h.ref == ref; }) > 0;
    }
    if (auto core = core_.lock(); core && removed)
        core->events.record("hotkey.unregister", {{"ref", ref}});
}

bool InputHub::deliverHotKey(Core& core, const platform::InputEvent& event) {
    if (event.type != platform::kEventKeyDown) return false;
    const auto modifiers = hotKeyModifiers(event.flags);
    std::optional<std::uint32_t> id;
    {
        std::lock_guard lock(mutex_);
        // Modifiers must be equal, not merely included: a key registered with Command alone
        // doesn't fire while Shift is held too.
        for (const auto& h : hotKeys_)
            if (h.keyCode == event.keyCode && h.modifiers == modifiers) {
                id = h.id;
                break;
            }
        // Remembered by key code alone, so the release finds its id even when the modifiers were
        // let go first.
        if (id) heldHotKeys_[event.keyCode] = *id;
    }
    if (!id) return false;
    core.events.record(
        "hotkey.fire",
        {{"keyCode", event.keyCode}, {"modifiers", modifiers}, {"id", *id}, {"kind", "pressed"}});
    postHotKey(platform::kHotKeyPressed, *id);
    return true;
}

void InputHub::postHotKey(std::uint32_t kind, std::uint32_t id) {
    platform::MainLoop* loop = nullptr;
    std::shared_ptr<platform::HotKeyHandler> handler;
    {
        std::lock_guard lock(mutex_);
        loop = hotKeyLoop_;
        handler = hotKeyHandler_;
    }
    if (!loop || !handler) return;
    // The handler runs on its loop, not on the thread that routed the key.
    loop->postInput([handler, kind, id] { (*handler)(kind, id); });
}

// Runs on the hub's queue, behind events that route() has already put there, so a release can't
// overtake its own press. Returns false when the key's press fired no hot key.
bool InputHub::releaseKey(std::int64_t keyCode) {
    bool held = false;
    auto self = weak_from_this();
    queue_.sync([&] {
        auto core = core_.lock();
        std::optional<std::uint32_t> id;
        {
            std::lock_guard lock(mutex_);
            auto it = heldHotKeys_.find(keyCode);
            if (it == heldHotKeys_.end()) return;
            id = it->second;
            // Taken out before the notice is posted, so a second release of the same key finds
            // nothing and posts nothing.
            heldHotKeys_.erase(it);
        }
        held = true;
        if (core)
            core->events.record("hotkey.fire",
                                {{"keyCode", keyCode}, {"id", *id}, {"kind", "released"}});
        postHotKey(platform::kHotKeyReleased, *id);
    });
    return held;
}

bool InputHub::holdsHotKey(std::int64_t keyCode) const {
    std::lock_guard lock(mutex_);
    return heldHotKeys_.count(keyCode) > 0;
}

// The facet doesn't keep the hub alive; once the hub is gone this returns -50, as registerHotKey
// does.
int SimHotKeys::installHandler(platform::MainLoop& loop, platform::HotKeyHandler handler) {
    auto hub = hub_.lock();
    if (!hub) return -50;
    return hub->installHotKeyHandler(loop, std::move(handler));
}

tl::expected<platform::HotKeyRef, int> SimHotKeys::registerHotKey(std::uint32_t keyCode,
                                                                  std::uint32_t modifiers,
                                                                  std::uint32_t signature,
                                                                  std::uint32_t id) {
    auto hub = hub_.lock();
    if (!hub) return tl::unexpected(-50);
    return hub->registerHotKey(keyCode, modifiers, signature, id);
}

void SimHotKeys::unregisterHotKey(platform::HotKeyRef ref) {
    if (auto hub = hub_.lock()) hub->unregisterHotKey(ref);
}

platform::KeyRepeat SimHotKeys::keyRepeat() {
    auto core = core_.lock();
    if (!core) return {};
    return core->read([](const World& w, const Layout&) {
        return platform::KeyRepeat{w.input.keyRepeatDelay, w.input.keyRepeatInterval};
    });
}

}  // namespace lumaren::sim
