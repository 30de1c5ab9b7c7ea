/*
 * Lists the colour modes an external display can take at its present timing, switches between
 * them, and stores and restores the user's choice per display UUID. modeContext() reads the
 * platform afresh and pairs each usable platform object with its parsed values; the select,
 * automatic and restore paths pick a pair from it and hand it to applyMode(), which sets it and
 * polls until a read-back confirms it. applyingUUIDs_ keeps these paths from switching the same
 * display at once: a UUID goes in before the wait and comes out after it. The launch, wake and
 * connection triggers lead into the same restore.
 */
#include "LumarenApp/color/DisplayColorModeService.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

using platform::ColorModeObject;
using platform::DisplayID;
using platform::PropertyValue;
using platform::Task;
using Snapshot = std::optional<DisplayColorModeSnapshot>;

namespace {

const platform::Log& displayColorModeServiceLog() {
    static const platform::Log l("display");
    return l;
}

// Rates closer than this count as equal, which absorbs rounding but keeps neighbouring rates
// apart: 59.94 and 60 differ by 0.06 and do not match.
constexpr double kRefreshTolerance = 0.02;

// The pointer leads into the object's own storage, so it must not be kept beyond the object or a
// change to it.
const PropertyValue* readValue(const ColorModeObject& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::optional<std::int64_t> readWhole(const ColorModeObject& object, const char* key) {
    const auto* v = readValue(object, key);
    if (!v) return std::nullopt;
    if (auto i = v->integer()) return i;
    // A real counts when it has no fraction, so 1920.0 is read as 1920 and 59.94 is refused. The
    // bound stays under 2^53, up to which a double holds every whole number exactly, and keeps the
    // cast in range.
    if (auto r = v->real(); r && std::isfinite(*r) && std::trunc(*r) == *r && std::abs(*r) < 9.0e15)
        return static_cast<std::int64_t>(*r);
    return std::nullopt;
}

std::optional<bool> readBoolean(const ColorModeObject& object, const char* key) {
    const auto* v = readValue(object, key);
    if (!v) return std::nullopt;
    if (auto b = v->boolean()) return b;
    // Accepts a flag given as a number, with anything but zero as true.
    if (auto n = v->number()) return *n != 0;
    return std::nullopt;
}

// Numbers are turned into text too, so a mode whose name arrives as a number is still usable; only
// a missing value or another kind gives none.
std::optional<std::string> readString(const ColorModeObject& object, const char* key) {
    const auto* v = readValue(object, key);
    if (!v) return std::nullopt;
    if (const auto* s = v->string()) return *s;
    if (auto i = v->integer()) return std::to_string(*i);
    if (auto r = v->real()) {
        // A number's own text: no trailing zeros.
        nlohmann::json j = *r;
        return j.dump();
    }
    return std::nullopt;
}

bool fitsInt(std::int64_t v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// The target's values, the way a read-back or a stored choice is matched against it.
bool sameValues(const DisplayColorMode& m, int width, int height, int bitDepth, double refresh,
                const std::string& colorMode, const std::string& hdrMode) {
    // The id and isVRR are left out, because a stored choice has neither. Callers that have an id
    // compare it separately.
    return m.width == width && m.height == height && m.bitDepth == bitDepth &&
           std::abs(m.refreshRate - refresh) < kRefreshTolerance &&
           colortext::equalsIgnoringCase(m.colorMode, colorMode) &&
           colortext::equalsIgnoringCase(m.hdrMode, hdrMode);
}

bool sameValues(const DisplayColorMode& m, const DisplayColorMode& target) {
    return sameValues(m, target.width, target.height, target.bitDepth, target.refreshRate,
                      target.colorMode, target.hdrMode);
}

}  // namespace

DisplayColorModeService::DisplayColorModeService(Dependencies dependencies)
    : deps_(std::move(dependencies)) {}

// ---- Reading the platform ----

std::optional<DisplayColorMode> DisplayColorModeService::makeMode(const ColorModeObject& object) {
    // Builds a mode only when every field but isVRR is present and readable; a partly read mode
    // could match or sort wrongly. A missing isVRR counts as false.
    const auto id = readWhole(object, "internalRepresentation");
    const auto width = readWhole(object, "width");
    const auto height = readWhole(object, "height");
    const auto* refreshValue = readValue(object, "refreshRate");
    const auto refresh = refreshValue ? refreshValue->number() : std::nullopt;
    const auto bitDepth = readWhole(object, "bitDepth");
    const auto colorMode = readString(object, "colorMode");
    const auto hdrMode = readString(object, "hdrMode");
    if (!id || !width || !height || !refresh || !bitDepth || !colorMode || !hdrMode)
        return std::nullopt;
    // Checked before the narrowing casts below, which would otherwise silently turn an oversized
    // value into a different one.
    if (!fitsInt(*width) || !fitsInt(*height) || !fitsInt(*bitDepth)) return std::nullopt;
    // A negative id wraps to a large unsigned value; distinct ids stay distinct, which is all the
    // comparisons need.
    return DisplayColorMode{static_cast<std::uint64_t>(*id),
                            static_cast<int>(*width),
                            static_cast<int>(*height),
                            *refresh,
                            static_cast<int>(*bitDepth),
                            *colorMode,
                            *hdrMode,
                            readBoolean(object, "isVRR").value_or(false)};
}

std::optional<DisplayColorModeService::DisplayEntry> DisplayColorModeService::displayEntry(
    DisplayID display) {
    if (!deps_.colorModes) return std::nullopt;
    auto all = deps_.colorModes->displays();
    if (!all) return std::nullopt;
    // Null entries are skipped, and a display that does not say whether it is external counts as
    // not external, so modeContext() refuses it.
    for (const auto& object : *all)
        if (object && object->displayNumber() == display)
            return DisplayEntry{object, object->external().value_or(false)};
    return std::nullopt;
}

std::optional<DisplayColorModeService::ModeContext> DisplayColorModeService::modeContext(
    DisplayID display) {
    auto entry = displayEntry(display);
    // Built-in panels are never served.
    if (!entry || !entry->isExternal) return std::nullopt;
    auto& object = *entry->display;
    if (!object.respondsToUpdate() || !object.respondsToSetCurrentMode()) return std::nullopt;
    // Called before the modes are read. applyMode() builds a new context for each read-back and
    // relies on this to see a switch that has just landed.
    object.update();
    const auto currentObject = object.currentMode();
    if (!currentObject) return std::nullopt;
    auto current = makeMode(*currentObject);
    if (!current) return std::nullopt;
    const auto available = object.availableModes();
    if (!available) return std::nullopt;

    ModeContext context{entry->display, *current, {}};
    for (const auto& candidate : *available) {
        auto mode = makeMode(candidate);
        // Keeps the candidates that share the current size, refresh rate, HDR mode and VRR state,
        // so that a choice can change just encoding, range and depth. At 3840x2160 and 60 Hz, a
        // 10-bit RGB mode at 30 Hz is dropped while an 8-bit one at 60 Hz stays. Unparsable
        // candidates are skipped without failing the rest.
        if (!mode || mode->width != current->width || mode->height != current->height ||
            std::abs(mode->refreshRate - current->refreshRate) >= kRefreshTolerance ||
            !colortext::equalsIgnoringCase(mode->hdrMode, current->hdrMode) ||
            mode->isVRR != current->isVRR)
            continue;
        context.compatibleModes.emplace_back(candidate, std::move(*mode));
    }
    // Stable, so modes that menuOrder() ranks equal keep the platform's order and the menu does
    // not shuffle between reads.
    std::stable_sort(context.compatibleModes.begin(), context.compatibleModes.end(),
                     [](const ModePair& a, const ModePair& b) {
                         return DisplayColorMode::menuOrder(a.second, b.second);
                     });
    return context;
}

DisplayColorModeSnapshot DisplayColorModeService::snapshotOf(const ModeContext& context) {
    DisplayColorModeSnapshot out{context.current, {}};
    for (const auto& pair : context.compatibleModes) out.compatibleModes.push_back(pair.second);
    return out;
}

// Compares the UUID as well as the online state: a display number can come to stand for another
// monitor, which must not be given this one's mode.
bool DisplayColorModeService::isCurrentDisplay(const DisplayInfo& display) {
    if (!deps_.windowServer.isOnline(display.displayID)) return false;
    const auto uuid = deps_.windowServer.uuid(display.displayID);
    return uuid && uuid->toString() == display.displayUUID();
}

std::optional<DisplayTiming> DisplayColorModeService::currentTiming(DisplayID display) {
    // None when the window server has no current mode; a choice saved then carries no timing and
    // later matches at any timing.
    const auto mode = deps_.windowServer.currentMode(display);
    if (!mode) return std::nullopt;
    return DisplayTiming{static_cast<int>(mode->width), static_cast<int>(mode->height),
                         static_cast<int>(mode->pixelWidth), static_cast<int>(mode->pixelHeight),
                         mode->refreshRate};
}

// ---- Public reads ----

std::optional<DisplayColorModeSnapshot> DisplayColorModeService::snapshot(
    const DisplayInfo& display) {
    if (display.isBuiltin.get()) return std::nullopt;
    auto context = modeContext(display.displayID);
    if (!context) return std::nullopt;
    return snapshotOf(*context);
}

std::optional<SavedColorMode> DisplayColorModeService::preferredMode(
    const std::string& displayUUID) const {
    // A missing entry and one that does not decode both give none, so an unreadable preference
    // acts as if nothing had been chosen.
    const auto data = deps_.defaults.dataForKey(kPreferenceKeyPrefix + displayUUID);
    if (!data) return std::nullopt;
    return SavedColorMode::decode(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

// ---- Switching ----

Task<Snapshot> DisplayColorModeService::applyMode(ModePair target, ModeContext context,
                                                  DisplayID display) {
    // Already in the target mode: success without touching the display, so a caller can still
    // store the choice.
    if (target.second.id == context.current.id) co_return snapshotOf(context);
    if (!context.display->respondsToSetCurrentMode()) co_return std::nullopt;
    // The display shows the mode a moment later: the app is not at rest until the read-back has
    // found it or given up. Callers store or announce the outcome in that same turn.
    const auto switching = platform::Motion::Token::start();
    context.display->setCurrentMode(target.first);
    // The first read-back is immediate and up to kVerifyRetries more follow, each after
    // kVerifyInterval. A context that can't be read during the switch is just a missed try, not a
    // failure.
    for (int readBack = 0; readBack <= kVerifyRetries; ++readBack) {
        if (readBack > 0) co_await platform::sleepFor(kVerifyInterval);
        auto now = modeContext(display);
        // The id alone is not enough, since ids are not stable; the values must agree as well.
        if (now && now->current.id == target.second.id && sameValues(now->current, target.second))
            co_return snapshotOf(*now);
    }
    co_return std::nullopt;
}

Task<Snapshot> DisplayColorModeService::selectMode(DisplayColorMode mode,
                                                   std::shared_ptr<DisplayInfo> display) {
    // Taken before the work starts, so the usage event can cover the whole selection, including
    // the read-backs. Refused and failed selections are reported too, as unsuccessful.
    const double since = deps_.loop.clock().uptime();
    auto select = selectCompatibleMode(std::move(mode), display);
    auto result = co_await std::move(select);
    if (deps_.usage) deps_.usage->action(kUsageAction, result.has_value(), since);
    co_return result;
}

Task<Snapshot> DisplayColorModeService::selectCompatibleMode(DisplayColorMode mode,
                                                             std::shared_ptr<DisplayInfo> display) {
    if (!display) co_return std::nullopt;
    const auto uuid = display->displayUUID();
    // There is no suspension between this check and the insertion below, so a second request
    // cannot slip in between. A request made while another is running for the same display is
    // refused, not queued.
    if (!isCurrentDisplay(*display) || applyingUUIDs_.contains(uuid)) co_return std::nullopt;
    applyingUUIDs_.insert(uuid);

    Snapshot result;
    // Built before the switch, so the timing recorded is the one the user was looking at when
    // choosing.
    const SavedColorMode saved{mode.width,
                               mode.height,
                               mode.refreshRate,
                               mode.bitDepth,
                               mode.colorMode,
                               mode.hdrMode,
                               currentTiming(display->displayID)};
    const auto encoded = saved.encode();
    if (auto context = modeContext(display->displayID)) {
        std::optional<ModePair> target;
        // The mode comes from an earlier snapshot and may be out of date, so it is looked up again
        // in the fresh context by id and values. The pair found also supplies the platform object
        // that applyMode() needs.
        for (const auto& pair : context->compatibleModes)
            if (pair.second.id == mode.id && sameValues(pair.second, mode)) {
                target = pair;
                break;
            }
        if (target) {
            auto apply = applyMode(std::move(*target), std::move(*context), display->displayID);
            result = co_await std::move(apply);
            // Stored only once the read-back has confirmed the mode, so a switch that fails leaves
            // the earlier preference in place.
            if (result)
                deps_.defaults.setData(kPreferenceKeyPrefix + uuid,
                                       platform::Data(encoded.begin(), encoded.end()));
        }
    }
    // No early return lies between the insertion and this line, so a missing context or target
    // also frees the UUID for the next request.
    applyingUUIDs_.erase(uuid);
    co_return result;
}

Task<Snapshot> DisplayColorModeService::useAutomaticMode(std::shared_ptr<DisplayInfo> display) {
    if (!display) co_return std::nullopt;
    const auto uuid = display->displayUUID();
    // The choice goes whatever follows: automatic is what the user asked for.
    deps_.defaults.removeObject(kPreferenceKeyPrefix + uuid);
    // Even when a switch is under way and this returns none, the stored choice is already gone.
    if (!isCurrentDisplay(*display) || applyingUUIDs_.contains(uuid)) co_return std::nullopt;
    auto context = modeContext(display->displayID);
    if (!context) co_return std::nullopt;
    const auto preferredObject = context->display->preferredMode();
    const auto preferred = preferredObject ? makeMode(*preferredObject) : std::nullopt;
    if (!preferred) co_return std::nullopt;
    std::vector<DisplayColorMode> modes;
    for (const auto& pair : context->compatibleModes) modes.push_back(pair.second);
    // The display's preferred mode may belong to another timing, so it serves as a pattern: its
    // depth and colour mode are sought among the modes of the current timing. If none has both,
    // the display stays as it is.
    const auto chosen = DisplayColorMode::automatic(modes, *preferred);
    if (!chosen) co_return std::nullopt;
    std::optional<ModePair> target;
    // Goes back from the chosen values to their pair, because setting a mode takes the platform
    // object.
    for (const auto& pair : context->compatibleModes)
        if (pair.second.id == chosen->id) {
            target = pair;
            break;
        }
    if (!target) co_return std::nullopt;
    // Marked only now, since the steps above do not suspend and their early returns would
    // otherwise each have to remove the UUID.
    applyingUUIDs_.insert(uuid);
    auto apply = applyMode(std::move(*target), std::move(*context), display->displayID);
    auto result = co_await std::move(apply);
    applyingUUIDs_.erase(uuid);
    co_return result;
}

// True only when the display was switched and the read-back confirmed it. A display already in its
// saved mode gives false, so no refresh is announced for it. The stored choice is not removed on
// any path here.
Task<bool> DisplayColorModeService::restoreSavedModeIfNeeded(std::shared_ptr<DisplayInfo> display) {
    if (!display || display->isBuiltin.get()) co_return false;
    const auto uuid = display->displayUUID();
    const auto saved = preferredMode(uuid);
    if (!saved || applyingUUIDs_.contains(uuid) || !isCurrentDisplay(*display)) co_return false;
    const auto number = display->displayID;
    // Kept for when the display is back at the timing it was chosen at.
    if (!saved->matchesCurrentTiming(currentTiming(number))) co_return false;
    auto context = modeContext(number);
    if (!context) {
        displayColorModeServiceLog().notice(
            "display ", number,
            ": CG display online but CADisplay color modes unavailable; no retry "
            "scheduled");
        co_return false;
    }
    std::optional<ModePair> target;
    // Matched by values alone, since a saved choice has no id; the first match in menu order is
    // taken.
    for (const auto& pair : context->compatibleModes)
        if (sameValues(pair.second, saved->width, saved->height, saved->bitDepth,
                       saved->refreshRate, saved->colorMode, saved->hdrMode)) {
            target = pair;
            break;
        }
    if (!target) {
        displayColorModeServiceLog().notice("display ", number,
                                            ": saved color mode unavailable for current timing");
        co_return false;
    }
    if (target->second.id == context->current.id) co_return false;
    // Copied for the log message, because the target is moved into applyMode() below.
    const auto applied = target->second;
    applyingUUIDs_.insert(uuid);
    auto apply = applyMode(std::move(*target), std::move(*context), number);
    const auto result = co_await std::move(apply);
    applyingUUIDs_.erase(uuid);
    if (!result) {
        displayColorModeServiceLog().error("display ", number,
                                           ": color mode restore did not take effect");
        co_return false;
    }
    displayColorModeServiceLog().notice("display ", number, ": restored saved color mode to ",
                                        applied.summary(deps_.texts));
    co_return true;
}

// ---- Triggers ----

bool DisplayColorModeService::wantsRestore(const DisplayInfo& display) const {
    // A cheap test of the stored preference that does not ask the platform for modes; whether the
    // choice fits the present timing is decided later, in restoreSavedModeIfNeeded().
    return !display.isBuiltin.get() && preferredMode(display.displayUUID()).has_value();
}

Task<void> DisplayColorModeService::restoreAndAnnounce(std::shared_ptr<DisplayInfo> display) {
    auto restore = restoreSavedModeIfNeeded(std::move(display));
    // Posted only after a real change, so displays that needed nothing cause no needless refresh.
    if (co_await std::move(restore)) deps_.notifications.post(kNeedsRefresh);
}

void DisplayColorModeService::restoreAtLaunchIfNeeded(DisplayManager& manager) {
    // Looks first for a display with a saved choice, so that no task or launch delay is started
    // for nothing.
    const auto displays = manager.displays.get();
    if (std::none_of(displays.begin(), displays.end(),
                     [&](const auto& d) { return d && wantsRestore(*d); }))
        return;
    // The task keeps the bare pointer and uses it after the delay, so the manager must still exist
    // then.
    tasks_.start(deps_.loop, launchRestore(&manager));
}

Task<void> DisplayColorModeService::launchRestore(DisplayManager* manager) {
    // Set off by the start: the app is not at rest until the saved modes are back.
    const auto restoring = platform::Motion::Token::start();
    co_await platform::sleepFor(kLaunchDelay);
    // The list of this moment: displays may have come and gone during the wait.
    const auto displays = manager->displays.get();
    for (const auto& display : displays) {
        // Checked again because the list and the preferences may have changed during the delay.
        if (!display || !wantsRestore(*display)) continue;
        auto restore = restoreAndAnnounce(display);
        // Waits for each display before going on to the next, so the switches at launch do not
        // overlap.
        co_await std::move(restore);
    }
}

void DisplayColorModeService::restoreAfterWakeIfNeeded(
    const std::shared_ptr<DisplayInfo>& display) {
    if (!display) return;
    // Every display, the built-in one too, gets its pre-sleep mode back first.
    auto modeRestore =
        deps_.restoreDisplayMode ? deps_.restoreDisplayMode(display->displayID) : nullptr;
    // Tested after the call above, so a display without a saved colour mode still gets its display
    // mode back; it just needs no task afterwards.
    if (!wantsRestore(*display)) return;
    tasks_.start(deps_.loop, wakeRestore(display, std::move(modeRestore)));
}

Task<void> DisplayColorModeService::wakeRestore(std::shared_ptr<DisplayInfo> display,
                                                std::shared_ptr<ModeRestore> modeRestore) {
    // Set off by a wake pass, which keeps the app from rest until the displays are back: so
    // does this, until the colour mode has taken effect.
    const auto restoring = platform::Motion::Token::start();
    // Without a display-mode restore there is nothing to wait for, and the colour mode is restored
    // at once.
    if (modeRestore) {
        bool switched = false;
        // The restore may have finished before this task began; its stored result is then used
        // rather than waiting for the signal.
        if (modeRestore->result) {
            switched = *modeRestore->result;
        } else {
            auto finished = platform::waitFor(modeRestore->finished, kModeRestoreWait);
            const auto outcome = co_await finished;
            // No outcome within kModeRestoreWait counts as not switched, the same as a reported
            // failure.
            switched = outcome && std::get<0>(*outcome);
        }
        // The display is not in the mode the choice belongs to.
        if (!switched) co_return;
        // Leaves time after the display-mode switch, so the colour modes are read at the restored
        // timing and not during the change.
        co_await platform::sleepFor(kAfterModeRestoreDelay);
    }
    auto restore = restoreAndAnnounce(std::move(display));
    co_await std::move(restore);
}

void DisplayColorModeService::restoreAfterConnectionIfNeeded(
    const std::shared_ptr<DisplayInfo>& display) {
    if (!display || !wantsRestore(*display)) return;
    // Nothing is awaited first, unlike after a wake: a new connection has no display-mode restore
    // here to follow.
    tasks_.start(deps_.loop, restoreAndAnnounce(display));
}

}  // namespace lumaren
