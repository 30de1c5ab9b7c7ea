// The replies of commands whose change goes through a service that finishes later, may be
// refused, or has to be read back before the caller can be told how it went. Each finds its
// target again, calls the service, waits, and encodes its own answer from what it read back.

#include <algorithm>
#include <set>

#include "ControlProtocol/DDCInputSource.hpp"
#include "ControlProtocol/LumarenControlModel.hpp"
#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/control/LumarenControlHandlers.hpp"
#include "LumarenApp/control/LumarenControlReply.hpp"
#include "LumarenApp/displays/DisplayRotation.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/displays/ReconfigEvents.hpp"
#include "LumarenApp/hidpi/LumarenVirtualDisplayIdentity.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "VyCore/Digest.hpp"

namespace lumaren {

using control::LumarenControlResponse;
using platform::Task;
namespace Model = control::LumarenControlModel;

namespace {

constexpr const char* kHDRUnavailable =
    "HDR live read-back became unavailable; outcome is uncertain; do not retry "
    "automatically\u2014run 'lumarenctl hdr get <display>' before deciding whether to retry";
constexpr const char* kHDRMismatch =
    "HDR request was accepted, but live read-back did not match before timeout; outcome is "
    "uncertain; do not retry automatically\u2014run 'lumarenctl hdr get <display>' before "
    "deciding whether to retry";
constexpr const char* kNoDDC =
    "this display does not answer DDC, so Lumaren cannot read or switch its input";
constexpr const char* kRotationMismatch =
    "rotation was accepted, but live read-back did not match before timeout; run 'lumarenctl "
    "display rotation get <display>' before retrying";
constexpr const char* kVirtualNotFound = "virtual display not found";
constexpr const char* kVirtualNotOff = "virtual display could not be turned off";
// A rotation reads back changed once the window server reports the display moved or changed.
constexpr std::uint32_t kRotationReport = 0x2 | 0x8 | 0x1000;
// A display leaving the layout.
constexpr std::uint32_t kRemovedReport = 0x20 | 0x200;

std::string failure(const std::string& message) {
    return Model::encode(LumarenControlResponse::failure(message));
}

}  // namespace

// ---- HDR ----

std::shared_ptr<DisplayInfo> LumarenControlReply::currentHDRTarget(
    const control::LumarenControlHDRChange& change) {
    if (!brightnessBoost_) return nullptr;
    const auto display = find(displayManager_.displays.get(), change.displayID);
    if (!display) return nullptr;
    const auto uuid = brightnessBoost_->uniqueDisplayUUID(*display);
    if (!uuid || !Model::equalsIgnoringCase(*uuid, change.displayUUID)) return nullptr;
    return display;
}

Task<std::string> LumarenControlReply::hdrResponse(control::LumarenControlHDRChange change) {
    auto target = currentHDRTarget(change);
    if (!target) co_return failure(kHDRUnavailable);
    auto& loop = co_await platform::currentLoop();
    const double since = loop.uptime();
    auto switching =
        brightnessBoost_->applyHDRPreference(change.enabled, target, change.displayUUID);
    const bool accepted = co_await std::move(switching);
    report("hdr", accepted, since);

    auto read = [&]() -> std::optional<bool> {
        const auto now = currentHDRTarget(change);
        if (!now) return std::nullopt;
        return brightnessBoost_->hdrState(*now, change.displayUUID);
    };
    auto reading = read();
    // The preference shows a moment after the switch: read again, a bounded number of times.
    for (int pauses = 0;
         accepted && pauses < kHDRReadbacks && (!reading || *reading != change.enabled); ++pauses) {
        co_await platform::sleepFor(kHDRPause);
        reading = read();
    }
    if (!reading) co_return failure(kHDRUnavailable);
    if (*reading == change.enabled) {
        reading = read();  // the confirmation
        if (!reading) co_return failure(kHDRUnavailable);
    }
    if (!accepted) co_return failure("HDR request was not accepted");
    if (*reading != change.enabled) co_return failure(kHDRMismatch);
    co_return Model::encode(LumarenControlResponse::success(
        control::LumarenControlHDRState{change.displayID, change.enabled}));
}

// ---- Connections ----

Task<std::optional<std::string>> LumarenControlReply::apply(
    control::LumarenControlConnectionChange change, DisplayList displays) {
    if (!displayToggle_) co_return serviceText(ToggleError{});
    tl::expected<void, ToggleError> done;
    if (change.connect) {
        // The input service brings the display back and gives its monitor this machine's input.
        auto reconnecting = inputs_ ? inputs_->reconnect(change.uuid)
                                    : displayToggle_->reconnect(change.uuid, true);
        done = co_await std::move(reconnecting);
    } else {
        std::shared_ptr<DisplayInfo> display;
        for (const auto& d : displays)
            if (d->displayUUID() == change.uuid) {
                display = d;
                break;
            }
        if (!display) co_return std::string(kDisplayNotFound);
        auto disconnecting = displayToggle_->disconnect(display, std::nullopt, false);
        done = co_await std::move(disconnecting);
    }
    displayManager_.refreshDisplays();
    if (!done) co_return serviceText(done.error());
    co_return std::nullopt;
}

// ---- Presets ----

Task<std::string> LumarenControlReply::applyPreset(std::string id) {
    if (!presets_) co_return failure("preset not found");
    std::optional<DisplayPreset> preset;
    for (const auto& p : presets_->presets.get())
        if (p.id == id) {
            preset = p;
            break;
        }
    if (!preset) co_return failure("preset not found");
    constexpr const char* kBusy = "another preset is being applied; try again";
    if (presets_->isApplying.get()) co_return failure(kBusy);

    auto applying = presets_->applyPreset(*preset);
    const auto outcome = co_await std::move(applying);
    if (!outcome.started) co_return failure(kBusy);
    if (!outcome.connected) co_return failure("could not apply the preset's display connections");
    if (!outcome.failures.empty()) {
        std::string steps;
        for (const auto& f : outcome.failures)
            steps += (steps.empty() ? "" : ", ") +
                     std::string(PresetApplyOutcome::stepName(f.step)) + " on " + f.displayUUID;
        // "Partly" only when some step went through.
        co_return failure(std::string(outcome.taken > 0 ? "preset was partly applied"
                                                        : "preset was not applied") +
                          "; these steps failed: " + steps);
    }

    // The displays the preset wants on that are not online now, in canonical identity.
    std::set<std::string> online;
    for (const auto& display : displayManager_.displays.get()) {
        if (!display->isOnline.get()) continue;
        const std::string identity =
            virtualDisplays_ ? virtualDisplays_->presetUUID(*display) : display->displayUUID();
        online.insert(LumarenVirtualDisplayIdentity::canonicalUUID(identity));
    }
    std::vector<std::string> skipped;
    for (const auto& entry : preset->displays) {
        if (entry.connected && !*entry.connected) continue;
        if (!online.count(LumarenVirtualDisplayIdentity::canonicalUUID(entry.displayUUID)))
            skipped.push_back(entry.displayUUID);
    }
    auto response = LumarenControlResponse::success();
    response.preset = listed(*preset);
    response.skippedDisplays = std::move(skipped);
    co_return Model::encode(response);
}

// ---- Inputs ----

// A monitor whose first exchange is still under way is not one that does not answer: it is
// asked for its input, behind that exchange on its queue, and what it answered (or the verdict
// that came meanwhile) decides. However long the first exchange takes.
Task<bool> LumarenControlReply::inputsAvailable(std::shared_ptr<DisplayInfo> display) {
    if (!inputs_) co_return false;
    if (inputs_->awaitsVerdict(*display)) {
        auto reading = inputs_->refreshInput(display);
        co_await std::move(reading);
    }
    co_return inputs_->isAvailable(*display);
}

Task<std::string> LumarenControlReply::inputList(platform::DisplayID id, DisplayList displays) {
    const auto display = find(displays, id);
    if (!display) co_return failure(kDisplayNotFound);
    auto checking = inputsAvailable(display);
    if (!co_await std::move(checking)) co_return failure(kNoDDC);
    auto& inputs = *inputs_;
    auto listing = inputs.readListIfNeeded(display);
    co_await std::move(listing);
    // A monitor that did not report a list gets the common inputs, as one that reports none;
    // one that left while it was asked is not found.
    if (!inputs.listed->count(display->displayUUID())) {
        const auto& now = displayManager_.displays.get();
        const bool listed = std::find(now.begin(), now.end(), display) != now.end();
        if (!listed || (windowServer_ && !windowServer_->isOnline(id)))
            co_return failure(kDisplayNotFound);
    }
    auto reading = inputs.refreshInput(display);
    co_await std::move(reading);

    control::LumarenControlInputs listed;
    listed.displayID = id;
    listed.uuid = display->displayUUID();
    for (const auto code : inputs.options(*display))
        listed.inputs.push_back({code, DDCInputSource::label(code)});
    const auto macInput = inputs.macInput.get();
    if (const auto it = macInput.find(listed.uuid); it != macInput.end())
        listed.current = it->second;
    auto response = LumarenControlResponse::success();
    response.inputs = std::move(listed);
    co_return Model::encode(response);
}

void LumarenControlReply::finishConfirmations() {
    quitting_ = true;
    // Withdrawn, each wait ends at once as at its time-out; the tasks resume on a later turn.
    for (auto* expectation : std::set(leaveWaits_)) *expectation = ReconfigEvents::Expectation();
}

Task<std::string> LumarenControlReply::switchInput(control::LumarenControlInputChange change,
                                                   DisplayList displays, Model::Displays rows) {
    const auto display = find(displays, change.displayID);
    std::optional<control::LumarenControlDisplay> row;
    for (const auto& r : rows)
        if (r.id == change.displayID) {
            row = r;
            break;
        }
    if (!display || !row) co_return failure(kDisplayNotFound);
    auto checking = inputsAvailable(display);
    if (!co_await std::move(checking)) co_return failure(kNoDDC);
    const auto code = DDCInputSource::value(change.input);
    if (!code)
        co_return failure("unknown input '" + change.input +
                          "'; use a name such as hdmi1 or a number such as 17 or 0x11");
    // Only what the monitor offers (or, when it reports nothing, the common inputs): any other
    // value would go to the monitor as it is and be "switched" to nothing. Its list is read
    // first, as for a listing.
    auto listing = inputs_->readListIfNeeded(display);
    co_await std::move(listing);
    const auto offered = inputs_->options(*display);
    if (std::find(offered.begin(), offered.end(), *code) == offered.end()) {
        std::string listed;
        for (const auto c : offered)
            listed += (listed.empty() ? "" : ", ") + DDCInputSource::label(c) + " (" +
                      std::to_string(c) + ")";
        co_return failure("input '" + change.input +
                          "' is not one of this monitor's inputs: " + listed);
    }
    const auto id = change.displayID;
    // Registered before the switch, so a monitor that drops out at once still counts.
    std::optional<ReconfigEvents::Expectation> leaving;
    if (reconfigEvents_) leaving = reconfigEvents_->expect(id, kRemovedReport);
    auto switching = inputs_->switchInput(display, *code);
    const auto switched = co_await std::move(switching);
    bool left = switched && *switched;
    if (switched && !left && leaving && windowServer_) {
        // A monitor sent to a source other than this machine's sees no picture from here, and
        // the window server drops it from the layout a moment later, unless it is the last
        // active display (it stays, dark). The answer waits for that, for a bounded time.
        const auto macInput = inputs_->macInput.get();
        const auto home = macInput.find(display->displayUUID());
        const bool away = home != macInput.end() && home->second != *code;
        bool othersActive = false;
        for (const auto other :
             windowServer_->activeDisplays().value_or(std::vector<platform::DisplayID>{}))
            othersActive = othersActive || other != id;
        if (away && othersActive && !quitting_) {
            // Listed while it waits, so that the quit can end it.
            struct Listed {
                std::set<ReconfigEvents::Expectation*>& waits;
                ReconfigEvents::Expectation* expectation;
                ~Listed() { waits.erase(expectation); }
            } listed{leaveWaits_, &*leaving};
            leaveWaits_.insert(listed.expectation);
            auto waiting = leaving->wait(kInputLeaveWait);
            (void)co_await std::move(waiting);
        }
        // The quit leaves no time to see it go, or cut the wait short: the answer names what
        // the switch leaves, the monitor gone from this machine, as the window server shows
        // it once the app has gone.
        left = away && othersActive && (quitting_ || !windowServer_->isOnline(id));
    }
    displayManager_.refreshDisplays();
    if (!switched)
        co_return failure(serviceText(InputSwitchService::description(switched.error())));
    // False once the switch took the display out of the layout.
    row->connected = !left;
    co_return Model::encode(LumarenControlResponse::success(std::move(*row)));
}

// ---- Rotation ----

Task<std::string> LumarenControlReply::rotate(control::LumarenControlRotationChange change,
                                              DisplayList displays) {
    const auto display = find(displays, change.displayID);
    const auto asked = rotationFromRawValue(static_cast<int>(change.degrees));
    if (!display || !asked) co_return failure(kDisplayNotFound);
    const auto id = change.displayID;
    // Registered before the switch, so a report that comes while it runs still counts.
    std::optional<ReconfigEvents::Expectation> reported;
    if (reconfigEvents_) reported = reconfigEvents_->expect(id, kRotationReport);

    auto rotating = displayManager_.rotate(display, *asked);
    const bool taken = co_await std::move(rotating);
    if (!taken) co_return failure("the window server refused the rotation");

    // The window server shows a rotation a moment after it took it: read back until it reads
    // as asked, waking on the display's reports, for a bounded time.
    auto& loop = co_await platform::currentLoop();
    const double deadline = loop.clock().monotonic() + kRotationReadback;
    for (;;) {
        if (windowServer_ && windowServer_->isOnline(id) &&
            rotationFromDegrees(windowServer_->rotation(id)) == *asked)
            co_return Model::encode(LumarenControlResponse::success(
                control::LumarenControlRotationState{id, rawValue(*asked)}));
        const double remaining = deadline - loop.clock().monotonic();
        if (!reported || !windowServer_ || remaining <= 0) break;
        auto waiting = reported->wait(remaining);
        (void)co_await std::move(waiting);
        reported = reconfigEvents_->expect(id, kRotationReport);
    }
    co_return failure(kRotationMismatch);
}

// ---- Virtual displays ----

Task<std::string> LumarenControlReply::virtualDisplayReply(control::LumarenControlResult result) {
    if (result.virtualDisplayEdit) {
        auto editing = virtualDisplayEditReply(*result.virtualDisplayEdit);
        std::string line = co_await std::move(editing);
        co_return line;
    }
    if (!result.virtualDisplayChange) co_return Model::encode(result.response);

    const auto& change = *result.virtualDisplayChange;
    std::optional<VirtualDisplayConfig> config;
    if (virtualDisplays_)
        for (const auto& c : virtualDisplays_->configs.get())
            if (c.idString() == change.id) {
                config = c;
                break;
            }
    if (!config) co_return failure(kVirtualNotFound);
    auto& service = *virtualDisplays_;
    if (change.enabled) {
        if (!service.activeConfigIDs.get().count(config->idString())) {
            auto& loop = co_await platform::currentLoop();
            const double since = loop.uptime();
            auto creating = service.performCreateAction(*config);
            const bool created = co_await std::move(creating);
            report("virtual_create", created, since);
            if (!created) co_return failure("virtual display could not be turned on");
        }
    } else {
        // Never the only active display, and answered once the display has gone.
        auto switching = service.setActive(false, config->id);
        const bool off = co_await std::move(switching);
        if (!off) co_return failure(kVirtualNotOff);
    }
    co_return Model::encode(LumarenControlResponse::success(virtualRow(*config)));
}

Task<std::string> LumarenControlReply::virtualDisplayEditReply(
    control::LumarenControlVirtualDisplayEdit edit) {
    using Kind = control::LumarenControlVirtualDisplayEdit::Action::Kind;
    if (!virtualDisplays_) co_return failure(kVirtualNotFound);
    auto& service = *virtualDisplays_;
    auto respond = [this](const VirtualDisplayConfig& config) {
        auto response = LumarenControlResponse::success();
        response.virtualDisplay = virtualRow(config);
        return Model::encode(response);
    };

    if (edit.action.kind == Kind::create) {
        VirtualDisplayConfig config;
        config.id = platform::Uuid::parse(vy::randomUUIDString()).value_or(platform::Uuid{});
        config.name = edit.name.value_or(newVirtualDisplayName_);
        config.width = edit.width;
        config.height = edit.height;
        config.refreshRate = edit.refreshRate;
        // Every display made here offers its HiDPI sizes; --hidpi only says whether it starts
        // in one.
        config.hiDPI = true;
        config.autoCreate = true;
        config.startsHiDPI = edit.hiDPI;
        auto creating = service.addAndCreate(config);
        const bool created = co_await std::move(creating);
        // Why the window server made none is the service's log's to tell.
        if (!created) co_return failure("virtual display could not be created");
        co_return respond(config);
    }

    std::optional<VirtualDisplayConfig> stored;
    for (const auto& c : service.configs.get())
        if (c.idString() == edit.action.id) {
            stored = c;
            break;
        }
    if (!stored) co_return failure(kVirtualNotFound);

    if (edit.action.kind == Kind::remove) {
        // A live display is switched off first, the safe way; when that is refused the record
        // stays.
        if (service.activeConfigIDs.get().count(stored->idString())) {
            auto switching = service.setActive(false, stored->id);
            const bool off = co_await std::move(switching);
            if (!off) co_return failure(kVirtualNotOff);
        }
        service.removeConfig(stored->id);
        co_return Model::encode(LumarenControlResponse::success());
    }

    VirtualDisplayConfig changed = *stored;
    if (edit.name) changed.name = *edit.name;
    changed.width = edit.width;
    changed.height = edit.height;
    changed.refreshRate = edit.refreshRate;
    changed.startsHiDPI = edit.hiDPI;
    auto& loop = co_await platform::currentLoop();
    const double since = loop.uptime();
    auto updating = service.performUpdateConfigAction(changed);
    const bool updated = co_await std::move(updating);
    report("virtual_edit", updated, since);
    if (!updated) co_return failure("virtual display could not be changed");
    co_return respond(changed);
}

}  // namespace lumaren
