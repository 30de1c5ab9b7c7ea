/*
 * Turns brightness and volume key presses into steps on chosen displays, using an event tap whose
 * callback must answer at once. The callback only picks a route and says whether the press is
 * swallowed; the stepping itself is posted to the main loop, where the targets are checked again
 * because displays may have changed. Arming is a cycle: a refused tap starts a retry timer, a
 * successful one stops it and starts the trust watchdog, and a lost tap goes back to retrying.
 * Shortcuts skip the tap for brightness, while volume shortcuts are posted as synthetic media
 * keys.
 */
#include "LumarenApp/brightness/BrightnessKeyService.hpp"

#include <algorithm>

#include "LumarenApp/brightness/BrightnessKeySteps.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& brightnessKeyServiceLog() {
    static const platform::Log l("keys");
    return l;
}

// Half-open on the right and bottom, so a point on the edge shared by two adjoining screens
// belongs to one of them: with frames 0..1920 and 1920..3840, x = 1920 falls in the second.
bool contains(const platform::Rect& r, platform::Point p) {
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

}  // namespace

BrightnessKeyService::BrightnessKeyService(Dependencies d)
    : loop_(d.loop),
      input_(d.input),
      screens_(d.screens),
      workspace_(d.workspace),
      brightness_(d.brightness),
      volume_(d.volume),
      settings_(d.settings),
      defaults_(d.defaults),
      displays_(d.displays),
      osd_(d.osd) {}

// Both calls are needed, since stop() leaves a running retry alone.
BrightnessKeyService::~BrightnessKeyService() {
    stop();
    stopRetrying();
}

void BrightnessKeyService::start() {
    if (eventTap_) return;
    // A fresh token per arming. The callback holds it weakly, so once stop() drops it, a late
    // event passes through untouched instead of reaching the service.
    tapOwner_ = std::make_shared<int>(0);
    std::weak_ptr<int> owner = tapOwner_;
    auto tap = input_.createTap(
        platform::TapLocation::session, platform::TapPlacement::head, platform::TapMode::active,
        kEventMask,
        [this, owner](std::uint32_t type,
                      const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
            if (owner.expired()) return event;
            return handleEventFromCallback(type, event);
        });
    // Refusal is not final: the token goes, as no tap exists to use it, and the retry timer calls
    // start() again.
    if (!tap) {
        tapOwner_.reset();
        retryUntilArmed();
        return;
    }
    (*tap)->attach(loop_);
    (*tap)->enable(true);
    // Stored only after attaching and enabling, so isArmed() and the early return above mean a tap
    // that is in place.
    eventTap_ = std::move(*tap);
    stopRetrying();
    startTrustWatchdog();
    brightnessKeyServiceLog().notice("key tap armed");
}

// Also ends the watchdog, which has nothing to guard without a tap. Can be called when nothing is
// armed.
void BrightnessKeyService::stop() {
    trustWatchdog_.cancel();
    if (eventTap_) {
        brightnessKeyServiceLog().notice("key tap removed");
        eventTap_->enable(false);
        eventTap_->remove();
    }
    eventTap_.reset();
    tapOwner_.reset();
}

// Starting first means that, if the tap is refused, retries are already running while the user is
// in the settings page, so a later grant is picked up without another call.
void BrightnessKeyService::requestAccess() {
    start();
    input_.checkTrust(true);
    workspace_.openURL(kAccessibilityPage);
}

// Holds back re-arming until kSettleDelay has passed since the tap was last lost. Lost at uptime
// 100 with a timer firing every 2 s: the tick at 102 is skipped (2 < 3), the one at 104 arms. A
// direct start() does not wait.
void BrightnessKeyService::retryTick() {
    if (loop_.uptime() - disabledAt_ >= kSettleDelay) start();
}

// Repeated calls, such as from a failed start() within a retry, keep the existing timer and
// observer, so neither is doubled and the notice is logged once per retry phase.
void BrightnessKeyService::retryUntilArmed() {
    std::weak_ptr<int> alive = alive_;
    if (!pollTimer_.active()) {
        brightnessKeyServiceLog().notice(
            "key tap refused (Accessibility not granted for this build?), retrying every 2 s");
        pollTimer_ = platform::ScopedTimer(loop_, loop_.repeating(kRetryInterval, [this, alive] {
            if (!alive.expired()) retryTick();
        }));
    }
    // An activation brings the next attempt forward instead of waiting for the timer; the settle
    // delay in retryTick() still applies.
    if (!activationObserver_.connected())
        activationObserver_ =
            workspace_.observe(platform::WorkspaceEvent::appDidBecomeActive, loop_, [this, alive] {
                if (!alive.expired()) retryTick();
            });
}

void BrightnessKeyService::stopRetrying() {
    pollTimer_.cancel();
    activationObserver_.disconnect();
}

void BrightnessKeyService::startTrustWatchdog() {
    if (trustWatchdog_.active()) return;
    std::weak_ptr<int> alive = alive_;
    trustWatchdog_ = platform::ScopedTimer(loop_, loop_.repeating(kTrustWatchInterval, [this,
                                                                                        alive] {
        if (alive.expired()) return;
        // Acts only on the change from armed to untrusted. The time is noted before retrying so
        // that the settle delay counts from this moment; stop() cancels this very timer, and the
        // next successful start() sets up a new one.
        if (!eventTap_ || input_.isTrusted()) return;
        brightnessKeyServiceLog().notice("Accessibility trust dropped, tearing the key tap down");
        disabledAt_ = loop_.uptime();
        stop();
        retryUntilArmed();
    }));
}

std::optional<platform::InputEvent> BrightnessKeyService::handleEventFromCallback(
    std::uint32_t type, const platform::InputEvent& event) {
    // These two types are notices about the tap itself, not key presses, so they are handled
    // before any key decoding.
    if (type == platform::kEventTapDisabledByTimeout ||
        type == platform::kEventTapDisabledByUserInput) {
        brightnessKeyServiceLog().notice(
            "key tap disabled by the system (",
            type == platform::kEventTapDisabledByTimeout ? "timeout" : "user input",
            "), re-arming after settle");
        // Not from inside the callback: the tap goes once it has returned.
        std::weak_ptr<int> alive = alive_;
        loop_.post([this, alive] {
            if (alive.expired()) return;
            disabledAt_ = loop_.uptime();
            stop();
            retryUntilArmed();
        });
        return event;
    }
    if (type == platform::kEventKeyDown) {
        // Codes 107 and 145 step down, 113 and 144 step up; any other key goes on unchanged.
        switch (event.keyCode) {
            case 107:
            case 145:
                return routeBrightnessPress(false, event);
            case 113:
            case 144:
                return routeBrightnessPress(true, event);
            default:
                return event;
        }
    }
    if (type == platform::kEventSystemDefined) {
        if (event.subtype != platform::kMediaKeySubtype) return event;
        // The key type sits in bits 16 to 23 of data1 and bit 8 marks a release, matching what
        // postMediaKey() builds: 0x70000 gives type 7, mute. Releases pass through, so one press
        // makes one step.
        const int keyType = static_cast<int>((event.data1 >> 16) & 0xFF);
        const bool keyUp = (event.data1 & 0x100) != 0;
        if (keyType == 2 || keyType == 3)
            return keyUp ? event : routeBrightnessPress(keyType == 2, event);
        if (keyType == 0 || keyType == 1 || keyType == 7)
            return keyUp ? event : routeVolumePress(keyType, event);
        return event;
    }
    return event;
}

// Searches the current list on every call, so a display that has left gives null.
std::shared_ptr<DisplayInfo> BrightnessKeyService::listed(platform::DisplayID id) const {
    for (const auto& d : displays_.displays)
        if (d->displayID == id) return d;
    return nullptr;
}

bool BrightnessKeyService::hasScreen(platform::DisplayID id) const {
    for (const auto& s : screens_.screens())
        if (s.displayNumber == id) return true;
    return false;
}

// No value means "use the pointer", which differs from an empty list: with allDisplays and no
// displays the press is still taken, and nothing is stepped.
std::optional<DisplayList> BrightnessKeyService::explicitTargets() const {
    const auto target =
        settings_ ? settings_->brightnessKeyTarget.get() : BrightnessKeyTarget::underCursor;
    switch (target) {
        case BrightnessKeyTarget::underCursor:
            return std::nullopt;
        case BrightnessKeyTarget::allDisplays:
            return displays_.displays;
        case BrightnessKeyTarget::selected: {
            DisplayList chosen;
            const auto& uuids = settings_->brightnessKeySelectedDisplayUUIDs.get();
            for (const auto& d : displays_.displays)
                if (uuids.count(d->displayUUID())) chosen.push_back(d);
            // If none of the selected displays is present, the keys fall back to the pointer
            // rather than going dead.
            if (chosen.empty()) return std::nullopt;
            return chosen;
        }
    }
    return std::nullopt;
}

// Null when the pointer is on no screen, or when its screen has no display number or no entry in
// the display list.
std::shared_ptr<DisplayInfo> BrightnessKeyService::displayUnderPointer() const {
    const auto where = input_.location().screen;
    for (const auto& s : screens_.screens())
        if (contains(s.frame, where))
            return s.displayNumber == platform::kNullDisplay ? nullptr : listed(s.displayNumber);
    return nullptr;
}

std::optional<platform::InputEvent> BrightnessKeyService::routeBrightnessPress(
    bool up, const platform::InputEvent& event) {
    // Both Shift and Option must be held; one alone gives a normal step.
    const bool fine = (event.flags & kFineModifiers) == kFineModifiers;
    std::weak_ptr<int> alive = alive_;
    if (explicitTargets()) {
        // The targets are worked out again when the step runs, so a display list or setting
        // changed in between is respected. If the setting then names no displays, the swallowed
        // press does nothing.
        loop_.post([this, alive, up, fine] {
            if (alive.expired()) return;
            if (auto targets = explicitTargets()) adjustDisplays(*targets, up, fine);
        });
        return std::nullopt;
    }
    auto display = displayUnderPointer();
    // The system steps its own display.
    if (!display || display->isBuiltin.get()) return event;
    const auto id = display->displayID;
    // Carries the ID rather than the display object, so the lookup finds whichever object is
    // listed for it by then.
    loop_.post([this, alive, id, up, fine] {
        if (alive.expired()) return;
        // Gone meanwhile: nothing to step.
        if (auto again = listed(id)) adjustDisplays({again}, up, fine);
    });
    return std::nullopt;
}

std::optional<platform::InputEvent> BrightnessKeyService::routeVolumePress(
    int keyType, const platform::InputEvent& event) {
    if (!volume_) return event;
    auto targets = volume_->volumeKeyTargets(displays_.displays);
    // With nothing to control, the press stays with the system.
    if (targets.empty()) return event;
    const bool fine = (event.flags & kFineModifiers) == kFineModifiers;
    // Weak references keep a pending press from prolonging a display's life. The identity check
    // below also skips an object that was replaced by a new one under the same ID.
    std::vector<std::weak_ptr<DisplayInfo>> weakTargets(targets.begin(), targets.end());
    std::weak_ptr<int> alive = alive_;
    loop_.post([this, alive, weakTargets, keyType, fine] {
        if (alive.expired()) return;
        std::shared_ptr<DisplayInfo> first;
        for (const auto& weak : weakTargets) {
            auto display = weak.lock();
            // A display that left before this ran is skipped.
            if (!display || listed(display->displayID) != display) continue;
            if (keyType == 7)
                volume_->toggleMute(display);
            else
                volume_->stepVolume(display, keyType == 0, fine);
            if (!first) first = display;
        }
        // One indicator for the whole press, showing the first stepped display's level as read
        // after the step, on that display's own screen.
        if (!first || !osd_ || !hasScreen(first->displayID)) return;
        const double level = first->volume.get();
        osd_->show(level, level <= 0 ? OSDImage::muted : OSDImage::volume, first->displayID);
    });
    return std::nullopt;
}

void BrightnessKeyService::adjustDisplays(const DisplayList& displays, bool up, bool fine) {
    const bool fineSteps = fine || defaults_.boolForKey(kFineKeysKey);
    for (const auto& display : displays) {
        // Starts from the target of a running animation, not the value shown midway. With
        // brightness passing 50 on its way to 60, a second quick press steps from 60, so fast
        // presses add up.
        const double current =
            brightness_.inFlightTarget(display->displayID).value_or(display->brightness.get());
        const double maximum = display->maxBrightness.get();
        const double next =
            std::clamp(BrightnessKeySteps::next(current, up, fineSteps), 0.0, maximum);
        brightness_.setBrightnessSmooth(next, display, false, kStepDuration);
        // The indicator shows the share of this display's own maximum: 150 of 200 reads as 75. A
        // maximum of 0 is kept out of the division.
        if (osd_ && maximum > 0 && hasScreen(display->displayID))
            osd_->show(next / maximum * 100, OSDImage::brightness, display->displayID);
    }
}

// Runs at once, as there is no tap callback to return from. Fine steps come only from the stored
// default here, since no modifiers are passed.
void BrightnessKeyService::adjustFromShortcut(bool up) {
    if (auto targets = explicitTargets()) {
        adjustDisplays(*targets, up, false);
        return;
    }
    if (auto display = displayUnderPointer()) adjustDisplays({display}, up, false);
}

// Posted at the HID level, ahead of the session tap, so an armed service receives its own press
// and routes it like a real key; otherwise the system handles it.
void BrightnessKeyService::postMediaKey(int keyType) {
    if (!input_.isTrusted()) {
        brightnessKeyServiceLog().notice("volume shortcut: no Accessibility, key press not posted");
        return;
    }
    for (auto state : {platform::kMediaKeyStateDown, platform::kMediaKeyStateUp}) {
        platform::InputEvent e;
        e.type = platform::kEventSystemDefined;
        e.flags = static_cast<std::uint64_t>(state) << 8;
        e.subtype = platform::kMediaKeySubtype;
        e.data1 = static_cast<std::int64_t>(keyType) << 16 | state << 8;
        e.data2 = -1;
        input_.postEvent(e, platform::TapLocation::hid);
    }
}

}  // namespace lumaren
