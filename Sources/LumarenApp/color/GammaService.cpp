/*
 * Turns an image adjustment into three 256-entry channel ramps and gets them onto a display. A
 * change is first stored in the map of current adjustments and then requested as a write; the
 * queued job reads that map and the dimmer when it runs, and picks the adjustment's tables, the
 * dimmer's ramp or an undimmed look. Requests for one display merge until its job starts, so
 * storing has to come before requesting. A fade is a run of such steps, closed by the exact
 * target. At quit a flag turns later jobs away and a last job writes identity tables.
 */
#include "LumarenApp/color/GammaService.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <set>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

using platform::DisplayID;

namespace {

const platform::Log& gammaServiceLog() {
    static const platform::Log l("gamma");
    return l;
}

// i / 255 for every entry.
std::vector<float> identityChannel() {
    std::vector<float> out(GammaService::kTableLength);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(static_cast<double>(i) / (out.size() - 1));
    return out;
}

// The dimmer's own ramp for a factor, entry for entry as the dimmer writes it.
std::vector<float> dimmerRamp(double factor) {
    // With a factor of 0.5, entry 51 is 51 / 255 * 0.5 = 0.1 and the last entry is 0.5.
    std::vector<float> out(GammaService::kTableLength);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(static_cast<double>(i) / (out.size() - 1) * factor);
    return out;
}

bool writeIdentityTable(platform::WindowServer& ws, DisplayID display) {
    const auto channel = identityChannel();
    return ws.setGammaTable(display, channel, channel, channel).has_value();
}

}  // namespace

// The references and raw pointers are borrowed and must outlive the service. The dimmer, presets
// and usage pointers may be null; each use tests for that.
GammaService::GammaService(Dependencies d)
    : loop_(d.loop),
      windowServer_(d.windowServer),
      defaults_(d.defaults),
      notifications_(d.notifications),
      writer_(std::move(d.writer)),
      dimmer_(d.dimmer),
      presets_(d.presets),
      usage_(d.usage) {}

GammaService::~GammaService() {
    for (auto& [id, fade] : fades_) fade->cancel();
}

// ---- Tables ----

std::array<double, 3> GammaService::kelvinToRGB(double kelvin) {
    // t is the temperature in hundreds of kelvin, held to 10…400; NaN fails both comparisons and
    // ends at 10. At 6500 K, t is 65: red is 1, green about 0.9965 and blue about 0.9806, the two
    // divisors colorTempFactors uses.
    double t;
    if (kelvin >= 40000)
        t = 400;
    else if (kelvin >= 1000)
        t = kelvin / 100;
    else
        t = 10;
    const auto unit = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const double red = t <= 66 ? 1 : 1.292936186 * std::pow(t - 60, -0.1332047592);
    const double green = t <= 66 ? 0.390081579 * std::log(t) - 0.631841444
                                 : 1.129890861 * std::pow(t - 60, -0.0755148492);
    double blue;
    if (t >= 66)
        blue = 1;
    else if (t <= 19)
        blue = 0;
    else
        blue = 0.543206789 * std::log(t - 10) - 1.196254089;
    return {unit(red), unit(green), unit(blue)};
}

std::array<double, 3> GammaService::colorTempFactors(double temperature) {
    if (temperature == 0) return {1, 1, 1};
    // Warmer reaches 2000 K at +100, cooler 12000 K at −100.
    const double width = temperature > 0 ? 4500 : 5500;
    // An offset of +50 gives 6500 - 0.5 * 4500 = 4250 K. On the cool side blue can pass 1 slightly
    // (1 / 0.98 is about 1.02); the cap in buildTables takes that back.
    const auto [r, g, b] = kelvinToRGB(6500 + (temperature / -100) * width);
    // Green and blue of 6500 K, so that 6500 K is white.
    return {r, g / 0.9965101335983892, b / 0.9805565030032728};
}

GammaService::Tables GammaService::buildTables(const GammaAdjustment& a,
                                               std::optional<double> softwareFactor) {
    // Contrast widens the ramp at both ends. At contrast 50, k is 0.2, so a plain channel runs
    // from -0.2 to 1.2: the midpoint stays at 0.5, the slope grows to 1.4, and what falls outside
    // the range is clipped below.
    const double k = a.contrast / 250;
    const double g = std::max(0.0, a.gain / 100 + 1);
    const auto temp = colorTempFactors(a.colorTemperature);
    const std::array<double, 3> gains = {a.rGain, a.gGain, a.bGain};
    const std::array<double, 3> gammas = {a.rGamma, a.gGamma, a.bGamma};
    const double sb = softwareFactor ? std::max(*softwareFactor, kSoftwareFloor) : 1.0;
    // A factor above 1 raises the ceiling with it, so 1.5 lets entries reach 1.5; without one, or
    // when dimming, the ceiling stays at 1.
    const double cap = std::max(sb, 1.0);
    const bool quantized = a.quantizationLevels <= 255;
    const double levels =
        static_cast<double>(std::clamp<std::int64_t>(a.quantizationLevels, 2, 255));

    Tables out;
    std::array<std::vector<float>*, 3> channels = {&out.red, &out.green, &out.blue};
    for (std::size_t c = 0; c < 3; ++c) {
        // Overall and channel gain multiply: a channel gain of 50 with an overall gain of -50
        // gives 1.5 * 0.5 = 0.75. The floor at 0 keeps a gain below -100 from turning the ramp
        // over.
        const double top = temp[c] * std::max(0.0, (gains[c] / 100 + 1) * g) + k;
        const double low = -k;
        const double min = a.isInverted ? top : low;
        const double max = a.isInverted ? low : top;
        // The two gamma settings add up in the exponent. A sum of +100 gives 0.5, which lifts an
        // input of 0.25 to 0.5; a sum of -100 gives 2, which lowers it to 0.0625.
        const double gamma = std::exp2(-gammas[c] / 100) * std::exp2(-a.gammaVal / 100);
        auto& channel = *channels[c];
        channel.resize(kTableLength);
        for (std::size_t i = 0; i < kTableLength; ++i) {
            const double x = static_cast<double>(i) / (kTableLength - 1);
            double v = min + std::pow(x, gamma) * (max * sb - min);
            v = std::max(std::min(v, cap), 0.0);
            // Rounds down to a step, after clamping so that the steps start from a value in range.
            // With 4 levels 0.6 becomes floor(2.4) / 4 = 0.5, while 1 stays 1. Level counts above
            // 255 skip this.
            if (quantized) v = std::floor(v * levels) / levels;
            channel[i] = static_cast<float>(v);
        }
    }
    return out;
}

// ---- State ----

std::optional<GammaAdjustment> GammaService::currentAdjustment(DisplayID display) const {
    // Returns a copy, so callers on the writer or the main loop work on it after the lock is
    // released.
    std::lock_guard lock(adjustmentsLock_);
    auto it = activeAdjustments_.find(display);
    if (it == activeAdjustments_.end()) return std::nullopt;
    return it->second;
}

void GammaService::storeCurrent(DisplayID display, const GammaAdjustment& adjustment) {
    std::lock_guard lock(adjustmentsLock_);
    activeAdjustments_[display] = adjustment;
}

bool GammaService::hasActiveAdjustment(DisplayID display) {
    const auto current = currentAdjustment(display);
    return current && !current->isPaused;
}

std::optional<GammaServiceCalls::ActiveAdjustment> GammaService::activeAdjustment(
    DisplayID display) {
    const auto current = currentAdjustment(display);
    if (!current) return std::nullopt;
    // The stored level count is 64 bits wide; clamping keeps the narrowing cast from changing its
    // sign or wrapping.
    return ActiveAdjustment{
        .isPaused = current->isPaused,
        .quantizationLevels = static_cast<int>(
            std::clamp<std::int64_t>(current->quantizationLevels, INT_MIN, INT_MAX)),
    };
}

void GammaService::removeActiveAdjustment(DisplayID display) {
    // Only the record goes: no write is queued, so the display keeps its tables until something
    // else requests one.
    std::lock_guard lock(adjustmentsLock_);
    activeAdjustments_.erase(display);
}

void GammaService::invalidate(DisplayID display) {
    removeActiveAdjustment(display);
}

// ---- Writing ----

void GammaService::scheduleWrite(DisplayID display, Bare bare, FirstWrite done) {
    {
        std::lock_guard lock(pendingLock_);
        auto [it, fresh] = pending_.try_emplace(display);
        // The stronger request wins: once one caller wants identity on a bare display, a later
        // leaveAlone merged into the same job does not undo it.
        if (bare == Bare::writeIdentity) it->second.bare = Bare::writeIdentity;
        if (done) it->second.done.push_back(std::move(done));
        // A job not yet started reads the state when it runs, so it covers this request too.
        if (!fresh) return;
    }
    // The write the app was asked for keeps it from rest until the tables are in.
    auto held = std::make_shared<platform::Motion::Token>(platform::Motion::Token::start());
    // The job holds the service weakly, so a queued write does not keep it alive; if the service
    // is gone by then, the callbacks are dropped uncalled.
    writer_->async([weak = weak_from_this(), display, held] {
        auto self = weak.lock();
        if (!self) return;
        PendingWrite job;
        {
            // The entry is taken out before the state is read. A change stored after that read
            // finds no entry and queues a job of its own; one requested earlier is already in the
            // map, so no change is missed.
            std::lock_guard lock(self->pendingLock_);
            if (auto it = self->pending_.find(display); it != self->pending_.end()) {
                job = std::move(it->second);
                self->pending_.erase(it);
            }
        }
        const bool taken = self->writeCurrentState(display, job.bare);
        if (!job.done.empty())
            self->loop_.post([done = std::move(job.done), taken] {
                for (const auto& d : done) d(taken);
            });
        platform::Motion::releaseOn(self->loop_, std::move(*held));
    });
}

bool GammaService::writeCurrentState(DisplayID display, Bare bare) {
    // Jobs still queued when the app quits end here, and their callbacks hear false.
    if (quitting_) return false;
    const auto adjustment = currentAdjustment(display);
    const auto factor = dimmer_ ? dimmer_->currentSoftwareBrightness(display) : std::nullopt;
    if (adjustment && !adjustment->isPaused) {
        const auto t = buildTables(*adjustment, factor);
        return windowServer_.setGammaTable(display, t.red, t.green, t.blue).has_value();
    }
    // No adjustment shown (none, or paused): what the display shows without one, which is the
    // dimmer's ramp while it holds a factor.
    if (factor) {
        const auto channel = dimmerRamp(std::max(*factor, kSoftwareFloor));
        return windowServer_.setGammaTable(display, channel, channel, channel).has_value();
    }
    // Leaving the tables alone counts as success, so callbacks hear true although nothing was
    // written.
    if (bare == Bare::leaveAlone) return true;
    if (adjustment) return windowServer_.setGammaFormula(display, {}).has_value();
    return writeIdentityTable(windowServer_, display);
}

void GammaService::show(const GammaAdjustment& adjustment, DisplayID display, FirstWrite done) {
    // Neutral is kept as the absence of an entry, so the write then falls through to the dimmer's
    // ramp or to identity.
    if (adjustment.isNeutral())
        removeActiveAdjustment(display);
    else
        storeCurrent(display, adjustment);
    scheduleWrite(display, Bare::writeIdentity, std::move(done));
}

std::shared_ptr<BrightnessAnimator> GammaService::animator(DisplayID display) {
    auto& slot = fades_[display];
    if (!slot) slot = std::make_shared<BrightnessAnimator>(loop_);
    return slot;
}

void GammaService::startFade(const GammaAdjustment& start, const GammaAdjustment& target,
                             DisplayID display, double fade, FirstWrite done) {
    // Half a second gives 30 steps; 0.02 s gives 1, too few to fade, so the target is shown at
    // once. The minimum keeps a huge duration within int before the cast.
    const int steps = static_cast<int>(std::min(fade * kStepsPerSecond, double(INT_MAX)));
    if (steps < 2) {
        show(target, display, std::move(done));
        return;
    }
    animator(display)->animate(0, 1, steps, fade,
                               [weak = weak_from_this(), display, start, target,
                                done = std::move(done)](double fraction, bool finished) mutable {
                                   auto self = weak.lock();
                                   if (!self) return;
                                   // The end goes through show with the target itself, not an
                                   // interpolated value, so a neutral target also removes the
                                   // entry. The exchange hands the callback to the first write
                                   // requested and leaves later steps with none.
                                   if (finished) {
                                       self->show(target, display, std::exchange(done, {}));
                                       return;
                                   }
                                   // Steps carry the start's flags: the inversion flips on the last
                                   // one.
                                   const auto step = start.interpolated(target, fraction);
                                   if (step.isPaused) return;
                                   // Each step becomes the current adjustment without being saved,
                                   // so a set during the fade starts from what is on screen.
                                   self->storeCurrent(display, step);
                                   self->scheduleWrite(display, Bare::writeIdentity,
                                                       std::exchange(done, {}));
                               });
}

// ---- Entry points ----

void GammaService::set(const GammaAdjustment& adjustment, const DisplayInfo& display, double fade,
                       FirstWrite firstWrite) {
    const double since = loop_.uptime();
    const DisplayID id = display.displayID;
    const std::string uuid = display.displayUUID();

    GammaAdjustment start;
    // The start is read before the old fade is cancelled and may be one of its steps. With nothing
    // shown, or a paused adjustment, the fade starts from a default one.
    if (auto current = currentAdjustment(id); current && !current->isPaused) start = *current;
    if (auto it = fades_.find(id); it != fades_.end()) it->second->cancel();

    const auto key = GammaPersistenceKey::perDisplay(uuid);
    // The target is saved before any fade begins, so a fade cut short still leaves the final value
    // for the next launch.
    if (adjustment.isNeutral())
        defaults_.removeObject(key);
    else
        defaults_.setObject(key, toSavedForm(adjustment));

    // The negated test also sends a NaN duration to the immediate path. An adjustment equal to the
    // start has nothing to fade but is still written.
    if (!(fade > 0) || adjustment.isPaused || adjustment == start)
        show(adjustment, id, std::move(firstWrite));
    else
        startFade(start, adjustment, id, fade, std::move(firstWrite));

    notifications_.post(kDidChange, nullptr, {{"uuid", uuid}});
    if (presets_) presets_->noteManualChange();
    if (usage_) usage_->action(kUsageAction, true, since);
}

void GammaService::apply(const GammaAdjustment& adjustment, DisplayID display) {
    if (adjustment.isPaused) return;
    // Stores without the neutral test that show makes, so a neutral adjustment stays on record as
    // active.
    storeCurrent(display, adjustment);
    scheduleWrite(display, Bare::writeIdentity);
}

void GammaService::reapply(DisplayID display) {
    // If the adjustment is removed before the job runs, writeIdentity makes the job clear the
    // tables instead of leaving old ones.
    if (hasActiveAdjustment(display)) scheduleWrite(display, Bare::writeIdentity);
}

void GammaService::applyFormula(DisplayID display) {
    reapply(display);
}

void GammaService::applyQuantizedTable(DisplayID display) {
    reapply(display);
}

std::optional<GammaAdjustment> GammaService::loadSavedState(const std::string& displayUUID) const {
    auto saved = defaults_.dictionaryForKey(GammaPersistenceKey::perDisplay(displayUUID));
    if (!saved) return std::nullopt;
    return gammaAdjustmentFromSavedForm(*saved);
}

std::optional<GammaAdjustment> GammaService::adjustmentToReapply(const DisplayInfo& display) const {
    auto saved = loadSavedState(display.displayUUID());
    if (!saved || saved->isPaused) return std::nullopt;
    return saved;
}

bool GammaService::hasAdjustmentToReapply(const DisplayInfo& display) {
    return adjustmentToReapply(display).has_value();
}

void GammaService::reapplyIfNeeded(const std::shared_ptr<DisplayInfo>& display) {
    const auto saved = adjustmentToReapply(*display);
    if (!saved) return;
    storeCurrent(display->displayID, *saved);
    scheduleWrite(display->displayID, Bare::writeIdentity);
}

void GammaService::migrateLegacyStateIfNeeded(const DisplayList& displays) {
    std::vector<std::pair<DisplayID, std::string>> live;
    std::set<DisplayID> legacy;
    for (const auto& d : displays) {
        // Every display is listed, with or without a legacy value, because the choice of targets
        // takes both the live displays and the legacy set.
        live.emplace_back(d->displayID, d->displayUUID());
        if (defaults_.dictionaryForKey(GammaPersistenceKey::legacy(d->displayID)))
            legacy.insert(d->displayID);
    }
    if (legacy.empty()) return;
    for (const auto& target : GammaPersistenceKey::migrationTargets(live, legacy)) {
        auto old = defaults_.dictionaryForKey(target.legacyKey);
        if (!old) continue;
        // A value already under the UUID key always wins.
        if (!defaults_.dictionaryForKey(target.uuidKey)) defaults_.setObject(target.uuidKey, *old);
        // Removed whether or not the value was copied, so the next run finds no legacy state for
        // this display.
        defaults_.removeObject(target.legacyKey);
    }
}

void GammaService::profilesChanged() {
    std::set<DisplayID> displays;
    {
        // The IDs are copied out so that the lock is free before the window server is called. The
        // set merges displays found in both sources, giving one request each.
        std::lock_guard lock(adjustmentsLock_);
        for (const auto& [id, adjustment] : activeAdjustments_) displays.insert(id);
    }
    if (auto online = windowServer_.onlineDisplays())
        displays.insert(online->begin(), online->end());
    for (const auto id : displays) scheduleWrite(id, Bare::leaveAlone);
}

void GammaService::applicationWillTerminate(double within) {
    // The first call sets the flag and goes on; a repeated call returns at once.
    if (quitting_.exchange(true)) return;
    for (auto& [id, fade] : fades_) fade->cancel();
    // Behind every table write already queued, so nothing lands over the identity tables.
    auto written = std::make_shared<std::atomic<bool>>(false);
    auto& clock = loop_.clock();
    // The flag is shared because the job may run after the wait has timed out and this function
    // has returned. It is set and the waiters are woken even when the service is gone, or the wait
    // would last its full time.
    writer_->async([weak = weak_from_this(), written, &clock] {
        if (auto self = weak.lock()) {
            const auto online = self->windowServer_.onlineDisplays();
            for (const auto id : online.value_or(std::vector<DisplayID>{}))
                writeIdentityTable(self->windowServer_, id);
        }
        written->store(true);
        clock.notifyWaiters();
    });
    // On the way out's clock, which the root keeps to one deadline.
    const double wait = std::clamp(within, 0.0, kQuitWriteWait);
    if (!clock.waitFor(wait, [&written] { return written->load(); }))
        gammaServiceLog().error("identity gamma tables not written within ", wait,
                                " s of quitting: the table writer is busy");
}

}  // namespace lumaren
