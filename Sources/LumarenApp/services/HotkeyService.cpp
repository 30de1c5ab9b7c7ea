/*
 * Registers the shortcuts of presets and settings as system-wide hot keys and carries out what a
 * press asks for. A sync drops the registrations and builds them again under new ids. The system's
 * handler only posts to the loop, where the id is looked up to find the target. Brightness and
 * volume act at once and repeat on a timer until release, a sync or a time limit ends it. Calls to
 * suspend and resume must be paired, as nothing is registered while the count is above zero.
 */
#include "LumarenApp/services/HotkeyService.hpp"

#include <cmath>
#include <utility>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

namespace {

// Built on first use, so it does not depend on the order in which static objects of different
// source files are set up.
const platform::Log& hotkeyServiceLog() {
    static const platform::Log l("hotkey");
    return l;
}

// The far edges are left out, so a point on the border of two screens belongs to one. With x from
// 0 and width 1440, 1439.5 is inside and 1440 falls to the neighbour that starts there.
bool contains(const platform::Rect& r, const platform::Point& p) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
           p.y < r.origin.y + r.size.height;
}

}  // namespace

HotkeyService::HotkeyService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

// Nothing is unregistered: the hot keys go with the process.
HotkeyService::~HotkeyService() = default;

std::map<std::uint32_t, HotkeyService::Target> HotkeyService::registrations() const {
    std::map<std::uint32_t, Target> out;
    for (const auto& [id, r] : registrations_) out.emplace(id, r.target);
    return out;
}

void HotkeyService::syncRegistrations() {
    // The old ones go first, as mostly the same keys are registered again below.
    for (const auto& [id, r] : registrations_) deps_.hotKeys.unregisterHotKey(r.ref);
    registrations_.clear();
    // A key held now is never heard going up under its old id: its repeat ends here.
    stopRepeat();
    // Tested after the unregistering, so a suspension frees the keys at once for the recorder to
    // hear.
    if (suspensions_ > 0) {
        hotkeyServiceLog().info("synced: suspended (", suspensions_,
                                " recorder(s)), nothing registered");
        return;
    }
    if (deps_.presets)
        for (const auto& preset : deps_.presets->presetShortcuts())
            if (preset.shortcut) registerShortcut(*preset.shortcut, Preset{preset.id});
    if (auto* s = deps_.settings) {
        const std::pair<const SettingsService::Setting<SettingsService::Shortcut>*, Target>
            fixed[] = {{&s->hidpiShortcut, HiDPIToggle{}},
                       {&s->brightnessUpShortcut, Brightness{true}},
                       {&s->brightnessDownShortcut, Brightness{false}},
                       {&s->volumeUpShortcut, Volume{true}},
                       {&s->volumeDownShortcut, Volume{false}},
                       {&s->muteShortcut, MuteVolume{}}};
        for (const auto& [setting, target] : fixed)
            if (const auto& shortcut = setting->get()) registerShortcut(*shortcut, target);
    }
    hotkeyServiceLog().info("synced: ", registrations_.size(), " hotkey(s) registered");
}

void HotkeyService::suspend() {
    ++suspensions_;
    syncRegistrations();
}

void HotkeyService::resume() {
    // With two recorders open the count is 2; closing one leaves 1 and still no hot keys, closing
    // the other registers them. A surplus call stays at 0.
    suspensions_ = std::max(suspensions_ - 1, 0);
    syncRegistrations();
}

void HotkeyService::registerShortcut(const KeyboardShortcut& shortcut, Target target) {
    installHandlerIfNeeded();
    // An id is not reused by the next sync, so a press posted before it finds no entry in fire()
    // and is dropped.
    const std::uint32_t id = nextID_++;  // wraps around at 2^32
    auto ref =
        deps_.hotKeys.registerHotKey(shortcut.keyCode, shortcut.carbonModifiers, kSignature, id);
    if (!ref) {
        hotkeyServiceLog().error("RegisterEventHotKey failed (status ", ref.error(), ") for ",
                                 shortcut.display());
        // One shortcut that cannot be registered is logged and skipped; the others go on.
        return;
    }
    registrations_[id] = {*ref, std::move(target)};
}

void HotkeyService::installHandlerIfNeeded() {
    if (handlerInstalled_) return;
    const int status = deps_.hotKeys.installHandler(
        deps_.loop,
        [this, alive = std::weak_ptr<int>(alive_)](std::uint32_t kind, std::uint32_t id) {
            // The handler does no work itself: the press is handled on a later turn.
            deps_.loop.post([this, alive, kind, id] {
                // The posted call can run after the service is gone, so this comes before any use
                // of a member.
                if (alive.expired()) return;
                if (kind == platform::kHotKeyPressed)
                    fire(id);
                else if (kind == platform::kHotKeyReleased)
                    releaseHeld(id);
            });
        });
    if (status != 0) {
        hotkeyServiceLog().error("InstallEventHandler failed (status ", status, ")");
        // handlerInstalled_ stays false, so the next registration tries again.
        return;
    }
    handlerInstalled_ = true;
}

void HotkeyService::fire(std::uint32_t id) {
    const auto it = registrations_.find(id);
    hotkeyServiceLog().info("hotkey press: id ", id,
                            ", known=", it != registrations_.end() ? "true" : "false");
    if (it == registrations_.end()) return;
    // A copy, because the action may lead to a sync that clears the map; the pointers taken below
    // lead into this copy.
    const Target target = it->second.target;
    if (const auto* b = std::get_if<Brightness>(&target)) {
        auto step = [this, up = b->up] {
            if (deps_.adjustBrightness) deps_.adjustBrightness(up);
        };
        step();
        startRepeat(step);
    } else if (const auto* v = std::get_if<Volume>(&target)) {
        auto press = [this, type = v->up ? kSoundUp : kSoundDown] {
            if (deps_.postMediaKey) deps_.postMediaKey(type);
        };
        press();
        startRepeat(press);
    } else if (std::holds_alternative<HiDPIToggle>(target)) {
        // The toggles act once per press: repeated while held, they would flip back and forth.
        toggleHiDPIUnderCursor();
    } else if (std::holds_alternative<MuteVolume>(target)) {
        if (deps_.postMediaKey) deps_.postMediaKey(kMute);
    } else if (const auto* p = std::get_if<Preset>(&target)) {
        if (!deps_.presets) return;
        // The preset may have been deleted since the key was registered, so the present list
        // decides.
        bool exists = false;
        for (const auto& preset : deps_.presets->presetShortcuts())
            if (preset.id == p->id) {
                exists = true;
                break;
            }
        if (!exists || deps_.presets->isApplying()) return;
        deps_.presets->applyPreset(p->id);
    }
}

void HotkeyService::releaseHeld(std::uint32_t id) {
    const auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    // Only these two kinds start a repeat, so letting go of another key leaves a running one
    // alone.
    if (std::holds_alternative<Brightness>(it->second.target) ||
        std::holds_alternative<Volume>(it->second.target))
        stopRepeat();
}

void HotkeyService::stopRepeat() {
    repeatTimer_.cancel();
    // An empty action also tells the delayed first tick not to start the repeating timer.
    repeatAction_ = nullptr;
}

void HotkeyService::startRepeat(std::function<void()> action) {
    stopRepeat();
    // Ends the repeat even if the release is never heard.
    repeatDeadline_ = deps_.loop.now() + kRepeatLimit;
    repeatAction_ = std::move(action);
    const auto repeat = deps_.hotKeys.keyRepeat();
    // An interval of 0 becomes 0.001, so the timer is never asked to run without a pause.
    const double interval = std::max(repeat.interval, 0.001);
    auto tick = [this] {
        if (deps_.loop.now() >= repeatDeadline_) {
            stopRepeat();
            return;
        }
        // The action may start another repeat; keep it alive through the call.
        auto action = repeatAction_;
        if (action) action();
    };
    // A one-shot timer waits out the delay, then gives way to a repeating one. With delay 0.5 and
    // interval 0.1, the action runs at the press, again after 0.5 and then every 0.1.
    repeatTimer_ = platform::ScopedTimer(
        deps_.loop, deps_.loop.postAfter(std::max(repeat.delay, 0.0), [this, tick, interval] {
            tick();
            // The first tick may already have met the deadline and stopped the repeat.
            if (!repeatAction_) return;
            repeatTimer_ = platform::ScopedTimer(deps_.loop, deps_.loop.repeating(interval, tick));
        }));
}

// Goes from the pointer to its screen, from there to the display and its current mode, and looks
// for the twin; a gap anywhere on the way ends in a beep.
void HotkeyService::toggleHiDPIUnderCursor() {
    const auto pointer = deps_.input.location().screen;
    std::optional<platform::DisplayID> number;
    for (const auto& screen : deps_.screens.screens())
        if (contains(screen.frame, pointer)) {
            if (screen.displayNumber != platform::kNullDisplay) number = screen.displayNumber;
            break;
        }
    std::optional<DisplayMode> twin;
    if (number && deps_.displays) {
        for (const auto& display : deps_.displays()) {
            if (!display || display->displayID != *number) continue;
            if (const auto& current = display->currentDisplayMode.get())
                twin = hiDPITwin(*current, display->availableModes.get());
            break;
        }
    }
    if (!twin) {
        hotkeyServiceLog().info("hidpi toggle: no twin under pointer, beeping");
        deps_.workspace.beep();
        return;
    }
    // `number` is set here, since a twin is searched for only when it is.
    hotkeyServiceLog().info("hidpi toggle: switching display ", *number, " to ", twin->width, "x",
                            twin->height, " hidpi=", twin->isHiDPI ? "true" : "false");
    tasks_.start(deps_.loop, switchMode(*twin, *number, deps_.loop.uptime()));
}

// The mode is taken by value, so the coroutine has its own copy while it waits.
platform::Task<void> HotkeyService::switchMode(DisplayMode mode, platform::DisplayID display,
                                               double since) {
    if (!deps_.setDisplayMode) co_return;
    const bool ok = co_await deps_.setDisplayMode(mode, display);
    deps_.usage.action(vy::ActionName::resolution, ok, since);
}

// Finds a mode of the same width and height with the opposite HiDPI flag, or none.
std::optional<DisplayMode> HotkeyService::hiDPITwin(const DisplayMode& current,
                                                    const std::vector<DisplayMode>& modes) {
    std::vector<const DisplayMode*> candidates;
    for (const auto& m : modes)
        if (m.width == current.width && m.height == current.height && m.isHiDPI != current.isHiDPI)
            candidates.push_back(&m);
    if (candidates.empty()) return std::nullopt;
    // A rate of 0 on either side matches anything, and the first match in list order wins. The
    // margin of 1 lets 59.94 pass for 60.
    for (const auto* c : candidates)
        if (c->refreshRate == 0 || current.refreshRate == 0 ||
            std::abs(c->refreshRate - current.refreshRate) < 1)
            return *c;
    // No rate is close, so the highest is taken: from 144, with 60 and 120 on offer, it is 120.
    // Equal rates keep the earlier mode.
    const DisplayMode* best = candidates.front();
    for (const auto* c : candidates)
        if (c->refreshRate > best->refreshRate) best = c;
    return *best;
}

}  // namespace lumaren
