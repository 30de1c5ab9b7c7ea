/*
 * Answers one control request line with one response line, acting on the app's services in
 * between. reply decodes the line, waits for the launch's virtual displays where the command
 * concerns them, takes a snapshot, lets a LumarenControlModel handler judge the request against
 * it, and passes the result to carryOut, which makes the change and gives the encoded answer. The
 * lookups search the snapshot's display list but ask the services at the moment of the call. For
 * commands that can change state, reply then has the settings written out and turns a success into
 * a failure if a touched key is not saved.
 */
#include "LumarenApp/control/LumarenControlReply.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/displays/DisplayRotation.hpp"
#include "LumarenApp/displays/ScreenLookup.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/presets/PresetService.hpp"

namespace lumaren {

using control::LumarenControlBrightnessBackend;
using control::LumarenControlDisplay;
using control::LumarenControlRequest;
using control::LumarenControlResponse;
using control::LumarenControlResult;
using Command = LumarenControlRequest::Command;

namespace {

constexpr const char* kInvalidRequest = "invalid request";
constexpr const char* kDisplayRequired = "display is required";
constexpr const char* kUnsaved = "the change was made but could not be saved: ";

}  // namespace

std::shared_ptr<DisplayInfo> LumarenControlReply::find(const DisplayList& displays,
                                                       platform::DisplayID id) {
    // Gives null for a held-off display, which has a row but no entry in this list. The shared
    // pointer keeps the display alive for a caller that suspends while holding it.
    for (const auto& display : displays)
        if (display->displayID == id) return display;
    return nullptr;
}

LumarenControlReply::LumarenControlReply(Dependencies d)
    : displayManager_(d.displayManager),
      brightness_(d.brightness),
      screens_(d.screens),
      defaults_(d.defaults),
      brightnessBoost_(d.brightnessBoost),
      heldOff_(d.heldOff),
      usage_(d.usage),
      windowServer_(d.windowServer),
      reconfigEvents_(d.reconfigEvents),
      gamma_(d.gamma),
      presets_(d.presets),
      virtualDisplays_(d.virtualDisplays),
      inputs_(d.inputs),
      displayToggle_(d.displayToggle),
      newVirtualDisplayName_(std::move(d.newVirtualDisplayName)),
      localized_(std::move(d.localized)) {}

LumarenControlBrightnessBackend LumarenControlReply::brightnessBackend(
    bool hasNativeBrightness, const BrightnessRouteState& route) {
    // Comes before the DDC tests: with hdrDimmed set, a display without native control is reported
    // as software even when DDC is available.
    if (route.hdrDimmed)
        return hasNativeBrightness ? LumarenControlBrightnessBackend::builtin
                                   : LumarenControlBrightnessBackend::software;
    if (hasNativeBrightness) return LumarenControlBrightnessBackend::builtin;
    if (route.forcedSoftware) return LumarenControlBrightnessBackend::software;
    // ddcAvailable has three states; no value means unknown and must not be read as false.
    if (!route.ddcAvailable) return LumarenControlBrightnessBackend::unknown;
    return *route.ddcAvailable ? LumarenControlBrightnessBackend::ddc
                               : LumarenControlBrightnessBackend::software;
}

double LumarenControlReply::maximumBrightness(bool boostEnabled, bool eligible,
                                              std::optional<double> headroom) {
    if (!boostEnabled || !eligible || !headroom || !(*headroom > 1.05)) return 100;
    // The headroom is capped at 2 and made a whole percentage: 1.5 gives 150, 1.234 gives 123 and
    // 2.6 gives 200.
    return std::round(std::min(*headroom, 2.0) * 100);
}

bool LumarenControlReply::boostEnabled(const DisplayInfo& display) {
    // Reads the stored switch, not the service, so a display can count as enabled while
    // brightnessBoost_ is missing or calls it ineligible.
    return defaults_.boolForKey(BrightnessBoostControlCalls::kEnabledKeyPrefix +
                                display.displayUUID());
}

LumarenControlDisplay LumarenControlReply::onlineRow(const DisplayInfo& display) {
    LumarenControlDisplay row;
    row.id = display.displayID;
    row.name = display.name.get();
    row.brightness = display.brightness.get();
    // The defaults are read for every display, as the Extra Brightness service would; the
    // eligibility and the screen only matter once it is on.
    const bool enabled = boostEnabled(display);
    // Short-circuits in this order: the service is asked only when the switch is on, and a missing
    // service means not eligible.
    const bool eligible = enabled && brightnessBoost_ && brightnessBoost_->isEligible(display);
    std::optional<double> headroom;
    if (eligible) {
        if (auto screen = screenFor(screens_, display.displayID)) headroom = screen->edrPotential;
    }
    row.maxBrightness = maximumBrightness(enabled, eligible, headroom);
    row.isBuiltin = display.isBuiltin.get();
    row.uuid = display.displayUUID();
    if (const auto& mode = display.currentDisplayMode.get()) {
        row.resolution = control::LumarenControlResolution{
            .logicalWidth = mode->width,
            .logicalHeight = mode->height,
            .pixelWidth = mode->pixelWidth,
            .pixelHeight = mode->pixelHeight,
            .refreshRate = mode->refreshRate,
            .isHiDPI = mode->isHiDPI,
        };
    }
    row.brightnessBackend =
        brightnessBackend(display.hasNativeBrightness, brightness_.routeState(display.displayID));
    row.connected = true;
    return row;
}

LumarenControlReply::Snapshot LumarenControlReply::snapshot() {
    Snapshot snapshot;
    // The copied list holds shared pointers, so the displays outlive a change of the manager's
    // list while the request is being carried out.
    snapshot.displays = displayManager_.displays.get();
    // Online displays go in first. The model's resolve takes the first match, so one of them wins
    // over a held-off row with the same number.
    for (const auto& display : snapshot.displays) snapshot.rows.push_back(onlineRow(*display));
    // Needs snapshot.displays filled, because it leaves out displays that are online.
    if (heldOff_) heldOffRows(snapshot);
    if (presets_)
        for (const auto& preset : presets_->presets.get())
            snapshot.presets.push_back(listed(preset));
    if (virtualDisplays_)
        for (const auto& config : virtualDisplays_->configs.get())
            snapshot.virtualDisplays.push_back(virtualRow(config));
    return snapshot;
}

void LumarenControlReply::heldOffRows(Snapshot& snapshot) {
    for (const auto& record : heldOff_->disconnected()) {
        // A record whose display is online is left out; otherwise the same display would get two
        // rows. The uuids are compared exactly, letter case included.
        bool online = false;
        for (const auto& display : snapshot.displays)
            online = online || display->displayUUID() == record.uuid;
        if (online) continue;
        LumarenControlDisplay row;
        row.id = record.displayID;
        row.name = record.name;
        // There is nothing live to read, so brightness is 0, and maxBrightness, resolution and
        // backend are left as the row type has them.
        row.brightness = 0;
        row.isBuiltin = record.isBuiltin.value_or(false);
        row.uuid = record.uuid;
        row.connected = false;
        snapshot.rows.push_back(std::move(row));
    }
}

control::LumarenControlPreset LumarenControlReply::listed(const DisplayPreset& preset) const {
    control::LumarenControlPreset row;
    row.id = preset.id;
    row.name = preset.name;
    for (const auto capture : kAllPresetCaptures)
        if (preset.includes(capture)) row.captures.emplace_back(rawValue(capture));
    for (const auto& entry : preset.displays) row.displays.push_back(entry.displayUUID);
    const auto active = presets_ ? presets_->activePresetID.get() : std::nullopt;
    row.active = active && *active == preset.id;
    return row;
}

control::LumarenControlVirtualDisplay LumarenControlReply::virtualRow(
    const VirtualDisplayConfig& config) const {
    control::LumarenControlVirtualDisplay row;
    row.id = config.idString();
    row.name = config.name;
    row.width = config.width;
    row.height = config.height;
    row.refreshRate = config.refreshRate;
    // The record's own hiDPI flag only says which sizes the display offers.
    row.hiDPI = config.startsHiDPI.value_or(false);
    // Without the service the row keeps its defaults for active and displayID. Activity is looked
    // up by the text id, the display number by the config's own id.
    if (virtualDisplays_) {
        row.active = virtualDisplays_->activeConfigIDs.get().count(row.id) > 0;
        row.displayID = virtualDisplays_->displayID(config.id);
    }
    return row;
}

control::LumarenControlImageAdjustment LumarenControlReply::imageRow(const DisplayInfo& display,
                                                                     const GammaAdjustment& a) {
    return control::LumarenControlImageAdjustment{
        .displayID = display.displayID,
        .uuid = display.displayUUID(),
        .name = display.name.get(),
        .contrast = a.contrast,
        .gamma = a.gammaVal,
        .gain = a.gain,
        .temperature = a.colorTemperature,
        .redGamma = a.rGamma,
        .greenGamma = a.gGamma,
        .blueGamma = a.bGamma,
        .redGain = a.rGain,
        .greenGain = a.gGain,
        .blueGain = a.bGain,
        .quantization = a.quantizationLevels,
        .invert = a.isInverted,
        .paused = a.isPaused,
    };
}

std::optional<control::LumarenControlBrightnessBoostState>
LumarenControlReply::brightnessBoostState(const DisplayList& displays,
                                          platform::DisplayID display) {
    const auto info = find(displays, display);
    if (!info) return std::nullopt;
    // eligible and enabled are found separately: with the switch stored on and no service, the
    // answer is eligible false and enabled true, and handleSetBrightness then names eligibility as
    // the obstacle.
    return control::LumarenControlBrightnessBoostState{
        .displayID = display,
        .eligible = brightnessBoost_ && brightnessBoost_->isEligible(*info),
        .enabled = boostEnabled(*info),
    };
}

std::optional<control::LumarenControlHDRState> LumarenControlReply::hdrState(
    const DisplayList& displays, platform::DisplayID display) {
    const auto info = find(displays, display);
    if (!info || !brightnessBoost_) return std::nullopt;
    // The display's own UUID is passed as the expected one, so a state comes back only while the
    // service still finds that display under it.
    const auto enabled = brightnessBoost_->hdrState(*info, info->displayUUID());
    if (!enabled) return std::nullopt;
    return control::LumarenControlHDRState{display, *enabled};
}

std::optional<std::string> LumarenControlReply::hdrIdentity(const DisplayList& displays,
                                                            platform::DisplayID display) {
    const auto info = find(displays, display);
    if (!info || !brightnessBoost_) return std::nullopt;
    // Asks for the window server's UUID and not the record's displayUUID: handleHDR compares the
    // selector with it, and a comparison against the record would say nothing about the display
    // online now.
    return brightnessBoost_->uniqueDisplayUUID(*info);
}

std::optional<control::LumarenControlImageAdjustment> LumarenControlReply::imageAdjustment(
    const DisplayList& displays, platform::DisplayID display) {
    const auto info = find(displays, display);
    if (!info || !gamma_) return std::nullopt;
    // A display with nothing saved reads as a default adjustment, not as an error; a missing
    // display or service has already given none.
    return imageRow(*info, gamma_->loadSavedState(info->displayUUID()).value_or(GammaAdjustment{}));
}

std::optional<std::int64_t> LumarenControlReply::rotation(const DisplayList& displays,
                                                          platform::DisplayID display) {
    const auto info = find(displays, display);
    // The online test comes before the angle is read, since the display may have left after the
    // list was made.
    if (!info || !windowServer_ || !windowServer_->isOnline(display)) return std::nullopt;
    return rawValue(rotationFromDegrees(windowServer_->rotation(display)));
}

std::string LumarenControlReply::serviceText(const std::string& english) const {
    return localized_ ? localized_(english) : english;
}

std::string LumarenControlReply::serviceText(const ToggleError& error) const {
    // A configuration failure is translated as a pattern with %d and gets its code afterwards, so
    // one translation serves every code. Other kinds translate their finished description.
    if (!localized_ || error.kind != ToggleError::Kind::configurationFailed)
        return serviceText(error.description());
    std::string text = localized_("Display configuration failed (CGError %d).");
    // A translation without %d is used as it is and simply loses the code.
    if (const auto at = text.find("%d"); at != std::string::npos)
        text.replace(at, 2, std::to_string(error.code));
    return text;
}

void LumarenControlReply::report(const char* action, bool success, double since) {
    if (usage_) usage_->action(action, success, since);
}

platform::Task<LumarenControlResponse> LumarenControlReply::setImage(
    control::LumarenControlImageChange change, std::shared_ptr<DisplayInfo> display) {
    if (!gamma_) co_return LumarenControlResponse::failure(kDisplayNotFound);
    // A change starts from the saved adjustment, so the other settings keep their values when one
    // is replaced.
    const GammaAdjustment saved =
        gamma_->loadSavedState(display->displayUUID()).value_or(GammaAdjustment{});
    GammaAdjustment adjustment;  // reset: neutral, whatever was saved
    if (change.setting) {
        auto changed = saved.setting(*change.setting, change.value);
        if (!changed) co_return LumarenControlResponse::failure(changed.error());
        adjustment = *changed;
    }
    // The service saves the adjustment at once and tells, a moment later, whether the display
    // took the tables it wrote; a write it never finishes counts as taken.
    struct Once {
        std::function<void(bool)> resume;
        // Runs when the last copy of the callback is dropped. If resume is still set, the service
        // never called back, and without this the coroutine would wait for good.
        ~Once() {
            if (resume) resume(true);
        }
    };
    auto& gamma = *gamma_;
    auto written = platform::withCallback<bool>(
        [&gamma, &adjustment, display](std::function<void(bool)> resume) {
            // std::function copies its target, so the callback's copies share one Once; a copy
            // dropped early then does not resume anything.
            auto once = std::make_shared<Once>();
            once->resume = std::move(resume);
            // std::exchange empties resume before the call, so the destructor finds nothing left
            // and does not resume the coroutine a second time.
            gamma.set(adjustment, *display, 0,
                      [once](bool taken) { std::exchange(once->resume, {})(taken); });
        });
    const bool taken = co_await written;
    if (!taken)
        co_return LumarenControlResponse::failure(
            "image adjustment was saved, but the display did not take it");
    co_return LumarenControlResponse::success(imageRow(*display, adjustment));
}

// Both parameters are taken by value, so they live in the coroutine's frame and outlast its
// suspensions.
platform::Task<std::string> LumarenControlReply::carryOut(LumarenControlResult result,
                                                          Snapshot snapshot) {
    using control::LumarenControlModel::encode;
    if (const auto& change = result.brightnessChange) {
        // A held-off display has a row but nothing to set.
        const auto display = find(snapshot.displays, change->displayID);
        if (!display) co_return encode(LumarenControlResponse::failure(kDisplayNotFound));
        // The maximum has to be settled before the value is set: with it still at 120 on its way
        // to 160, a brightness of 150 would be clamped.
        if (change->brightness > 100 && brightnessBoost_) {
            for (const auto& row : snapshot.rows)
                if (row.id == change->displayID && row.maxBrightness) {
                    brightnessBoost_->settleMaximumBrightness(*row.maxBrightness, *display);
                    break;
                }
        }
        // No return here: the result goes on past the other tests to virtualDisplayReply at the
        // end, which produces the line.
        brightness_.setBrightness(change->brightness, display, false);
    }
    if (const auto& change = result.brightnessBoostChange) {
        const auto display = find(snapshot.displays, change->displayID);
        if (!display || !brightnessBoost_)
            co_return encode(LumarenControlResponse::failure(kDisplayNotFound));
        // Switching off is always carried out.
        if (change->enabled)
            if (const auto why = brightnessBoost_->ineligibility(*display))
                co_return encode(LumarenControlResponse::failure(
                    "extra brightness is not eligible for this display: " + *why));
        // The service notes the time, switches and reports "xdr" itself.
        auto switching = brightnessBoost_->setEnabled(change->enabled, display);
        const bool accepted = co_await std::move(switching);
        co_return encode(
            control::LumarenControlModel::brightnessBoostSetResponse(change->enabled, accepted));
    }
    // Each reply is made first and then awaited: no temporary lives across a suspension.
    std::optional<platform::Task<std::string>> replying;
    // From here on the first filled change takes the reply, and the later branches are passed over
    // because replying is set.
    if (result.hdrChange) replying.emplace(hdrResponse(*result.hdrChange));
    if (!replying && result.connectionChange) {
        auto applying = apply(*result.connectionChange, snapshot.displays);
        // apply yields an error text or nothing. On success no reply is set, so the answer
        // prepared by handleConnection travels on to the last branch.
        const auto failed = co_await std::move(applying);
        if (failed) co_return encode(LumarenControlResponse::failure(*failed));
    }
    if (!replying && result.presetToApply) replying.emplace(applyPreset(*result.presetToApply));
    if (const auto& change = result.imageChange; !replying && change) {
        const auto display = find(snapshot.displays, change->displayID);
        if (!display) co_return encode(LumarenControlResponse::failure(kDisplayNotFound));
        auto setting = setImage(*change, display);
        const auto response = co_await std::move(setting);
        co_return encode(response);
    }
    if (!replying && result.inputListDisplayID)
        replying.emplace(inputList(*result.inputListDisplayID, snapshot.displays));
    if (!replying && result.inputChange)
        replying.emplace(switchInput(*result.inputChange, snapshot.displays, snapshot.rows));
    if (!replying && result.rotationChange)
        replying.emplace(rotate(*result.rotationChange, snapshot.displays));
    // Takes what is left: virtual display changes, results whose brightness or connection change
    // is already done, and answers and refusals with no change at all.
    if (!replying) replying.emplace(virtualDisplayReply(std::move(result)));
    std::string line = co_await std::move(*replying);
    co_return line;
}

platform::Task<std::string> LumarenControlReply::reply(std::string requestLine) {
    namespace Model = control::LumarenControlModel;
    const auto request = LumarenControlRequest::decode(requestLine);
    // The virtual displays saved to come up at launch are made a moment after the start: a
    // command about virtual displays reads and acts on them once that is done, never on the
    // state it is about to replace.
    if (request && virtualDisplays_ && isAboutVirtualDisplays(request->command)) {
        auto launched = virtualDisplays_->launchCreationDone();
        co_await std::move(launched);
    }
    // Has to come after the wait above, or the rows could still show virtual displays as inactive
    // that have just come up.
    Snapshot taken = snapshot();
    if (!request) co_return Model::encode(LumarenControlResponse::failure(kInvalidRequest));

    // A reference into taken, also used by the lookups; it must not be used once taken has been
    // moved into carryOut.
    const DisplayList& displays = taken.displays;
    auto boostState = [&](platform::DisplayID id) { return brightnessBoostState(displays, id); };
    LumarenControlResult result;
    switch (request->command) {
        case Command::list:
            co_return Model::encode(LumarenControlResponse::success(taken.rows));
        case Command::getBrightness: {
            if (!request->display && !request->selector)
                co_return Model::encode(LumarenControlResponse::failure(kDisplayRequired));
            // Answers from the row alone, so a held-off display succeeds with brightness 0 instead
            // of being refused.
            auto row = Model::target(*request, taken.rows);
            co_return Model::encode(row ? LumarenControlResponse::success(std::move(*row))
                                        : LumarenControlResponse::failure(kDisplayNotFound));
        }
        case Command::setBrightness:
            result = Model::handleSetBrightness(*request, taken.rows, boostState);
            break;
        case Command::getBrightnessBoost:
        case Command::setBrightnessBoost:
            result = Model::handleBrightnessBoost(*request, taken.rows, boostState);
            break;
        case Command::getHDR:
        case Command::setHDR:
            // Both lookups are passed as functions, so the identity is asked for only when the
            // handler gets as far as setting HDR.
            result = Model::handleHDR(
                *request, taken.rows,
                [&](platform::DisplayID id) { return hdrState(displays, id); },
                [&](platform::DisplayID id) { return hdrIdentity(displays, id); });
            break;
        case Command::connectDisplay:
        case Command::disconnectDisplay:
        case Command::toggleDisplay:
            result = Model::handleConnection(*request, taken.rows);
            break;
        case Command::listPresets:
        case Command::applyPreset:
            result = Model::handlePreset(*request, taken.presets);
            break;
        case Command::getImage:
        case Command::setImage:
        case Command::resetImage:
            result = Model::handleImage(*request, taken.rows, [&](platform::DisplayID id) {
                return imageAdjustment(displays, id);
            });
            break;
        case Command::listInputs:
        case Command::setInput:
            result = Model::handleInput(*request, taken.rows);
            break;
        case Command::listVirtualDisplays:
        case Command::setVirtualDisplay:
            result = Model::handleVirtualDisplay(*request, taken.virtualDisplays);
            break;
        case Command::createVirtualDisplay:
        case Command::reconfigureVirtualDisplay:
        case Command::removeVirtualDisplay:
            result = Model::handleVirtualDisplayEdit(*request, taken.virtualDisplays);
            break;
        case Command::getRotation:
        case Command::setRotation:
            result = Model::handleRotation(*request, taken.rows, [&](platform::DisplayID id) {
                return rotation(displays, id);
            });
            break;
    }
    // The settings the request touches, wherever they are stored from: an answer tells of them.
    // Shared with the observer, which a store off the loop may still be calling as it goes.
    struct Touched {
        std::mutex mutex;
        std::set<std::string> keys;
    };
    auto touched = std::make_shared<Touched>();
    // Connected before the change is started, so its first stores are not missed. The signal is
    // the whole store's, so a key changed elsewhere in the meantime is gathered too.
    auto watching = defaults_.changed.connect([touched](const std::string& key) {
        std::lock_guard lock(touched->mutex);
        touched->keys.insert(key);
    });
    auto carrying = carryOut(std::move(result), std::move(taken));
    std::string line = co_await std::move(carrying);
    watching.disconnect();
    // What the answer tells of (a display created, removed or taken out, a value saved) is on
    // disk before the answer goes, so a crash right after it can't take the change back. The
    // write runs off the loop; the settings' coalescing of drags and key repeats stays as it is.
    if (changesState(request->command)) {
        auto& defaults = defaults_;
        auto written = platform::withCallback<bool>(
            [&defaults](std::function<void(bool)> done) { defaults.flushAsync(std::move(done)); });
        const bool saved = co_await written;
        // A failed write need not concern this request, so the keys gathered for it are tested
        // before its answer is replaced.
        if (!saved) {
            std::set<std::string> keys;
            {
                // Copied under the lock so that the tests on the store run without holding it, and
                // a late observer call is not kept waiting.
                std::lock_guard lock(touched->mutex);
                keys = touched->keys;
            }
            if (auto refusal = unsavedRefusal(line, keys)) line = std::move(*refusal);
        }
    }
    co_return line;
}

bool LumarenControlReply::isAboutVirtualDisplays(control::LumarenControlRequest::Command command) {
    using Command = control::LumarenControlRequest::Command;
    // Listing belongs here as well, because its rows show which virtual displays are active. A new
    // command about virtual displays must be added, since the default is not to wait.
    switch (command) {
        case Command::listVirtualDisplays:
        case Command::setVirtualDisplay:
        case Command::createVirtualDisplay:
        case Command::reconfigureVirtualDisplay:
        case Command::removeVirtualDisplay:
            return true;
        default:
            return false;
    }
}

std::optional<std::string> LumarenControlReply::unsavedRefusal(
    const std::string& line, const std::set<std::string>& touched) const {
    // A refusal already says the change did not all happen.
    const auto answer = LumarenControlResponse::decode(line);
    if (!answer || !answer->ok) return std::nullopt;
    // With no key touched this is false, so a change that stores nothing is still answered as done
    // when the write failed.
    const bool unsaved = std::any_of(touched.begin(), touched.end(),
                                     [&](const auto& key) { return !defaults_.isSaved(key); });
    if (!unsaved) return std::nullopt;
    // Gone after a restart, so it must not be answered as done.
    return control::LumarenControlModel::encode(
        LumarenControlResponse::failure(std::string(kUnsaved) + defaults_.saveFailure()));
}

bool LumarenControlReply::changesState(control::LumarenControlRequest::Command command) {
    using Command = control::LumarenControlRequest::Command;
    // Names the reads, so a command not listed counts as changing state; leaving out a read costs
    // a needless flush, not an unsaved answer. A request to set what is already set is flushed
    // too.
    switch (command) {
        case Command::list:
        case Command::getBrightness:
        case Command::getBrightnessBoost:
        case Command::getHDR:
        case Command::listPresets:
        case Command::getImage:
        case Command::listInputs:
        case Command::listVirtualDisplays:
        case Command::getRotation:
            return false;
        default:
            return true;
    }
}

}  // namespace lumaren
