// The DDC/CI route: a write pump per display that keeps only the newest target, has at most one
// write in flight and starts writes at least 0.05 s apart; it learns from the monitor's answers
// whether DDC/CI works and falls back to the software dimmer when it does not.
#include <algorithm>
#include <cmath>

#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/BrightnessServiceLog.hpp"

namespace lumaren {

using platform::DisplayID;
using Token = DDCOperationGeneration::Token;

namespace {

// The dimmer's level (percent) beside a DDC/CI level: from 1 at 15 % down to the dimmer's floor
// at 0 %.
double blendPercent(double percent) {
    return percent < BrightnessService::kGammaBlendThreshold
               ? percent / BrightnessService::kGammaBlendThreshold * 100
               : 100;
}

// A percent is taken in millionths: finer than any step a monitor has, coarse enough that the
// float noise of earlier arithmetic rounds away.
constexpr std::int64_t kPercentUnits = 1'000'000;

}  // namespace

std::uint16_t BrightnessService::ddcRawValue(double percent, std::uint16_t maximum) {
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    const std::int64_t units = std::llround(p * kPercentUnits);
    return static_cast<std::uint16_t>(units * maximum / (100 * kPercentUnits));
}

bool BrightnessService::topologyIsCurrentLocked(const Token& token, DisplayID display) const {
    return ddcOperationGeneration_.isCurrentTopology(token, display);
}

void BrightnessService::writeDDCBrightnessCoalesced(double percent, DisplayID display) {
    bool hdr;
    {
        std::lock_guard lock(ddcAvailableLock_);
        hdr = hdrDimmedDisplays_.count(display) > 0;
    }
    if (hdr) return applyLatestSoftwareBrightness(percent, display);
    // A display without a UUID is never forced.
    if (const auto uuid = windowServerUUID(display)) {
        bool forced;
        {
            std::lock_guard lock(ddcAvailableLock_);
            forced = forcedSoftwareUUIDs_.count(*uuid) > 0;
        }
        if (forced) return applyLatestSoftwareBrightness(percent, display);
    }

    Token token;
    bool wasActive;
    {
        std::lock_guard lock(ddcPumpLock_);
        token = ddcOperationGeneration_.nextRequest(display);
        pendingDDCTarget_[display] = PendingDDCTarget{percent, token};
        const auto [pump, started] = ddcPumpActive_.try_emplace(display);
        if (started) pump->second = platform::Motion::Token::start();
        wasActive = !started;
    }
    const auto state = isDDCAvailable(display);
    onQueue([token, state, percent, display](BrightnessService& self) {
        self.gammaBlend(token, state, percent, display);
    });
    if (!wasActive) pumpDDCWrite(display, token);
}

void BrightnessService::gammaBlend(Token token, std::optional<bool> state, double percent,
                                   DisplayID display) {
    {
        std::lock_guard lock(ddcPumpLock_);
        if (!ddcOperationGeneration_.isLatestRequest(token, display)) return;
    }
    if (!state) {
        // Until the monitor has answered, the dimmer follows the target in full.
        setSoftwareBrightness(percent, display);
    } else if (*state && percent < kGammaBlendThreshold) {
        // From 1 at 15 % down to the dimmer's floor at 0 %.
        setSoftwareBrightness(percent / kGammaBlendThreshold * 100, display);
    } else if (*state) {
        if (auto factor = currentSoftwareBrightness(display); factor && *factor < 1)
            setSoftwareBrightness(100, display);
    }
}

void BrightnessService::stopPumpLocked(DisplayID display) {
    auto it = ddcPumpActive_.find(display);
    if (it == ddcPumpActive_.end()) return;
    platform::Motion::releaseOn(loop_, std::move(it->second));
    ddcPumpActive_.erase(it);
    pacedPumps_.erase(display);
    if (finishingPumps_) {
        ++pumpChanges_;
        loop_.clock().notifyWaiters();
    }
}

void BrightnessService::pumpDDCWrite(DisplayID display, Token topology) {
    std::optional<std::int64_t> last;
    {
        std::lock_guard lock(ddcPumpLock_);
        // An invalidation since has cleared the display's pump state already.
        if (!topologyIsCurrentLocked(topology, display)) return;
        // Once the way out has told what the monitor holds, what is still owed stays unsent.
        if (!pendingDDCTarget_.count(display) || ddcWritesClosed_) {
            stopPumpLocked(display);
            return;
        }
        if (auto it = lastDDCWriteInstant_.find(display); it != lastDDCWriteInstant_.end())
            last = it->second;
    }
    const std::int64_t now = nowNanoseconds();
    constexpr auto interval = static_cast<std::int64_t>(kMinDDCWriteInterval * 1e9);
    if (last && now >= *last) {
        const std::int64_t wait = interval - (now - *last);
        if (wait > 0) {
            bool finishing;
            {
                std::lock_guard lock(ddcPumpLock_);
                pacedPumps_[display] = topology;
                finishing = finishingPumps_;
                if (finishing) ++pumpChanges_;
            }
            if (finishing) {
                loop_.clock().notifyWaiters();
                return;
            }
            loop_.postAfter(static_cast<double>(wait) / 1e9, [weak = weak_from_this(), display] {
                if (auto self = weak.lock()) self->resumePacedPump(display);
            });
            return;
        }
    }

    PendingDDCTarget target;
    std::uint16_t raw;
    {
        std::lock_guard lock(ddcPumpLock_);
        if (!topologyIsCurrentLocked(topology, display)) return;
        auto it = pendingDDCTarget_.find(display);
        if (it == pendingDDCTarget_.end() || ddcWritesClosed_) {
            stopPumpLocked(display);
            return;
        }
        target = it->second;
        pendingDDCTarget_.erase(it);
        ddcWritesOut_[display] = DDCWriteOut{target.percent, false};
        lastDDCWriteInstant_[display] = now;
        std::uint16_t maximum = 100;
        {
            std::lock_guard inner(ddcAvailableLock_);
            if (auto m = ddcMaxBrightness_.find(display); m != ddcMaxBrightness_.end())
                maximum = m->second;
        }
        raw = ddcRawValue(target.percent, maximum);
    }
    // Outside the lock: the channel only queues the work, and its completion comes on the
    // display's DDC queue. The spacing runs from when the write goes out on the wire, not from
    // now: a read queued ahead of it, or a retry, holds it back while the clock runs.
    const auto weak = weak_from_this();
    ddc_.writeAsync(
        display, kBrightnessCode, raw,
        [weak, target, display](bool ok) {
            auto self = weak.lock();
            if (!self) return;
            if (ok)
                self->ddcWriteSucceeded(target, display);
            else
                self->ddcWriteFailed(target, display);
        },
        [weak, token = target.token, display] {
            if (auto self = weak.lock()) self->ddcWriteWentOut(token, display);
        },
        [weak, token = target.token, display] {
            const auto self = weak.lock();
            return self && self->ddcWriteMayStart(token, display);
        });
}

bool BrightnessService::ddcWriteMayStart(Token token, DisplayID display) {
    std::lock_guard lock(ddcPumpLock_);
    if (ddcWritesClosed_) return false;
    // From here the monitor may take it: the way out says so if it is still out then.
    if (topologyIsCurrentLocked(token, display))
        if (auto it = ddcWritesOut_.find(display); it != ddcWritesOut_.end())
            it->second.begun = true;
    return true;
}

void BrightnessService::ddcWriteWentOut(Token token, DisplayID display) {
    std::lock_guard lock(ddcPumpLock_);
    // An invalidation since has dropped the display's last write with the rest.
    if (topologyIsCurrentLocked(token, display)) lastDDCWriteInstant_[display] = nowNanoseconds();
}

void BrightnessService::resumePacedPump(DisplayID display) {
    Token topology;
    {
        std::lock_guard lock(ddcPumpLock_);
        auto it = pacedPumps_.find(display);
        if (it == pacedPumps_.end()) return;
        topology = it->second;
        pacedPumps_.erase(it);
    }
    onQueue([display, topology](BrightnessService& s) { s.pumpDDCWrite(display, topology); });
}

struct BrightnessService::FinishingWrites {
    double deadline = 0;
    // The displays whose pump still owed a level when the way out began.
    std::set<DisplayID> owed;
    std::mutex lock;
    bool done = false;  // the pacing below has ended
    bool ended = false;
};

void BrightnessService::startFinishingDDCWrites(double seconds) {
    if (finishing_) return;
    auto& clock = loop_.clock();
    finishing_ = std::make_shared<FinishingWrites>();
    finishing_->deadline = clock.monotonic() + std::max(0.0, seconds);
    {
        std::lock_guard lock(ddcPumpLock_);
        finishingPumps_ = true;
        for (const auto& [id, pump] : ddcPumpActive_) finishing_->owed.insert(id);
    }
    // The pace is kept on a thread of its own: the rest of the way out does not wait for it.
    platform::runInBackground([weak = weak_from_this(), finishing = finishing_, &clock] {
        bool ended = false;
        if (auto self = weak.lock()) ended = self->paceDDCWrites(finishing->deadline);
        {
            std::lock_guard lock(finishing->lock);
            finishing->done = true;
            finishing->ended = ended;
        }
        clock.notifyWaiters();
    });
}

bool BrightnessService::paceDDCWrites(double deadline) {
    auto& clock = loop_.clock();
    constexpr auto interval = static_cast<std::int64_t>(kMinDDCWriteInterval * 1e9);
    for (;;) {
        // The waiting pumps whose next write may start now; when the next of the others may.
        std::vector<std::pair<DisplayID, Token>> due;
        double next = deadline;
        std::uint64_t seen;
        {
            std::lock_guard lock(ddcPumpLock_);
            if (ddcPumpActive_.empty()) return true;
            // No write starts once the time is up: it would still be out as the process ends.
            if (clock.monotonic() >= deadline) return false;
            seen = pumpChanges_;
            const std::int64_t now = nowNanoseconds();
            for (auto it = pacedPumps_.begin(); it != pacedPumps_.end();) {
                const auto last = lastDDCWriteInstant_.find(it->first);
                const std::int64_t at =
                    last == lastDDCWriteInstant_.end() ? now : last->second + interval;
                if (at <= now) {
                    due.emplace_back(*it);
                    it = pacedPumps_.erase(it);
                } else {
                    next = std::min(next, static_cast<double>(at) / 1e9);
                    ++it;
                }
            }
        }
        for (const auto& [display, topology] : due) pumpDDCWrite(display, topology);
        if (!due.empty()) continue;
        // Until a pump ends or waits, or the next may write.
        clock.waitUntil(next, [this, seen] {
            std::lock_guard lock(ddcPumpLock_);
            return pumpChanges_ != seen;
        });
    }
}

bool BrightnessService::finishDDCWrites(double seconds) {
    startFinishingDDCWrites(seconds);
    const auto finishing = finishing_;
    const auto paced = [&finishing] {
        std::lock_guard lock(finishing->lock);
        return finishing->done;
    };
    auto& clock = loop_.clock();
    clock.waitUntil(std::min(finishing->deadline, clock.monotonic() + std::max(0.0, seconds)),
                    paced);
    bool ended;
    {
        std::lock_guard lock(finishing->lock);
        ended = finishing->done && finishing->ended;
    }
    // What each monitor was asked last and is known to hold, taken as the pumps close: a write
    // that went out after this (the next of a completion, a paced one falling due, one still
    // queued behind a read) would go out behind what the log and the settings say.
    struct Owed {
        DisplayID id;
        std::optional<double> out;   // the level of a write that may be on the wire
        std::optional<double> held;  // the level the monitor is known to hold
    };
    std::vector<Owed> owed;
    {
        std::lock_guard lock(ddcPumpLock_);
        ddcWritesClosed_ = true;
        std::lock_guard inner(ddcAvailableLock_);
        for (const auto id : finishing->owed) {
            if (hdrDimmedDisplays_.count(id)) continue;
            Owed o{id, std::nullopt, std::nullopt};
            if (const auto w = ddcWritesOut_.find(id); w != ddcWritesOut_.end() && w->second.begun)
                o.out = w->second.percent;
            const auto available = ddcAvailable_.find(id);
            const auto confirmed = ddcConfirmed_.find(id);
            if (available != ddcAvailable_.end() && available->second &&
                confirmed != ddcConfirmed_.end())
                o.held = confirmed->second;
            owed.push_back(o);
        }
    }
    // A monitor that did not take what the display shows keeps its own level: the display
    // shows that, and the settings keep it. What the pump's completions would have shown on
    // the main loop they can't show any more. A write still out has not been refused: the
    // monitor may have taken it, so the display and the settings keep what it asked; a level
    // owed behind it never went out. A write still queued stays there.
    for (const auto& o : owed) {
        const auto shown = listedDisplay(o.id);
        if (!shown || routeState(o.id).forcedSoftware) continue;
        // Extra Brightness above 100 is the app's own: the monitor is at its top meanwhile.
        const double current = shown->brightness.get();
        if (current > 100) continue;
        if (o.out) {
            if (*o.out == current) {
                if (o.held != current)
                    brightnessLog().notice("display ", o.id,
                                           ": the monitor has not confirmed brightness ", current,
                                           " as the app quits");
                continue;
            }
            brightnessLog().notice("display ", o.id, ": the monitor has not confirmed brightness ",
                                   *o.out, ", and was not sent ", current,
                                   " after it, as the app quits");
            shown->brightness.set(*o.out);
            continue;
        }
        if (!o.held || current == *o.held) continue;
        brightnessLog().notice("display ", o.id, ": the monitor holds brightness ", *o.held,
                               ", not ", current, ", as the app quits");
        shown->brightness.set(*o.held);
    }
    return ended;
}

void BrightnessService::reportDDCResult(bool success) {
    if (neighbours_.usage)
        neighbours_.usage->event(vy::Events::ddc_result,
                                 {{"result", success ? "success" : "unsupported"}});
}

void BrightnessService::ddcWriteSucceeded(PendingDDCTarget target, DisplayID display) {
    bool first, newer;
    {
        std::lock_guard lock(ddcPumpLock_);
        if (!topologyIsCurrentLocked(target.token, display)) return;
        ddcWritesOut_.erase(display);
        {
            std::lock_guard inner(ddcAvailableLock_);
            auto it = ddcAvailable_.find(display);
            first = it == ddcAvailable_.end() || !it->second;
            ddcAvailable_[display] = true;
            ddcAnswered_.insert(display);
            ddcConfirmed_[display] = target.percent;
        }
        ddcFailStreak_[display] = 0;
        newer = pendingDDCTarget_.count(display) > 0;
    }
    if (first) {
        onMainLoop([display](BrightnessService& self) {
            self.reportDDCResult(true);
            self.brightnessRouteChanged();
            brightnessLog().notice("display ", display,
                                   ": DDC brightness write acknowledged, brightness over DDC");
        });
        ddcVerdictChanged(display);
    }
    if (newer) return pumpDDCWrite(display, target.token);
    // However late the acknowledgement, the display shows the level the monitor now holds: the
    // level asked, not the whole step the monitor stored for it. That step, shown, would be what
    // the next key press steps from, and a step of 6.25 from it can land on the same whole step.
    showMonitorValue(display, target.token, target.percent);
    // Settle: with nothing newer, the gamma tables take the level the monitor now shows.
    onQueue([target, display](BrightnessService& self) {
        self.settleGammaBlend(target.token, target.percent, display);
        self.pumpDDCWrite(display, target.token);
    });
}

void BrightnessService::settleGammaBlend(Token token, double percent, DisplayID display) {
    {
        std::lock_guard lock(ddcPumpLock_);
        if (!ddcOperationGeneration_.isLatestRequest(token, display) ||
            pendingDDCTarget_.count(display))
            return;
    }
    setSoftwareBrightness(blendPercent(percent), display);
}

void BrightnessService::showMonitorValue(DisplayID display, Token token, double percent) {
    onMainLoop([display, token, percent](BrightnessService& self) {
        {
            std::lock_guard lock(self.ddcPumpLock_);
            if (!self.ddcOperationGeneration_.isLatestRequest(token, display)) return;
        }
        const auto shown = self.listedDisplay(display);
        if (!shown) return;
        // Extra Brightness above 100 is the app's own: the monitor is at its top meanwhile.
        const double current = shown->brightness.get();
        if (current <= 100 && current != percent) shown->brightness.set(percent);
    });
}

void BrightnessService::ddcWriteFailed(PendingDDCTarget target, DisplayID display) {
    int streak;
    bool newer = false;
    std::optional<double> kept;
    PendingDDCTarget fallback = target;
    {
        std::lock_guard lock(ddcPumpLock_);
        if (!topologyIsCurrentLocked(target.token, display)) return;
        ddcWritesOut_.erase(display);
        // The way out has told what the monitor holds (and held this write back, if it was still
        // queued): nothing more is counted or shown.
        if (ddcWritesClosed_) {
            stopPumpLocked(display);
            return;
        }
        streak = ++ddcFailStreak_[display];
        if (streak >= kDDCFailLimit) {
            {
                std::lock_guard inner(ddcAvailableLock_);
                ddcAvailable_[display] = false;
            }
            if (auto it = pendingDDCTarget_.find(display); it != pendingDDCTarget_.end()) {
                fallback = it->second;
                pendingDDCTarget_.erase(it);
            }
            stopPumpLocked(display);
        } else {
            newer = pendingDDCTarget_.count(display) > 0;
            std::lock_guard inner(ddcAvailableLock_);
            if (auto it = ddcConfirmed_.find(display); it != ddcConfirmed_.end()) kept = it->second;
        }
    }
    // Below the limit the failed value is not written again; a newer target is. With nothing
    // newer the monitor kept its value, and the display shows that again (a monitor that never
    // answered has none: the dimmer carries the target meanwhile).
    if (streak < kDDCFailLimit) {
        if (!newer && kept) {
            showMonitorValue(display, target.token, *kept);
            onQueue([token = target.token, percent = *kept, display](BrightnessService& self) {
                self.settleGammaBlend(token, percent, display);
            });
        }
        // Logged once the display is told what the monitor kept: whoever reads it and waits for
        // the main loop next finds the value shown.
        brightnessLog().notice("display ", display, ": DDC brightness write failed (", streak,
                               " of ", kDDCFailLimit, " in a row)");
        return pumpDDCWrite(display, target.token);
    }
    if (streak == kDDCFailLimit) {
        onMainLoop([display](BrightnessService& self) {
            self.reportDDCResult(false);
            self.brightnessRouteChanged();
            brightnessLog().notice("display ", display,
                                   ": 3 consecutive DDC brightness writes failed, brightness now "
                                   "software gamma until reconnect");
        });
        ddcVerdictChanged(display);
    }
    onQueueHeld([fallback, display](BrightnessService& self) {
        bool latest;
        {
            std::lock_guard lock(self.ddcPumpLock_);
            latest = self.ddcOperationGeneration_.isLatestRequest(fallback.token, display);
        }
        if (latest) self.setSoftwareBrightness(fallback.percent, display);
    });
}

void BrightnessService::ddcReadResult(DisplayID display, std::optional<VCPReading> reading,
                                      Token token, std::weak_ptr<DisplayInfo> weakDisplay) {
    if (!reading || reading->max == 0) return;
    // A current value beyond the maximum (or a negative one sent as a large number) counts as
    // the maximum.
    const double percent =
        static_cast<double>(std::min(reading->current, reading->max)) / reading->max * 100;
    bool unproven;
    {
        std::lock_guard lock(ddcPumpLock_);
        if (!topologyIsCurrentLocked(token, display)) return;
        std::lock_guard inner(ddcAvailableLock_);
        auto it = ddcAvailable_.find(display);
        unproven = it == ddcAvailable_.end() || !it->second;
        ddcAvailable_[display] = true;
        ddcMaxBrightness_[display] = reading->max;
        ddcConfirmed_[display] = percent;
    }
    onMainLoop([display, token, weakDisplay, percent, unproven](BrightnessService& self) {
        auto shown = weakDisplay.lock();
        if (!shown) return;
        bool latest;
        {
            std::lock_guard lock(self.ddcPumpLock_);
            // While a write is queued or out, the reading may be older than it: the write's
            // outcome decides what is shown.
            latest = self.ddcOperationGeneration_.isLatestRequest(token, display) &&
                     !self.ddcPumpActive_.count(display);
        }
        // On the software route (HDR dimming or forced) the display shows the dimmer's level,
        // not the value the monitor kept: the monitor only takes the shown one back later.
        const auto route = self.routeState(display);
        if (route.hdrDimmed || route.forcedSoftware) return;
        // A reading within 3 points of what is shown is the monitor's own rounding.
        if (latest && (unproven || std::abs(percent - shown->brightness.get()) > 3))
            shown->brightness.set(percent);
    });
    // Logged once the reading is on its way to the display: whoever reads this and then waits
    // for the main loop finds it shown.
    if (unproven) {
        ddcVerdictChanged(display);
        brightnessLog().notice("display ", display, ": DDC brightness read ok ", reading->current,
                               "/", reading->max, ", brightness over DDC");
    }
}

void BrightnessService::invalidateDDCTopology(const std::set<DisplayID>& displays) {
    for (const auto id : displays) cancelAnimation(id);
    std::vector<DisplayID> forgotten;
    {
        std::lock_guard lock(ddcPumpLock_);
        for (const auto id : displays) {
            ddcOperationGeneration_.invalidate(id);
            pendingDDCTarget_.erase(id);
            ddcWritesOut_.erase(id);
            stopPumpLocked(id);
            ddcFailStreak_.erase(id);
            lastDDCWriteInstant_.erase(id);
        }
        std::lock_guard inner(ddcAvailableLock_);
        for (const auto id : displays) {
            if (ddcAvailable_.erase(id)) forgotten.push_back(id);
            ddcAnswered_.erase(id);
            ddcMaxBrightness_.erase(id);
            ddcConfirmed_.erase(id);
        }
    }
    for (const auto id : forgotten) ddcVerdictChanged(id);
}

void BrightnessService::invalidateDDCState(DisplayID display) {
    invalidateDDCTopology({display});
    {
        // Its tokens stay stale: work still out for it changes nothing.
        std::lock_guard lock(ddcPumpLock_);
        ddcOperationGeneration_.forget(display);
    }
    {
        std::lock_guard lock(ddcAvailableLock_);
        hdrDimmedDisplays_.erase(display);
    }
    {
        std::lock_guard lock(nativeAnswersLock_);
        nativeAnswers_.erase(display);
    }
    animators_.erase(display);
    std::lock_guard lock(softwareBrightnessLock_);
    softwareBrightnessFactors_.erase(display);
}

}  // namespace lumaren
