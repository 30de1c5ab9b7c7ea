/*
 * Takes brightness requests for a display, shows the new value in its DisplayInfo and sends it
 * down one of three routes: the system's native control, DDC/CI or the gamma-table dimmer. A set
 * clamps the value, notes a manual change, updates the display object, hands over the hardware
 * write and then lets the overlay follow. Reads go the other way: refreshBrightness awaits a
 * native value, or starts a DDC/CI read whose answer arrives in ddcReadResult. The DDC/CI
 * verdicts, the forced set and the HDR marks are shared between threads under ddcAvailableLock_,
 * which is released before changes are announced. Queued jobs hold the service weakly, so it can
 * end while some still wait.
 */
#include "LumarenApp/brightness/BrightnessService.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "LumarenApp/brightness/BrightnessServiceLog.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

namespace {

// 0…maximum: the upper bound first, then the lower.
double clampToRange(double value, double maximum) {
    // With the lower bound applied last, a negative maximum gives 0, where std::clamp would be
    // undefined for crossed bounds. For a maximum of 160, 200 becomes 160 and -5 becomes 0.
    return std::max(std::min(value, maximum), 0.0);
}

}  // namespace

BrightnessService::BrightnessService(Dependencies d)
    : loop_(d.loop),
      windowServer_(d.windowServer),
      registry_(d.registry),
      nativeBrightness_(d.nativeBrightness),
      defaults_(d.defaults),
      notifications_(d.notifications),
      ddc_(d.ddc),
      displays_(d.displays),
      settings_(d.settings),
      neighbours_(d.neighbours),
      demoMode_(d.demoMode),
      observerQueue_(std::make_shared<platform::SerialQueue>(kObserverQueueName)),
      queue_(std::make_shared<platform::SerialQueue>(kQueueName)) {
    // No lock is needed here: nothing else can reach the set until the constructor has returned.
    if (auto stored = defaults_.stringArrayForKey(kForcedSoftwareKey))
        forcedSoftwareUUIDs_.insert(stored->begin(), stored->end());
}

BrightnessService::~BrightnessService() {
    // Unregistered on the observers' queue, behind the registrations (its jobs never need the
    // service), and waited for a bounded time: a call that hangs keeps the queue, released
    // apart from this thread, instead of holding up whoever lets the service go.
    auto& clock = loop_.clock();
    // Shared with the job rather than a local variable, because after a time-out this destructor
    // returns while the job may still set the flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The job captures the platform objects and a copy of the ids, never `this`. The id set stays
    // empty when the system has no function to unregister with, and the job then only reports that
    // it is done.
    observerQueue_->async(
        [&nb = nativeBrightness_, &clock, done,
         ids = native().unregisterChanges ? observedNativeIDs_ : std::set<DisplayID>{}] {
            for (const auto id : ids) (void)nb.unregisterForChanges(id, id);
            done->store(true);
            clock.notifyWaiters();
        });
    // On a time-out the queue is moved to a background thread and let go there, so that its end,
    // which waits for the hung call, does not block this one.
    if (!clock.waitFor(teardownWait_, [&done] { return done->load(); }))
        platform::runInBackground([queue = std::move(observerQueue_)]() mutable { queue.reset(); });
    // The last reference may go in a job of our own queue; the queue can't wait for itself.
    if (queue_->isCurrent())
        platform::runInBackground([queue = std::move(queue_)]() mutable { queue.reset(); });
}

// The job is dropped when the service has gone by its turn. While it runs, `self` keeps the
// service alive, so the last reference can go on this queue; the destructor checks isCurrent() for
// that case.
void BrightnessService::onQueue(std::function<void(BrightnessService&)> job) {
    queue_->async([weak = weak_from_this(), job = std::move(job)] {
        if (auto self = weak.lock()) job(*self);
    });
}

void BrightnessService::onQueueHeld(std::function<void(BrightnessService&)> job) {
    // Taken before the job is queued, so the app does not count as at rest while the write waits
    // its turn. The token sits in a shared_ptr because std::function needs a copyable callable.
    auto held = std::make_shared<platform::Motion::Token>(platform::Motion::Token::start());
    queue_->async([weak = weak_from_this(), job = std::move(job), held] {
        auto self = weak.lock();
        // With the service gone the write is skipped, and the token goes when the queue drops the
        // job.
        if (!self) return;
        job(*self);
        // Released only after the job has run, and by way of the main loop rather than on this
        // queue.
        platform::Motion::releaseOn(self->loop_, std::move(*held));
    });
}

// Callable from any thread that may post to the loop; like onQueue, it skips the job once the
// service is gone.
void BrightnessService::onMainLoop(std::function<void(BrightnessService&)> job) {
    loop_.post([weak = weak_from_this(), job = std::move(job)] {
        if (auto self = weak.lock()) job(*self);
    });
}

// Looks the display up afresh, so the caller gets null for a display that has left the list in the
// meantime.
std::shared_ptr<DisplayInfo> BrightnessService::listedDisplay(DisplayID display) const {
    for (const auto& d : displays_.displays)
        if (d->displayID == display) return d;
    return nullptr;
}

std::int64_t BrightnessService::nowNanoseconds() const {
    // Whole nanoseconds, rounded to the nearest: 1.5 s gives 1500000000. Monotonic time keeps
    // intervals right when the wall clock is set.
    return std::llround(loop_.clock().monotonic() * 1e9);
}

std::optional<std::string> BrightnessService::windowServerUUID(DisplayID display) {
    if (auto uuid = windowServer_.uuid(display)) return uuid->toString();
    return std::nullopt;
}

std::shared_ptr<BrightnessAnimator> BrightnessService::animator(DisplayID display) {
    // One animator per display, made on first use and then reused, so that a new ramp can cancel
    // the one before it.
    auto& slot = animators_[display];
    if (!slot) slot = std::make_shared<BrightnessAnimator>(loop_);
    return slot;
}

void BrightnessService::cancelAnimation(DisplayID display) {
    // Uses find rather than animator(), so cancelling does not create an entry for a display that
    // was never animated.
    if (auto it = animators_.find(display); it != animators_.end()) it->second->cancel();
}

std::optional<double> BrightnessService::inFlightTarget(DisplayID display) const {
    auto it = animators_.find(display);
    if (it == animators_.end() || !it->second->isRunning()) return std::nullopt;
    return it->second->targetValue();
}

std::optional<double> BrightnessService::lastManualAdjustDate() const {
    std::lock_guard lock(manualAdjustLock_);
    return lastManualAdjustDate_;
}

void BrightnessService::syncOverlay(DisplayInfo& display) {
    if (neighbours_.overlay) neighbours_.overlay->syncOverlay(display);
}

void BrightnessService::brightnessRouteChanged() {
    // Always later on the loop, so observers never run inside the change that caused it.
    loop_.post([&notifications = notifications_] { notifications.post(kRouteChanged); });
}

void BrightnessService::ddcVerdictChanged(DisplayID display) {
    // The signal is a member of the service, so the job needs it alive; brightnessRouteChanged
    // captures only the notification center and posts even after the service has ended.
    onMainLoop([display](BrightnessService& self) { self.ddcAvailabilityChanged.emit(display); });
}

void BrightnessService::noteManualBrightnessChange(const DisplayInfo& display, double value) {
    if (display.isBuiltin.get())
        notifications_.post(kBuiltinManualAdjust);
    else
        notifications_.post(kExternalManualAdjust, nullptr,
                            {{"displayID", display.displayID}, {"value", value}});
}

void BrightnessService::manualChangeBookkeeping(const DisplayInfo& display, double value) {
    {
        // The lock covers the date alone and is released before presets and observers are called,
        // as they may call back into lastManualAdjustDate().
        std::lock_guard lock(manualAdjustLock_);
        lastManualAdjustDate_ = loop_.clock().now();
    }
    if (neighbours_.presets) neighbours_.presets->noteManualChange();
    noteManualBrightnessChange(display, value);
}

void BrightnessService::setBrightness(double value, const std::shared_ptr<DisplayInfo>& display,
                                      bool isAutoAdjust) {
    // With a maximum of 160, a request for 130 gives b = 130, which is shown and passed to the
    // overlay, and p = 100, which goes to the hardware.
    const double b = clampToRange(value, display->maxBrightness.get());
    const DisplayID id = display->displayID;
    if (!isAutoAdjust) {
        // A manual change must stop a running ramp, or the ramp's next step would overwrite it. An
        // automatic change leaves the ramp running.
        cancelAnimation(id);
        manualChangeBookkeeping(*display, b);
    }
    const double p = std::min(b, 100.0);
    display->brightness.set(b);
    if (display->hasNativeBrightness) {
        onQueueHeld([id, p](BrightnessService& self) { self.writeNative(id, p); });
    } else {
        // Above 100 the monitor sits at its top; Extra Brightness adds the rest in gamma.
        const auto state = isDDCAvailable(id);
        // An unknown verdict counts as available, since only an attempt can show whether the
        // monitor takes DDC/CI. Once it is known to fail, values up to 100 go to the dimmer, and
        // above 100 the dimmer is left as it is.
        if (state.value_or(true))
            writeDDCBrightnessCoalesced(p, id);
        else if (b <= 100)
            applyLatestSoftwareBrightness(p, id);
    }
    // Comes after brightness.set, because the overlay works from the display's current brightness,
    // not from an argument.
    syncOverlay(*display);
}

void BrightnessService::setBrightnessSmooth(double value,
                                            const std::shared_ptr<DisplayInfo>& display,
                                            bool isAutoAdjust, double duration) {
    const double target = clampToRange(value, display->maxBrightness.get());
    // Read from the display object, so a ramp that interrupts another starts at the value shown at
    // that moment, not at the old target.
    const double current = display->brightness.get();
    const DisplayID id = display->displayID;
    if (!isAutoAdjust) manualChangeBookkeeping(*display, target);

    const bool smooth = !settings_ || settings_->smoothBrightnessChanges.get();
    int steps = 1;
    // One step per 8 ms, truncated, but at least 8: 0.25 s gives 31 steps, while 0.05 s would give
    // 6 and is raised to 8. A negative duration counts as 0 and also gives 8.
    if (isAutoAdjust || display->isBuiltin.get() || smooth)
        steps = std::max(8, static_cast<int>(std::max(0.0, duration) / 0.008));

    auto animation = animator(id);
    // Done even when a single direct step follows; otherwise the old ramp would carry on over the
    // new value.
    animation->cancel();

    // The route is chosen once, for the whole ramp.
    std::function<void(BrightnessService&, DisplayInfo&, double)> write;
    // The writers get the service and the display as arguments and capture neither. They end up
    // inside an animator the service owns, so a strong capture would be a reference cycle.
    if (display->hasNativeBrightness) {
        write = [](BrightnessService& self, DisplayInfo& d, double v) {
            self.onQueueHeld([id = d.displayID, p = std::min(v, 100.0)](BrightnessService& s) {
                s.writeNative(id, p);
            });
        };
    } else if (isDDCAvailable(id).value_or(true)) {
        write = [](BrightnessService& self, DisplayInfo& d, double v) {
            self.writeDDCBrightnessCoalesced(std::min(v, 100.0), d.displayID);
        };
    } else {
        write = [](BrightnessService& self, DisplayInfo& d, double v) {
            if (v <= 100) self.applyLatestSoftwareBrightness(v, d.displayID);
        };
    }
    // Holds both ends weakly for the same reason, and turns into a no-op once either is gone. Each
    // step keeps the order of setBrightness: show the value, write it, then let the overlay read
    // it.
    auto step = [weakSelf = weak_from_this(), weakDisplay = std::weak_ptr(display),
                 write](double v) {
        auto self = weakSelf.lock();
        auto d = weakDisplay.lock();
        if (!self || !d) return;
        d->brightness.set(v);
        write(*self, *d, v);
        self->syncOverlay(*d);
    };

    // A difference of at most 0.001 is not worth a ramp, but the direct step below still writes,
    // so asking again for the shown value does reach the display.
    if (steps > 1 && std::abs(target - current) > 0.001) {
        animation->animate(current, target, steps, duration, [step](double v, bool) { step(v); });
        return;
    }
    step(target);
}

Task<void> BrightnessService::refreshBrightness(std::shared_ptr<DisplayInfo> display,
                                                bool animated) {
    return refreshBrightnessHolding(std::move(display), animated, nullptr);
}

void BrightnessService::readBrightness(std::shared_ptr<DisplayInfo> display,
                                       std::function<void()> ended) {
    // Let go where the read ends: with this task, or with the monitor's answer on the DDC/CI
    // queue; either may be off the main loop.
    struct ReadEnd {
        ReadEnd(platform::MainLoop& l, std::function<void()> e) : loop(l), ended(std::move(e)) {}
        ReadEnd(const ReadEnd&) = delete;
        ReadEnd& operator=(const ReadEnd&) = delete;
        ~ReadEnd() {
            // Running `ended` from the destructor covers the early returns and a dropped callback
            // alike, and the deleted copies keep it to one run. It is posted because the last
            // owner may let go on another thread.
            if (ended) loop.post(std::move(ended));
        }
        platform::MainLoop& loop;
        std::function<void()> ended;
    };
    auto readEnd = std::make_shared<ReadEnd>(loop_, std::move(ended));
    refreshBrightnessHolding(std::move(display), false, std::move(readEnd))
        .detach(loop_, weak_from_this());
}

Task<void> BrightnessService::refreshBrightnessHolding(std::shared_ptr<DisplayInfo> display,
                                                       bool animated,
                                                       std::shared_ptr<void> readEnd) {
    // Resumptions check the service: the task may outlive it.
    const std::weak_ptr<BrightnessService> weak = weak_from_this();
    // Resolving may find that the system can drive the display after all, so hasNativeBrightness
    // is tested again below instead of being remembered from here.
    if (!display->hasNativeBrightness) {
        auto resolve = resolveNativeBrightness(display);
        co_await std::move(resolve);
        // After a suspension no member may be touched before this check, as the task does not keep
        // the service alive.
        if (weak.expired()) co_return;
    }
    // Extra Brightness shows a value the display itself never had.
    if (display->brightness.get() > 100) co_return;
    const DisplayID id = display->displayID;

    if (display->hasNativeBrightness) {
        auto read = platform::CGHelpers::runWithTimeout(
            kPlatformCallTimeout, std::optional<double>{},
            [weak, id] {
                // Runs on the service's queue and may start late, even after the time-out, so it
                // locks the service itself and yields no value if that has gone.
                auto self = weak.lock();
                return self ? self->nativeBrightness(id) : std::nullopt;
            },
            queue_.get());
        const std::optional<double> value = co_await read;
        auto self = weak.lock();
        // No value means a time-out or a failed read; the brightness shown so far stays.
        if (!self || !value) co_return;
        // Read after the wait, so the animation starts from what is shown now. A reading of 50.3
        // against 50 is set directly; 51 is reached in 125 steps over one second, 8 ms each.
        const double shown = display->brightness.get();
        if (animated && std::abs(*value - shown) >= 0.5) {
            // Only shown: the display already has this value.
            auto animation = animator(id);
            animation->cancel();
            animation->animate(shown, *value, 125, 1.0,
                               [weak = std::weak_ptr(display)](double v, bool) {
                                   if (auto d = weak.lock()) d->brightness.set(v);
                               });
        } else {
            display->brightness.set(*value);
        }
        co_return;
    }

    if (isDDCAvailable(id) == false) co_return;  // stays on software until its state drops
    // A virtual display has no monitor to ask: its brightness is software from the start, not
    // "unknown" while reads that can never be answered go out.
    if (DDCService::isVirtualVendor(display->vendorNumber)) {
        bool settled;
        {
            std::lock_guard lock(ddcAvailableLock_);
            // emplace leaves an existing verdict untouched and reports whether it added one, so a
            // repeated refresh does not announce the same verdict again.
            settled = ddcAvailable_.emplace(id, false).second;
        }
        if (settled) {
            brightnessRouteChanged();
            ddcVerdictChanged(id);
        }
        co_return;
    }
    // Taken before the read starts and passed along with the answer, so that ddcReadResult can
    // compare it with requests made in between. The callback also owns readEnd, which therefore
    // goes when the callback is destroyed.
    DDCOperationGeneration::Token token;
    {
        std::lock_guard lock(ddcPumpLock_);
        token = ddcOperationGeneration_.currentToken(id);
    }
    // A cached reading completes right here, on this thread: no lock may be held.
    ddc_.readAsync(id, kBrightnessCode,
                   [weak, id, token, weakDisplay = std::weak_ptr(display),
                    readEnd = std::move(readEnd)](std::optional<VCPReading> reading) {
                       if (auto self = weak.lock())
                           self->ddcReadResult(id, reading, token, weakDisplay);
                   });
}

BrightnessControlRouteRow BrightnessService::brightnessControlRow(
    const DisplayInfo& display) const {
    using enum BrightnessControlRoute;
    // The row's fields in order are visible, shown, hardwareSelectable and fallback.
    if (demoMode_) return {true, hardware, true, false};
    // Forced only under the window server's own UUID, as the writes check it.
    const auto uuid = windowServer_.uuid(display.displayID);
    bool forced, hdr, answered;
    std::optional<bool> state;
    {
        // All marks are copied under one lock, so the row never mixes two states. The window
        // server was asked beforehand to keep that call outside the lock.
        std::lock_guard lock(ddcAvailableLock_);
        forced = uuid && forcedSoftwareUUIDs_.count(uuid->toString());
        hdr = hdrDimmedDisplays_.count(display.displayID) > 0;
        answered = ddcAnswered_.count(display.displayID) > 0;
        if (auto it = ddcAvailable_.find(display.displayID); it != ddcAvailable_.end())
            state = it->second;
    }
    // The first match wins: the user's choice comes before the verdict, so it is not reported as a
    // fallback. In HDR mode the hardware route can't be picked.
    if (forced) return {true, software, !hdr, false};
    // Before a verdict the picker appears only if the monitor has answered at some time.
    if (!state) return {answered, hdr ? software : hardware, !hdr, false};
    if (hdr) return {answered || *state, software, false, false};
    // A monitor that once answered but now fails gives visible, software, selectable, fallback. A
    // virtual display settled as false without an answer gets the same row, but hidden.
    return {answered || *state, *state ? hardware : software, true, !*state};
}

void BrightnessService::setBrightnessControl(BrightnessControlRoute route,
                                             const std::shared_ptr<DisplayInfo>& display) {
    const bool software = route == BrightnessControlRoute::software;
    if (neighbours_.usage) neighbours_.usage->setting(vy::SettingKey::softwareBrightness, software);
    const DisplayID id = display->displayID;
    if (!software) {
        {
            std::lock_guard lock(ddcPumpLock_);
            // Earlier failures must not count toward the three in a row that send the display to
            // software.
            ddcFailStreak_[id] = 0;
        }
        bool retried = false;
        {
            std::lock_guard lock(ddcAvailableLock_);
            // A failed monitor gets another chance; a working one stays proven.
            if (auto it = ddcAvailable_.find(id); it != ddcAvailable_.end() && !it->second) {
                // Erasing makes the verdict unknown rather than true, and unknown is enough for
                // the next write to try DDC/CI again.
                ddcAvailable_.erase(it);
                retried = true;
            }
        }
        if (retried) ddcVerdictChanged(id);
    }
    // Comes last, so that the write it starts already finds the verdict and the streak cleared.
    setSoftwareBrightnessForced(software, display);
}

void BrightnessService::setSoftwareBrightnessForced(bool forced,
                                                    const std::shared_ptr<DisplayInfo>& display) {
    const DisplayID id = display->displayID;
    const std::string uuid = display->displayUUID();
    std::vector<std::string> stored;
    {
        std::lock_guard lock(ddcAvailableLock_);
        if (forced)
            forcedSoftwareUUIDs_.insert(uuid);
        else
            forcedSoftwareUUIDs_.erase(uuid);
        // Copied under the lock and stored after it is released, so the defaults are not written
        // while other threads wait for the state.
        stored.assign(forcedSoftwareUUIDs_.begin(), forcedSoftwareUUIDs_.end());
    }
    defaults_.setStringArray(kForcedSoftwareKey, stored);
    brightnessLog().notice("display ", id, ": software brightness forced ", forced ? "on" : "off");
    {
        // Every software or DDC/CI step already queued for the display is stale now.
        std::lock_guard lock(ddcPumpLock_);
        ddcOperationGeneration_.nextRequest(id);
    }
    if (!forced) {
        // Clears what the dimmer left in the gamma tables. An active image adjustment owns those
        // tables, so it rebuilds them itself; identity tables would wipe it out.
        onQueue([id](BrightnessService& self) {
            if (self.neighbours_.gamma && self.neighbours_.gamma->hasActiveAdjustment(id))
                self.neighbours_.gamma->reapply(id);
            else
                self.resetSoftwareBrightness(id);
        });
        // Its own software step queues behind the reset.
        writeDDCBrightnessCoalesced(std::min(display->brightness.get(), 100.0), id);
    } else {
        applyLatestSoftwareBrightness(display->brightness.get(), id);
    }
    syncOverlay(*display);
    display->objectWillChange.emit();
    brightnessRouteChanged();
}

void BrightnessService::setHDRSoftwareDimming(bool on, DisplayID display) {
    bool changed;
    {
        std::lock_guard lock(ddcAvailableLock_);
        // insert and erase both tell whether the set changed, so a repeated report of the same HDR
        // mode neither announces a route nor writes the brightness again.
        changed =
            on ? hdrDimmedDisplays_.insert(display).second : hdrDimmedDisplays_.erase(display) > 0;
    }
    if (!changed) return;
    brightnessRouteChanged();
    brightnessLog().notice(
        "display ", display, ": HDR mode ",
        on ? "on, brightness routed to software gamma" : "off, brightness back on DDC");
    // The new route shows the display's brightness at once, and a gamma factor left from the
    // old one goes.
    reapplyRouteBrightness(display);
}

void BrightnessService::reapplyRouteBrightness(DisplayID display) {
    // Passed as an automatic change, so a route switch does not clear the active preset or move
    // the manual adjustment date. A display that is not listed is skipped.
    if (auto shown = listedDisplay(display)) setBrightness(shown->brightness.get(), shown, true);
}

// Three answers: true when writes work, false when the display is on software, none while
// undecided. Callers differ on none: setBrightness treats it as true, while refreshBrightness
// stops only on false.
std::optional<bool> BrightnessService::isDDCAvailable(DisplayID display) const {
    std::lock_guard lock(ddcAvailableLock_);
    auto it = ddcAvailable_.find(display);
    if (it == ddcAvailable_.end()) return std::nullopt;
    return it->second;
}

std::set<DisplayID> BrightnessService::displaysWithState() const {
    std::set<DisplayID> out;
    // Touches only the key of each entry, so it serves maps of any value type; the plain sets are
    // inserted directly.
    auto keys = [&out](const auto& map) {
        for (const auto& entry : map) out.insert(entry.first);
    };
    // The animators and the observed ids have no lock and belong to the main loop, so this
    // function must be called there.
    keys(animators_);
    out.insert(observedNativeIDs_.begin(), observedNativeIDs_.end());
    {
        std::lock_guard lock(nativeAnswersLock_);
        keys(nativeAnswers_);
    }
    {
        std::lock_guard lock(softwareBrightnessLock_);
        keys(softwareBrightnessFactors_);
    }
    {
        std::lock_guard lock(ddcPumpLock_);
        keys(pendingDDCTarget_);
        keys(ddcPumpActive_);
        keys(ddcFailStreak_);
        keys(lastDDCWriteInstant_);
        keys(ddcWritesOut_);
        const auto marked = ddcOperationGeneration_.displays();
        out.insert(marked.begin(), marked.end());
        // Taken inside the pump lock, which is the fixed order; taking the two the other way round
        // could deadlock with another thread.
        std::lock_guard inner(ddcAvailableLock_);
        keys(ddcAvailable_);
        keys(ddcMaxBrightness_);
        out.insert(ddcAnswered_.begin(), ddcAnswered_.end());
        out.insert(hdrDimmedDisplays_.begin(), hdrDimmedDisplays_.end());
        keys(ddcConfirmed_);
    }
    return out;
}

BrightnessRouteState BrightnessService::routeState(DisplayID display) const {
    const auto uuid = windowServer_.uuid(display);
    BrightnessRouteState state;
    // Locked only after the UUID lookup, and held to the end so that the three fields belong to
    // the same moment.
    std::lock_guard lock(ddcAvailableLock_);
    state.hdrDimmed = hdrDimmedDisplays_.count(display) > 0;
    state.forcedSoftware = uuid && forcedSoftwareUUIDs_.count(uuid->toString()) > 0;
    if (auto it = ddcAvailable_.find(display); it != ddcAvailable_.end())
        state.ddcAvailable = it->second;
    return state;
}

}  // namespace lumaren
