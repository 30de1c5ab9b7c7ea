// Putting a preset back: connections, then each entry, then the virtual displays' rates.
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::Task;
using Step = PresetApplyOutcome::Step;

namespace {

// The window server takes origins as signed 32-bit values; a coordinate beyond them (or not a
// number) would wrap into a different place, so the move is skipped instead.
std::optional<std::int64_t> roundedOrigin(double value) {
    // Rounding comes before the range test, so the test judges the value that is returned:
    // 2147483647.4 becomes 2147483647 and passes, while 2147483647.5 becomes 2147483648 and gives
    // none.
    const double rounded = std::round(value);  // halves away from zero
    // NaN compares false with both limits, so it needs the isfinite test to be turned away before
    // the cast.
    if (!std::isfinite(rounded) ||
        rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

// The preset is taken by value because this coroutine suspends many times and the stored preset
// may be edited or deleted meanwhile. Steps that run are counted in taken or listed in failures.
// Once the connections are made, a failed step does not keep the later settings and displays from
// being tried.
Task<PresetApplyOutcome> PresetService::applyPreset(DisplayPreset preset) {
    assert(loop_.isCurrent());
    PresetApplyOutcome outcome;
    // A call that arrives during a run gets an untouched outcome back. The flag is set below
    // before the first co_await, so no second call on the loop can slip in between the test and
    // the set.
    if (isApplying.get()) co_return outcome;
    outcome.started = true;
    const double since = uptime();
    isApplying = true;
    applyingPresetID = preset.id;

    auto list = co_await applyConnection(preset, outcome);
    if (!list) {
        // A virtual display that could not be switched on or off ends the run here. Some
        // connections may already have changed, so the old mark goes too, and no entry is applied.
        activePresetID = std::nullopt;
    } else {
        outcome.connected = true;
        for (const auto& entry : preset.displays) {
            // An entry whose display is not online now is passed over without counting as a
            // failure.
            auto display = liveDisplay(*list, entry);
            if (!display) continue;
            if (entry.width && entry.height) co_await applyResolution(entry, display, outcome);
            // The answer has three forms: none when there was nothing to do, true for a step
            // taken, false for one that failed. Only the last two are recorded.
            auto coloring = applyColor(entry.color, display);
            if (const auto colored = co_await std::move(coloring)) {
                if (*colored)
                    ++outcome.taken;
                else
                    outcome.failures.push_back({Step::colorChange, entry.displayUUID});
            }
            // The live state is read first, so a display already in the wanted HDR state is
            // neither switched nor counted.
            if (entry.hdr && n_.hdr && n_.hdr->isHDREnabled(*display) != *entry.hdr) {
                const double hdrSince = uptime();
                const bool ok = co_await n_.hdr->applyHDRPreference(*entry.hdr, display);
                report(vy::ActionName::hdr, ok, hdrSince);
                if (ok)
                    ++outcome.taken;
                else
                    outcome.failures.push_back({Step::hdrSwitch, entry.displayUUID});
            }
            // Presets hold brightness as a fraction and the service takes a 0 to 100 scale, so
            // 0.75 is sent as 75. The call does not wait for the ramp, so the step counts as taken
            // once it has started.
            if (entry.brightness && n_.brightness) {
                n_.brightness->setBrightnessSmooth(*entry.brightness * 100.0, display,
                                                   kBrightnessRamp);
                ++outcome.taken;
            }
            // The move needs both coordinates, and comes after the resolution step so that the
            // origin is set once the size has been dealt with.
            if (entry.arrangementX && entry.arrangementY && n_.arrangement) {
                const auto x = roundedOrigin(*entry.arrangementX);
                const auto y = roundedOrigin(*entry.arrangementY);
                if (x && y) {
                    if (co_await n_.arrangement->setPosition(*x, *y, display->displayID))
                        ++outcome.taken;
                    else
                        outcome.failures.push_back({Step::arrangement, entry.displayUUID});
                } else {
                    // A place no screen space has is a step this preset could not take.
                    log_.notice("display ", display->displayID, ": origin (", *entry.arrangementX,
                                ", ", *entry.arrangementY, ") is out of range; not moved");
                    outcome.failures.push_back({Step::arrangement, entry.displayUUID});
                }
            }
            if (entry.imageAdjustment && n_.gamma) {
                n_.gamma->set(*entry.imageAdjustment, *display, kGammaFade);
                ++outcome.taken;
            }
        }
        // Rates come after the entries' own mode switches and use the same list the entries were
        // matched against. The mark set next does not look at outcome.failures, so a preset with
        // failed steps still becomes the active one.
        co_await applyVirtualRefreshRates(preset, *list);
        // A preset deleted while it was applied is not marked: the mark would name nothing.
        if (find(preset.id))
            activePresetID = preset.id;
        else
            log_.info("Preset ", preset.id, " was deleted while it was applied");
    }

    // The failed connection path gets here as well; a flag left set would turn away later calls at
    // the top.
    isApplying = false;
    applyingPresetID = std::nullopt;
    // The success reported is only whether the connections were made; failed steps do not change
    // it.
    report(vy::ActionName::applyPreset, outcome.connected, since);
    co_return outcome;
}

// The caller must have checked width and height, which are dereferenced here without a test. The
// references stay valid across suspensions because applyPreset awaits this call while its own
// frame holds the preset and the outcome.
Task<void> PresetService::applyResolution(const DisplayPresetEntry& entry,
                                          std::shared_ptr<DisplayInfo> display,
                                          PresetApplyOutcome& outcome) {
    const auto id = display->displayID;
    const auto modes = display->availableModes.get();
    // Filled one for one in the order of modes, so the index in the route can be used on modes
    // further down.
    std::vector<PresetModeShape> shapes;
    shapes.reserve(modes.size());
    for (const auto& m : modes) shapes.push_back({m.width, m.height, m.isHiDPI});
    const auto stops = n_.mirror ? n_.mirror->beyondCapStops(*display)
                                 : std::vector<std::pair<std::int64_t, std::int64_t>>{};
    const auto route = entry.resolutionRoute(shapes, stops);
    // No route means this entry asks for nothing here, so it counts as neither taken nor failed.
    if (!route) co_return;
    log_.info("display ", id, ": ", *entry.width, "x", *entry.height, " hiDPI ",
              entry.isHiDPI.value_or(false) ? "true" : "false", ", route ", route->text());

    // A size the display has no mode for (and no mirrored HiDPI size) cannot be put back: the
    // step failed, it was not merely skipped.
    if (route->kind == PresetResolutionRoute::Kind::unavailable) {
        outcome.failures.push_back({Step::modeSwitch, entry.displayUUID});
        co_return;
    }
    if (route->kind == PresetResolutionRoute::Kind::mirror) {
        const double since = uptime();
        // Starts as false so that a missing mirror service is recorded as a failed mirrorApply
        // step.
        bool ok = false;
        if (n_.mirror)
            ok = co_await n_.mirror->performApplyAction(display, *entry.width, *entry.height);
        report(vy::ActionName::mirrorHiDPI, ok, since);
        if (ok)
            ++outcome.taken;
        else
            outcome.failures.push_back({Step::mirrorApply, entry.displayUUID});
        co_return;
    }

    // The entry now wants one of the display's own modes, so the remembered mirrored size is
    // dropped, even if the display turns out to be in the right mode already.
    if (n_.mirror) n_.mirror->forgetSaved(*display);
    DisplayMode target = modes[route->index];
    // The route was chosen from shapes that carry no refresh rate, so the rate is settled here:
    // first the virtual display's configured rate, then the entry's saved one, then the rate of
    // the current mode.
    std::optional<double> wanted;
    if (n_.virtualDisplays) wanted = n_.virtualDisplays->configuredRefreshRate(id);
    if (!wanted) wanted = entry.refreshRate;
    if (!wanted)
        if (const auto& current = display->currentDisplayMode.get()) wanted = current->refreshRate;
    // The first mode of the same shape within half a hertz wins. With 60 wanted, a 59.94 mode is
    // 0.06 away and matches, a 50 mode does not. Without a match the route's own mode stands.
    if (wanted)
        for (const auto& m : modes)
            if (m.width == target.width && m.height == target.height &&
                m.isHiDPI == target.isHiDPI && std::abs(m.refreshRate - *wanted) < 0.5) {
                target = m;
                break;
            }
    std::optional<DisplayMode> current;
    if (wanted)
        current = n_.displayList ? n_.displayList->currentMode(id) : std::nullopt;
    else
        current = display->currentDisplayMode.get();
    // An unknown current mode counts as needing the switch. Otherwise the shape must differ, or
    // the rate by at least 0.5: 59.94 to 60 is left alone, 120 to 60 is switched.
    const bool needed = !current || current->width != target.width ||
                        current->height != target.height || current->isHiDPI != target.isHiDPI ||
                        (wanted && std::abs(current->refreshRate - target.refreshRate) >= 0.5);
    if (!needed) co_return;

    // A mirrored display must leave its mirror before its own mode is set; if that fails, no
    // switch is tried. The restore counts as a step of its own, so one entry can add two to taken
    // here.
    if (n_.mirror && n_.mirror->isMirrored(id)) {
        if (!co_await n_.mirror->restore(id)) {
            outcome.failures.push_back({Step::mirrorRestore, entry.displayUUID});
            co_return;
        }
        ++outcome.taken;
    }
    const double since = uptime();
    bool ok = false;
    if (n_.resolution) ok = co_await n_.resolution->setDisplayMode(target, id);
    report(vy::ActionName::resolution, ok, since);
    if (ok) {
        // Updated only on success, so a failed switch leaves the last known mode in place.
        display->currentDisplayMode = target;
        ++outcome.taken;
    } else {
        outcome.failures.push_back({Step::modeSwitch, entry.displayUUID});
    }
}

// None covers no saved colour, a missing service, a colour already in place and one that can no
// longer be found; applyPreset then records nothing.
Task<std::optional<bool>> PresetService::applyColor(std::optional<PresetColor> color,
                                                    std::shared_ptr<DisplayInfo> display) {
    if (!color) co_return std::nullopt;
    const auto id = display->displayID;
    if (const auto* profile = color->asProfile()) {
        if (!n_.colorProfiles) co_return std::nullopt;
        const auto current = n_.colorProfiles->currentProfilePath(id);
        if (current && *current == profile->path) co_return std::nullopt;
        const auto loaded = n_.colorProfiles->loadProfile(profile->path);
        if (!loaded) {
            log_.info("display ", id, ": color profile display is gone");
            co_return std::nullopt;
        }
        const double since = uptime();
        // The closure gets copies of the service pointer, the profile and the id instead of this
        // or references into the frame, because it runs off the main loop.
        auto* profiles = n_.colorProfiles;
        // Bound to a name: g++ 12 frees a lambda holding a string twice inside a co_await.
        auto applying = platform::CGHelpers::runWithTimeout(
            kProfileTimeout, false,
            [profiles, given = *loaded, id] { return profiles->applyProfile(given, id); });
        const bool ok = co_await applying;
        report(vy::ActionName::iccProfile, ok, since);
        co_return ok;
    }
    const auto* saved = color->asReferencePreset();
    if (!saved || !n_.referencePresets) co_return std::nullopt;
    // The saved index and name are resolved against the list the display offers now, and only the
    // resolved index is used from here on.
    const auto index = PresetColor::referencePresetIndex(saved->index, saved->name,
                                                         n_.referencePresets->presets(id));
    if (!index) {
        log_.info("display ", id, ": reference preset ", saved->index, " ", saved->name,
                  " is gone");
        co_return std::nullopt;
    }
    if (const auto active = n_.referencePresets->activePresetIndex(id); active && *active == *index)
        co_return std::nullopt;
    const double since = uptime();
    const bool ok = n_.referencePresets->setActivePreset(*index, id);
    report(vy::ActionName::referencePreset, ok, since);
    co_return ok;
}

Task<void> PresetService::applyVirtualRefreshRates(const DisplayPreset& preset,
                                                   const DisplayList& displays) {
    if (!n_.virtualDisplays) co_return;
    for (const auto& display : displays) {
        if (!display->isOnline.get() || !n_.virtualDisplays->isVirtualDisplay(display->displayID))
            continue;
        const auto uuid = canonicalDisplayUUID(presetUUID(*display));
        for (const auto& entry : preset.displays) {
            if (canonicalDisplayUUID(entry.displayUUID) != uuid) continue;
            // An entry with no saved width that does not ask for a connected display, such as one
            // holding only brightness, leaves the rate alone.
            if (!entry.width && entry.connected != true) continue;
            co_await n_.virtualDisplays->applyConfiguredRefreshRate(display->displayID);
            // This change does not go through applyResolution, so the cached mode is read again
            // here.
            display->currentDisplayMode =
                n_.displayList ? n_.displayList->currentMode(display->displayID) : std::nullopt;
            break;
        }
    }
}

// Returns the display list as it stands after the connections, or none when a virtual display
// could not be switched. Steps done before such a failure stay done and stay counted.
Task<std::optional<DisplayList>> PresetService::applyConnection(const DisplayPreset& preset,
                                                                PresetApplyOutcome& outcome) {
    std::vector<PresetVirtualDisplayCalls::Config> configs;
    std::set<std::string> active;
    if (n_.virtualDisplays) {
        configs = n_.virtualDisplays->configs();
        active = n_.virtualDisplays->activeConfigIDs();
    }
    // Two configurations whose ids share their first eight bytes share a display identity:
    // the first stored one stands for it.
    std::map<std::string, std::string> configByUUID;
    for (const auto& config : configs)
        configByUUID.emplace(canonicalDisplayUUID(config.displayUUID), config.id);
    // Two kinds of display are held off: physical ones with a disconnection record, and configured
    // virtual ones that do not exist now.
    std::set<std::string> heldOff;
    if (n_.connections)
        for (auto& uuid : n_.connections->disconnectedUUIDs()) heldOff.insert(std::move(uuid));
    for (const auto& config : configs)
        if (!active.count(config.id)) heldOff.insert(config.displayUUID);

    // This snapshot also serves the disconnect loop below, which needs the display objects and not
    // just their UUIDs.
    const auto before = displayList();
    std::set<std::string> online;
    for (const auto& display : before)
        if (display->isOnline.get()) online.insert(presetUUID(*display));

    const auto plan = preset.connectionPlan(online, heldOff);
    // Connecting comes first, so a preset that swaps one display for another asks for the new one
    // before the old one goes.
    for (const auto& uuid : plan.toConnect) {
        // A hit means virtualDisplays is set, because the map is filled only from its
        // configurations.
        if (auto it = configByUUID.find(uuid); it != configByUUID.end()) {
            if (!co_await n_.virtualDisplays->setActive(true, it->second)) co_return std::nullopt;
            ++outcome.taken;
        } else if (n_.connections) {
            co_await n_.connections->reconnect(uuid);
            ++outcome.taken;
        }
    }
    for (const auto& uuid : plan.toDisconnect) {
        if (auto it = configByUUID.find(uuid); it != configByUUID.end()) {
            if (!co_await n_.virtualDisplays->setActive(false, it->second)) co_return std::nullopt;
            ++outcome.taken;
            continue;
        }
        // A physical display is looked up by its own UUID; one that was not in the list beforehand
        // is passed over.
        for (const auto& display : before)
            if (display->displayUUID() == uuid) {
                if (n_.connections) {
                    co_await n_.connections->disconnect(display);
                    ++outcome.taken;
                }
                break;
            }
    }

    // The list is rebuilt so that applyPreset matches its entries against the displays present
    // after the changes.
    if (n_.displayList) n_.displayList->refreshDisplays();
    auto fresh = displayList();
    const std::set<std::string> connecting(plan.toConnect.begin(), plan.toConnect.end());
    for (const auto& display : fresh)
        if (connecting.count(display->displayUUID()) ||
            (n_.virtualDisplays && n_.virtualDisplays->isVirtualDisplay(display->displayID)))
            co_await display->loadDetails();
    co_return fresh;
}

}  // namespace lumaren
