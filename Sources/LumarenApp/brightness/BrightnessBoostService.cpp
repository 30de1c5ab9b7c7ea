/*
 * Raises a display's maximum brightness above 100 and turns the part above 100 into light: an
 * overlay factor on the built-in panel, a software gamma level on an external display. Switching
 * on may first put an external monitor into HDR and wait for it to settle; switching off ramps the
 * values down before the overlay goes. A polling task re-applies the boost while the headroom
 * moves, and a change of the screen parameters schedules a pass that restores what the stored
 * flags ask for. Waits sit between the steps, so request tokens and UUIDs are checked again before
 * HDR is switched.
 */
#include "LumarenApp/brightness/BrightnessBoostService.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

namespace {

using platform::DisplayID;
using platform::Task;

const platform::Log& boostLog() {
    static const platform::Log l("brightness.boost");
    return l;
}

// Compares UUID strings, where letter case carries no meaning. The casts matter: std::tolower is
// undefined for a negative char.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Growing takes 25 steps of 8 ms, collapsing 43 steps of about 8.1 ms.
constexpr int kGrowSteps = 25;
constexpr double kGrowDuration = 0.2;
constexpr int kCollapseSteps = 43;
constexpr double kCollapseDuration = 0.35;
constexpr double kOverlayRemoveDelay = 2.0;
constexpr double kReapplyDelay = 1.0;
// Seconds between two polls: about 60 a second inside the fast window that a new overlay opens, 2
// a second otherwise.
constexpr double kFastPoll = 0.016;
constexpr double kSlowPoll = 0.5;

}  // namespace

BrightnessBoostService::BrightnessBoostService(Dependencies d)
    : loop_(d.loop),
      screens_(d.screens),
      windowServer_(d.windowServer),
      panel_(d.panel),
      colorModes_(d.colorModes),
      defaults_(d.defaults),
      displays_(d.displays),
      overlays_(d.overlays),
      usage_(d.usage),
      virtualDisplays_(d.virtualDisplays),
      demoMode_(d.demoMode) {}

BrightnessBoostService::~BrightnessBoostService() {
    screenParameters_.disconnect();
    for (auto& [id, animator] : maxAnimators_) animator->cancel();
}

// Call it once a shared_ptr owns the service: before that weak_from_this() is empty and the
// observer would do nothing.
void BrightnessBoostService::start() {
    screenParameters_ = screens_.observeParameters(loop_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->screenParametersChanged();
    });
}

// ---- Pure rules ----

std::optional<double> BrightnessBoostService::boostMaximum(double potential) {
    // The negated comparison also turns away a NaN. Past the threshold, a potential of 1.5 gives
    // 150, and one of 4 is capped at 2 and gives 200.
    if (!(potential > kHeadroomThreshold)) return std::nullopt;
    return std::round(std::min(potential, 2.0) * 100.0);
}

// Takes the brightness b, the maximum m, the potential headroom p and the current headroom c. A
// factor of 1 means no boost.
double BrightnessBoostService::overlayFactor(double b, double m, double p, double c) {
    if (!(b > 100 && m > 100 && p > kHeadroomThreshold)) return 1.0;
    // The used share of the range above 100, held at 1 when b exceeds m. Brightness 150 of a
    // maximum of 200 gives t = 0.5; with a current headroom of 4 the factor is then 4^0.5 = 2.
    const double t = std::min((b - 100) / (m - 100), 1.0);
    // Until the current headroom passes the threshold, a fixed factor applies, the same for any b
    // above 100.
    return c > kHeadroomThreshold ? std::pow(c, t) : kNoHeadroomOverlay;
}

// Rises as a power of t, from 100 at b = 100 to 100 · kGammaBoostBase at b = m and beyond. Both
// guards also keep the division away from m = 100.
double BrightnessBoostService::gammaBoostLevel(double b, double m) {
    if (!(b > 100 && m > 100)) return 100.0;
    const double t = std::min((b - 100) / (m - 100), 1.0);
    return 100.0 * std::pow(kGammaBoostBase, t);
}

// ---- Helpers ----

std::optional<BrightnessBoostService::Screen> BrightnessBoostService::screen(DisplayID display) {
    for (const auto& s : screens_.screens())
        if (s.displayNumber == display) return Screen{s.edrPotential, s.edrCurrent};
    return std::nullopt;
}

bool BrightnessBoostService::hasHeadroom(DisplayID display) {
    const auto s = screen(display);
    return s && s->potential > kHeadroomThreshold;
}

// Stored flags go by UUID, while the maps and sets in memory go by the display number.
std::string BrightnessBoostService::enabledKey(const DisplayInfo& display) const {
    return std::string(kEnabledKeyPrefix) + display.displayUUID();
}

std::string BrightnessBoostService::switchedKey(const DisplayInfo& display) const {
    return std::string(kSwitchedHDRKeyPrefix) + display.displayUUID();
}

bool BrightnessBoostService::isEnabledFlag(const DisplayInfo& display) const {
    return defaults_.boolForKey(enabledKey(display));
}

// Mirrors the conditions under which reapplyAll() has work: a stored flag, or an external display
// whose software dimming differs from what its HDR state asks for. Keep the two in step, since the
// answer decides whether the wait before that pass counts as motion.
bool BrightnessBoostService::hasSomethingToReapply() {
    const DisplayList list = displays_.displays;
    return std::any_of(list.begin(), list.end(), [this](const auto& d) {
        if (!d) return false;
        if (isEnabledFlag(*d)) return true;
        return brightness_ && !d->isBuiltin.get() &&
               hdrRoutingWanted(*d) != brightness_->isHDRSoftwareDimming(d->displayID);
    });
}

// Growth and collapse share one animator per display, so starting either one stops the other.
std::shared_ptr<BrightnessAnimator> BrightnessBoostService::maxAnimator(DisplayID display) {
    auto& slot = maxAnimators_[display];
    if (!slot) slot = std::make_shared<BrightnessAnimator>(loop_);
    return slot;
}

void BrightnessBoostService::reportAction(const char* name, bool success, double since) {
    if (usage_) usage_->action(name, success, since);
}

// The values b and m are passed in, not read from the display, because the collapse applies a
// maximum other than the one shown.
void BrightnessBoostService::applyBoost(DisplayInfo& display, double b, double m) {
    const DisplayID id = display.displayID;
    if (display.isBuiltin.get()) {
        double factor = 1.0;
        // Without a screen entry the factor stays 1, which also ends a boost that was running.
        if (const auto s = screen(id)) factor = overlayFactor(b, m, s->potential, s->current);
        if (overlays_) overlays_->setFactor(factor, id);
        // insert() reports true only when the display was not boosted before, so the fast polling
        // window opens once per boost and not again on each brightness step.
        if (factor > EDROverlayManager::kMakeThreshold) {
            if (activeBoostDisplays_.insert(id).second)
                fastPollUntil_ = loop_.clock().monotonic() + kFastPollWindow;
        } else {
            activeBoostDisplays_.erase(id);
        }
        return;
    }
    const double level = gammaBoostLevel(b, m);
    if (level > 100.0) {
        gammaBoosted_.insert(id);
        if (brightness_) brightness_->applyLatestSoftwareBrightness(level, id);
    } else if (gammaBoosted_.erase(id) && brightness_) {
        // At 100 or below the route's own gamma stands: only a boost left over is taken back.
        brightness_->reapplyRouteBrightness(id);
    }
}

// ---- Extra Brightness ----

bool BrightnessBoostService::isEligible(const DisplayInfo& display) {
    return !ineligibility(display);
}

// Returns the reason against Extra Brightness as text; nullopt means that the display may have it.
std::optional<std::string> BrightnessBoostService::ineligibility(const DisplayInfo& display) {
    if (demoMode_) {
        if (display.isBuiltin.get()) return std::nullopt;
        return "only the built-in display has it in the demonstration";
    }
    const DisplayID id = display.displayID;
    if (!display.isOnline.get()) return "the display is not online";
    const bool own = display.vendorNumber == kAppVirtualVendor ||
                     (virtualDisplays_ && virtualDisplays_->isVirtualDisplay(id));
    if (own) return "it is one of Lumaren's virtual displays";
    if (display.isBuiltin.get()) {
        if (!hasHeadroom(id)) return "the display has no extended dynamic range headroom";
        // The built-in panel's extra light is the overlay's: with nothing to draw it, a higher
        // maximum would only be a number.
        if (!overlays_ || !overlays_->canRender())
            return "this Mac has no graphics device that can draw extended dynamic range";
        return std::nullopt;
    }
    // An external display without headroom still qualifies through an HDR mode:
    // performSetEnabledAction() switches HDR on to gain the headroom.
    if (hasHeadroom(id) || supportsHDRMode(id)) return std::nullopt;
    return "the display has neither extended dynamic range headroom nor an HDR mode";
}

Task<bool> BrightnessBoostService::setEnabled(bool enabled, std::shared_ptr<DisplayInfo> display) {
    const double since = loop_.uptime();
    const bool result = co_await performSetEnabledAction(enabled, display, true);
    reportAction(vy::ActionName::xdr, result, since);
    co_return result;
}

// Does the work of setEnabled() without reporting it, so inner callers report their own outcome.
// Pass revertOwnHDR as false when HDR is already being switched off: reverting here too would take
// a newer token and make the outer request fail in setHDRMode().
Task<bool> BrightnessBoostService::performSetEnabledAction(bool enabled,
                                                           std::shared_ptr<DisplayInfo> display,
                                                           bool revertOwnHDR) {
    const DisplayID id = display->displayID;
    if (!enabled) {
        // Read before it is removed. It is set only when Extra Brightness itself turned HDR on, so
        // HDR that was on beforehand stays on.
        const bool switchedHDR = defaults_.boolForKey(switchedKey(*display));
        defaults_.removeObject(switchedKey(*display));
        // Cleared before HDR is reverted below, so applyHDRPreference() finds Extra Brightness off
        // and does not switch it off a second time.
        defaults_.setBool(enabledKey(*display), false);
        // Only starts the ramp and returns; collapsingDisplays_ tells when it has ended.
        collapseAndDisable(display);
        if (revertOwnHDR && switchedHDR && !display->isBuiltin.get() && isHDREnabled(*display)) {
            const double since = loop_.uptime();
            const bool ok = co_await applyHDRPreference(false, display, std::nullopt);
            reportAction(vy::ActionName::hdr, ok, since);
        }
        co_return true;
    }

    if (brightness_) brightness_->cancelAnimation(id);
    maxAnimator(id)->cancel();
    // Switching on may interrupt a collapse. The cancelled ramp makes no further call that would
    // clear this mark, and with the mark left syncOverlay() would go on skipping the display.
    collapsingDisplays_.erase(id);

    struct Switched {
        std::string uuid;
        std::uint64_t token;
    };
    std::optional<Switched> switched;
    platform::Motion::Token settling;
    // An external display may reach extended range only once it is in HDR, so HDR is switched
    // first and the headroom judged after the wait.
    if (!display->isBuiltin.get() && !hasHeadroom(id)) {
        const auto uuid = uniqueDisplayUUID(*display);
        if (!uuid || !supportsHDRMode(id)) co_return false;
        const auto token = nextToken_++;
        hdrRequestTokens_[id] = token;
        if (!setHDRMode(true, *display, *uuid, token)) co_return false;
        switched = Switched{*uuid, token};
        // The maximum grows, or HDR goes back, once the monitor has settled: no rest before.
        settling = platform::Motion::Token::start();
        co_await platform::sleepFor(kHDRSettleWait);
    }

    // Read after the wait, since the potential from before the HDR switch no longer counts.
    const auto s = screen(id);
    const auto maximum = s ? boostMaximum(s->potential) : std::nullopt;
    if (!maximum) {
        // Takes back the switch made above. If another HDR request came during the wait, the token
        // no longer matches and setHDRMode() leaves that request's result alone.
        if (switched) setHDRMode(false, *display, switched->uuid, switched->token);
        boostLog().notice("display ", id, ": no headroom, Extra Brightness stays off");
        co_return false;
    }
    // Stored only once a maximum is known, so a failed attempt leaves no flag for reapplyAll() to
    // act on.
    defaults_.setBool(enabledKey(*display), true);
    if (switched) defaults_.setBool(switchedKey(*display), true);
    animateMaxBrightness(*maximum, display);
    syncOverlay(*display);
    boostLog().notice("display ", id, ": Extra Brightness on, up to ", *maximum);
    co_return true;
}

void BrightnessBoostService::animateMaxBrightness(double target,
                                                  const std::shared_ptr<DisplayInfo>& display) {
    auto animator = maxAnimator(display->displayID);
    animator->cancel();
    // Close enough to need no ramp; the exact target is still set, so later comparisons with it
    // hold.
    if (std::abs(target - display->maxBrightness.get()) <= 0.001) {
        display->maxBrightness.set(target);
        return;
    }
    // The display is held weakly, so a ramp does not keep a removed one alive. The finished flag
    // can be ignored because the last value is the target itself.
    animator->animate(display->maxBrightness.get(), target, kGrowSteps, kGrowDuration,
                      [weak = std::weak_ptr<DisplayInfo>(display)](double value, bool) {
                          if (auto d = weak.lock()) d->maxBrightness.set(value);
                      });
}

void BrightnessBoostService::settleMaximumBrightness(double value, DisplayInfo& display) {
    // A ramp left running would overwrite the value at its next step.
    maxAnimator(display.displayID)->cancel();
    display.maxBrightness.set(value);
}

// Lowers brightness and maximum together by one factor k that runs from 1 to 0, so both arrive at
// the same step, and then hands over to finishDisable().
void BrightnessBoostService::collapseAndDisable(const std::shared_ptr<DisplayInfo>& display) {
    const DisplayID id = display->displayID;
    const double b0 = display->brightness.get();
    const double m0 = display->maxBrightness.get();
    // Both already stand at 100, so there is nothing to ramp and only the overlay is left to
    // remove.
    if (std::abs(b0 - 100) <= 0.001 && std::abs(m0 - 100) <= 0.001) {
        finishDisable(display);
        return;
    }
    // While marked, the display is skipped by syncOverlay(); otherwise the poll would apply a
    // boost of its own between the steps.
    collapsingDisplays_.insert(id);
    auto animator = maxAnimator(id);
    animator->cancel();
    // A brightness of 100 or below is kept; only the part above 100 is given up.
    const double m = std::min(b0, 100.0);
    // From brightness 160 of 200, k = 0.5 shows 130 of 150 and k = 0 shows 100 of 100. The
    // animator is captured weakly because it owns this handler, and a strong reference would keep
    // it alive in a cycle.
    animator->animate(
        1.0, 0.0, kCollapseSteps, kCollapseDuration,
        [weakSelf = weak_from_this(), weakDisplay = std::weak_ptr<DisplayInfo>(display),
         weakAnimator = std::weak_ptr<BrightnessAnimator>(animator), id, b0, m0,
         m](double k, bool finished) {
            auto self = weakSelf.lock();
            if (!self) return;
            auto d = weakDisplay.lock();
            // The display went away during the ramp: the mark is cleared here because the final
            // step will not come.
            if (!d) {
                self->collapsingDisplays_.erase(id);
                if (auto a = weakAnimator.lock()) a->cancel();
                return;
            }
            const double b = m + (b0 - m) * k;
            d->brightness.set(b);
            d->maxBrightness.set(100 + (m0 - 100) * k);
            // Uses the original maximum m0 so that the light fades. At 130, m0 = 200 gives t =
            // 0.3, whereas the shown maximum of 150 would keep t at the initial 0.6 until the end.
            self->applyBoost(*d, b, m0);
            if (finished) {
                // applyHDRPreference() waits for this mark to go before it switches HDR off.
                self->collapsingDisplays_.erase(id);
                self->finishDisable(d);
            }
        });
}

void BrightnessBoostService::finishDisable(const std::shared_ptr<DisplayInfo>& display) {
    const DisplayID id = display->displayID;
    // The overlay's window goes 2 s from now: no rest before. A display without one has none to
    // take down.
    platform::Motion::Token removing;
    if (overlays_ && overlays_->hasOverlay(id)) removing = platform::Motion::Token::start();
    // The coroutine takes its data as parameters, which are kept in its frame. Captures would live
    // in the temporary lambda and dangle after the first wait.
    auto task = [](std::weak_ptr<BrightnessBoostService> weak, DisplayID id, std::string key,
                   platform::Motion::Token) -> Task<void> {
        co_await platform::sleepFor(kOverlayRemoveDelay);
        auto self = weak.lock();
        // Checked after the wait: if Extra Brightness was switched on again meanwhile, the overlay
        // is in use and stays.
        if (!self || self->defaults_.boolForKey(key)) co_return;
        if (self->overlays_) self->overlays_->removeOverlay(id);
    }(weak_from_this(), id, enabledKey(*display), std::move(removing));
    tasks_.start(loop_, std::move(task));
}

// Applies the boost again for the values the display has now. The poll repeats this because the
// current headroom can change while the brightness stays the same.
void BrightnessBoostService::syncOverlay(DisplayInfo& display) {
    const double m = display.maxBrightness.get();
    if (m <= 100 || collapsingDisplays_.count(display.displayID)) return;
    applyBoost(display, display.brightness.get(), m);
    if (display.maxBrightness.get() > 100) startHeadroomPollIfNeeded();
}

void BrightnessBoostService::startHeadroomPollIfNeeded() {
    // The poll clears this handle as it ends, so no second one starts beside a running one.
    if (headroomPollTask_.valid()) return;
    headroomPollTask_ = tasks_.start(loop_, headroomPoll());
}

Task<void> BrightnessBoostService::headroomPoll() {
    // Resumptions only happen while the service lives: its task set frees the chain first.
    for (;;) {
        const double now = loop_.clock().monotonic();
        co_await platform::sleepFor(fastPollUntil_ && now < *fastPollUntil_ ? kFastPoll
                                                                            : kSlowPoll);
        bool any = false;
        // A copy: the walk awaits, and the list may change meanwhile.
        const DisplayList list = displays_.displays;
        for (const auto& d : list) {
            const auto& current = displays_.displays;
            // An await further down lets other code run, so a display that has left the list since
            // the copy is skipped.
            if (std::find(current.begin(), current.end(), d) == current.end()) continue;
            const bool flag = isEnabledFlag(*d);
            // A display whose flag is already cleared still counts while its maximum is above 100,
            // which keeps the poll going through a collapse.
            if (!(d->maxBrightness.get() > 100 || flag)) continue;
            any = true;
            syncOverlay(*d);
            // Only external displays are switched off for lost headroom.
            if (d->isBuiltin.get()) continue;
            const DisplayID id = d->displayID;
            if (flag && !hasHeadroom(id)) {
                const double at = loop_.clock().monotonic();
                // emplace() keeps an existing entry, so the map holds the time at which the loss
                // was first seen.
                auto [it, fresh] = headroomLossSince_.emplace(id, at);
                // The small tolerance keeps rounding in the subtraction from delaying the
                // switch-off by one more poll.
                if (!fresh && at - it->second >= kHeadroomLossLimit - 1e-9) {
                    // Erased before the await, after which the iterator might no longer be valid.
                    headroomLossSince_.erase(it);
                    boostLog().notice("display ", id,
                                      ": headroom lost, Extra Brightness switched off");
                    const double since = loop_.uptime();
                    const bool ok = co_await performSetEnabledAction(false, d, true);
                    reportAction(vy::ActionName::xdr, ok, since);
                }
            } else {
                // Headroom that returns, or a cleared flag, restarts the count: only an unbroken
                // loss switches the display off.
                headroomLossSince_.erase(id);
            }
        }
        if (!any) {
            headroomPollTask_ = {};
            co_return;
        }
    }
}

// Restores HDR routing and then the maximum of each flagged display, set directly without a ramp.
// A display that cannot have the boost at the moment keeps its flag for a later pass.
void BrightnessBoostService::reapplyAll() {
    syncHDRRouting();
    bool any = false;
    const DisplayList list = displays_.displays;
    for (const auto& d : list) {
        if (!isEnabledFlag(*d)) continue;
        // Set before the checks below: a flagged display without headroom still needs the poll,
        // which times the loss.
        any = true;
        if (!isEligible(*d)) continue;
        const auto s = screen(d->displayID);
        const auto maximum = s ? boostMaximum(s->potential) : std::nullopt;
        if (!maximum) continue;
        maxAnimator(d->displayID)->cancel();
        // Limits the log line to passes that really change the maximum.
        const bool back = d->maxBrightness.get() != *maximum;
        d->maxBrightness.set(*maximum);
        syncOverlay(*d);
        if (back)
            boostLog().notice("display ", d->displayID, ": Extra Brightness on, up to ", *maximum);
    }
    if (any) startHeadroomPollIfNeeded();
    if (overlays_) overlays_->renderAll();
}

void BrightnessBoostService::screenParametersChanged() {
    // Another monitor or mode may answer differently, so HDR support is asked for again.
    hdrSupportCache_.clear();
    // Each change restarts the wait, so a burst of them ends in one pass, 1 s after the last.
    reapplyAfterReconfigTask_.cancel();
    // With something to put back the displays are not as the app leaves them until the pass has
    // run: no rest before. Without, the pass changes nothing and keeps no wait.
    platform::Motion::Token reapplying;
    if (hasSomethingToReapply()) reapplying = platform::Motion::Token::start();
    auto task = [](std::weak_ptr<BrightnessBoostService> weak,
                   platform::Motion::Token) -> Task<void> {
        co_await platform::sleepFor(kReapplyDelay);
        if (auto self = weak.lock()) self->reapplyAll();
    }(weak_from_this(), std::move(reapplying));
    reapplyAfterReconfigTask_ = tasks_.start(loop_, std::move(task));
}

// Drops state held in memory but leaves the stored flags, so reapplyAll() can restore the display
// when it returns. Without its token, an HDR request still waiting is refused by setHDRMode().
void BrightnessBoostService::invalidate(DisplayID display) {
    if (auto it = maxAnimators_.find(display); it != maxAnimators_.end()) {
        it->second->cancel();
        maxAnimators_.erase(it);
    }
    headroomLossSince_.erase(display);
    hdrRequestTokens_.erase(display);
    hdrSupportCache_.erase(display);
    collapsingDisplays_.erase(display);
    gammaBoosted_.erase(display);
}

// ---- HDR ----

std::optional<platform::PanelDisplay> BrightnessBoostService::mpDisplay(DisplayID display) {
    if (!panel_) return std::nullopt;
    auto list = panel_->panelDisplays();
    if (!list) return std::nullopt;
    for (auto& entry : *list) {
        auto it = entry.values.find("displayNumber");
        if (it == entry.values.end()) continue;
        const auto number = it->second.integer();
        // The sign is checked before the cast, which would turn a negative number into a huge
        // unsigned one.
        if (number && *number >= 0 && static_cast<std::uint64_t>(*number) == display)
            return std::move(entry);
    }
    return std::nullopt;
}

namespace {

// A missing key gives nullopt, so a caller can tell an unknown value from false.
std::optional<bool> boolValue(const platform::PanelDisplay& d, const char* key) {
    auto it = d.values.find(key);
    if (it == d.values.end()) return std::nullopt;
    return it->second.boolean();
}

}  // namespace

bool BrightnessBoostService::supportsHDRMode(DisplayID display) {
    if (auto it = hdrSupportCache_.find(display); it != hdrSupportCache_.end()) return it->second;
    const auto mp = mpDisplay(display);
    // Not cached: a display absent from the list now may be there at the next call.
    if (!mp) return false;
    const bool has = boolValue(*mp, "hasHDRModes").value_or(false);
    hdrSupportCache_[display] = has;
    return has;
}

bool BrightnessBoostService::isEligibleForHDRToggle(const DisplayInfo& display) {
    if (demoMode_) return !display.isBuiltin.get();
    const DisplayID id = display.displayID;
    // Asks the window server for the present state instead of relying on the DisplayInfo fields.
    return windowServer_.isOnline(id) && !windowServer_.isBuiltin(id) && supportsHDRMode(id);
}

// Reads the preference, which can differ from what the display shows; shownHDR() answers the
// latter.
bool BrightnessBoostService::isHDREnabled(const DisplayInfo& display) {
    const auto mp = mpDisplay(display.displayID);
    return mp && boolValue(*mp, "prefersHDR").value_or(false);
}

std::optional<bool> BrightnessBoostService::hdrState(const DisplayInfo& display,
                                                     const std::string& expectedUUID) {
    // The caller's UUID pins the question to one monitor; if the display now has another, the
    // state is unknown, not false.
    if (!equalsIgnoringCase(display.displayUUID(), expectedUUID)) return std::nullopt;
    if (!isEligibleForHDRToggle(display)) return std::nullopt;
    if (!mpDisplay(display.displayID)) return std::nullopt;
    return shownHDR(display.displayID);
}

// Asks the display's current colour mode first and falls back on its headroom when that gives no
// answer.
std::optional<bool> BrightnessBoostService::shownHDR(DisplayID display) {
    if (colorModes_)
        if (const auto objects = colorModes_->displays())
            for (const auto& object : *objects) {
                if (!object || object->displayNumber() != display) continue;
                // Refreshed before the mode is read, so the answer is not one from before a
                // switch.
                if (object->respondsToUpdate()) object->update();
                if (const auto mode = object->currentMode())
                    if (const auto it = mode->find("hdrMode"); it != mode->end())
                        if (const auto* text = it->second.string()) return *text != "SDR";
                break;
            }
    // An external display reaches extended range in HDR only.
    if (const auto s = screen(display)) return s->potential > kHeadroomThreshold;
    return std::nullopt;
}

// Stricter than hdrState(), as a gate before a change: the UUID comes from the window server, and
// the preference must be readable.
std::optional<bool> BrightnessBoostService::mutationHDRState(const DisplayInfo& display,
                                                             const std::string& expectedUUID) {
    const auto uuid = uniqueDisplayUUID(display);
    if (!uuid || !equalsIgnoringCase(*uuid, expectedUUID)) return std::nullopt;
    if (!isEligibleForHDRToggle(display)) return std::nullopt;
    const auto mp = mpDisplay(display.displayID);
    if (!mp) return std::nullopt;
    return boolValue(*mp, "prefersHDR");
}

std::optional<std::string> BrightnessBoostService::uniqueDisplayUUID(const DisplayInfo& display) {
    const DisplayID id = display.displayID;
    if (!windowServer_.isOnline(id)) return std::nullopt;
    const auto uuid = windowServer_.uuid(id);
    if (!uuid) return std::nullopt;
    return uuid->toString();
}

// Makes the switch only if the display, the token and the UUID still hold, then reads the
// preference back to confirm it. Callers may have waited since they took the token, so these
// checks belong directly before the write.
bool BrightnessBoostService::setHDRMode(bool on, const DisplayInfo& display,
                                        const std::string& expectedUUID,
                                        std::uint64_t requestToken) {
    const DisplayID id = display.displayID;
    if (!isEligibleForHDRToggle(display)) return false;
    const auto mp = mpDisplay(id);
    if (!mp || !panel_) return false;
    auto token = hdrRequestTokens_.find(id);
    // Only the newest request for a display may switch it; a later one has replaced the token by
    // now.
    if (token == hdrRequestTokens_.end() || token->second != requestToken) return false;
    const auto uuid = uniqueDisplayUUID(display);
    // A display number may pass to another monitor during a wait, and the UUID shows whether it
    // did.
    if (!uuid || !equalsIgnoringCase(*uuid, expectedUUID)) return false;
    panel_->setPrefersHDR(mp->object, on);
    // The service takes a switch by reading the new preference at once; one that still reads
    // the old one refused it, and nothing was passed on.
    const auto after = mpDisplay(id);
    // An absent preference counts as refused too, because an empty optional equals neither true
    // nor false.
    if (!after || boolValue(*after, "prefersHDR") != on) {
        boostLog().notice("display ", id, ": HDR ", on ? "on" : "off",
                          " refused by the monitor-panel service");
        return false;
    }
    // Only after the switch is confirmed, so a refused request leaves the brightness route as it
    // was.
    if (brightness_) brightness_->setHDRSoftwareDimming(on, id);
    return true;
}

Task<bool> BrightnessBoostService::applyHDRPreference(bool on, std::shared_ptr<DisplayInfo> display,
                                                      std::optional<std::string> expectedUUID) {
    // Without a UUID from the caller the present one is taken, and the request stays tied to it
    // through the waits below.
    const auto identity = expectedUUID ? expectedUUID : uniqueDisplayUUID(*display);
    if (!identity) co_return false;
    // Tests only that a state could be read: an optional that holds false passes as well.
    if (!mutationHDRState(*display, *identity)) co_return false;
    const DisplayID id = display->displayID;
    const auto token = nextToken_++;
    // Taken before any wait, so this request overrides earlier ones and can itself be overridden.
    hdrRequestTokens_[id] = token;
    if (on) co_return setHDRMode(true, *display, *identity, token);
    // HDR goes off after the collapse and a pause: no rest before.
    const auto switchingOff = platform::Motion::Token::start();
    if (isEnabledFlag(*display)) {
        const double since = loop_.uptime();
        const bool ok = co_await performSetEnabledAction(false, display, false);
        reportAction(vy::ActionName::xdr, ok, since);
    }
    // Waits for the collapse, at most 40 times 0.05 s = 2 s, well beyond the ramp's 0.35 s. After
    // that HDR is switched off even if the mark is still there.
    for (int i = 0; i < 40 && collapsingDisplays_.count(id); ++i) co_await platform::sleepFor(0.05);
    co_await platform::sleepFor(0.2);
    co_return setHDRMode(false, *display, *identity, token);
}

Task<bool> BrightnessBoostService::setHDREnabled(bool on, std::shared_ptr<DisplayInfo> display,
                                                 std::optional<std::string> expectedUUID) {
    const double since = loop_.uptime();
    const bool result = co_await applyHDRPreference(on, display, std::move(expectedUUID));
    reportAction(vy::ActionName::hdr, result, since);
    co_return result;
}

bool BrightnessBoostService::hdrRoutingWanted(const DisplayInfo& display) {
    return isEligibleForHDRToggle(display) && isHDREnabled(display);
}

// Passes on the unwanted state too, so software dimming also ends on a display that has left HDR.
void BrightnessBoostService::syncHDRRouting() {
    if (!brightness_) return;
    const DisplayList list = displays_.displays;
    for (const auto& d : list) {
        if (d->isBuiltin.get()) continue;
        brightness_->setHDRSoftwareDimming(hdrRoutingWanted(*d), d->displayID);
    }
}

}  // namespace lumaren
