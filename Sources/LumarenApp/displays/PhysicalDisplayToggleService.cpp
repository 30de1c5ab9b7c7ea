/*
 * Keeps the list of displays taken out of the layout, runs the changes to it one at a time and
 * stores it in the defaults. A user's request goes through tracked(), which publishes it as
 * changing, then waits its turn in connectionQueue_ before the primitive acts. Parking the
 * built-in display uses the same queue but skips tracked() and has its own record, parked_, and
 * its own key. A successful disconnect adds a record to disconnected_, and reconcile() drops it
 * once the display is online again. At start the stored records are loaded first and then
 * completed from what the window server holds out.
 */
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/ScreenCount.hpp"
#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Runtime/Log.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;
using Outcome = tl::expected<void, ToggleError>;

namespace {

const platform::Log& physicalDisplayToggleServiceLog() {
    static const platform::Log l("display");
    return l;
}

// Reads a JSON integer only if it fits T, so an out-of-range stored value is refused instead of
// wrapping. For std::uint16_t, 65535 is read, while 65536, -1 and 3.0 all give none.
template <class T>
std::optional<T> integerIn(const nlohmann::json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
        return static_cast<T>(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
    // The sign is tested before the cast: a negative number cast to unsigned turns huge, so -5
    // would be refused even for a signed T.
    if (i >= 0 &&
        static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(i);
}

// The form the display list stores for a display without a window-server UUID.
std::string fallbackUUID(platform::WindowServer& ws, DisplayID d) {
    // Identities are compared as plain strings, so this must spell the form exactly as
    // adoptHeldOut() and LayoutDisconnect::heldOutNumber() do. Changing it in one place alone
    // would stop records from matching their displays.
    std::string s = "v";
    s += std::to_string(ws.vendorNumber(d));
    s += "-m";
    s += std::to_string(ws.modelNumber(d));
    s += "-s";
    s += std::to_string(ws.serialNumber(d));
    return s;
}

}  // namespace

// Optional fields are written only when they are set, so "not known" survives a round trip and
// doesn't turn into false or 0. disconnectedDisplayFromJson() reads the same keys back.
nlohmann::json toJson(const DisconnectedDisplay& r) {
    nlohmann::json j = nlohmann::json::object();
    j["uuid"] = r.uuid;
    j["displayID"] = r.displayID;
    j["name"] = r.name;
    j["width"] = r.width;
    j["height"] = r.height;
    if (r.isBuiltin) j["isBuiltin"] = *r.isBuiltin;
    if (r.returnInput) j["returnInput"] = *r.returnInput;
    if (r.companions) j["companions"] = *r.companions;
    return j;
}

// Reads one record or refuses it whole: the five plain fields must be there with the right type
// and range, and nothing is filled in with a default. One companion that isn't a string also
// refuses the entire record.
std::optional<DisconnectedDisplay> disconnectedDisplayFromJson(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    auto field = [&](const char* key) -> const nlohmann::json* {
        const auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    };
    const auto* uuid = field("uuid");
    const auto* id = field("displayID");
    const auto* name = field("name");
    const auto* width = field("width");
    const auto* height = field("height");
    if (!uuid || !id || !name || !width || !height) return std::nullopt;
    if (!uuid->is_string() || !name->is_string()) return std::nullopt;
    DisconnectedDisplay r;
    r.uuid = uuid->get<std::string>();
    r.name = name->get<std::string>();
    const auto displayID = integerIn<std::uint32_t>(*id);
    const auto w = integerIn<std::int64_t>(*width);
    const auto h = integerIn<std::int64_t>(*height);
    if (!displayID || !w || !h) return std::nullopt;
    r.displayID = *displayID;
    r.width = *w;
    r.height = *h;
    // An optional key that is absent or null is absent; present, it must be well formed.
    if (const auto* b = field("isBuiltin"); b && !b->is_null()) {
        if (!b->is_boolean()) return std::nullopt;
        r.isBuiltin = b->get<bool>();
    }
    if (const auto* input = field("returnInput"); input && !input->is_null()) {
        const auto value = integerIn<std::uint16_t>(*input);
        if (!value) return std::nullopt;
        r.returnInput = *value;
    }
    if (const auto* c = field("companions"); c && !c->is_null()) {
        if (!c->is_array()) return std::nullopt;
        std::vector<std::string> companions;
        for (const auto& e : *c) {
            if (!e.is_string()) return std::nullopt;
            companions.push_back(e.get<std::string>());
        }
        r.companions = std::move(companions);
    }
    return r;
}

// Awaiting this gives the caller the queue: at once when it is free, otherwise in order of
// arrival. Each turn taken needs one release() after it, or those waiting behind it never run.
platform::WithCallback<bool> DisplayConnectionQueue::turn() {
    return platform::withCallback<bool>([this](std::function<void(bool)> go) {
        if (!busy_) {
            busy_ = true;
            go(true);
            return;
        }
        waiting_.push_back(std::move(go));
    });
}

void DisplayConnectionQueue::release() {
    // busy_ falls only when nobody waits. While the turn is handed on it stays true, so a turn()
    // called meanwhile joins the end of the line.
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    // The turn passes straight on: nothing can slip in between.
    auto next = std::move(waiting_.front());
    // Taken off the line before it is called, because the call can resume a task that comes back
    // to this queue and changes waiting_.
    waiting_.pop_front();
    next(true);
}

PhysicalDisplayToggleService::PhysicalDisplayToggleService(Dependencies d)
    : loop_(d.loop),
      ws_(d.windowServer),
      registry_(d.registry),
      workspace_(d.workspace),
      defaults_(d.defaults),
      usage_(d.usage),
      primitive_(d.primitive),
      isEligibleForHDRToggle_(std::move(d.isEligibleForHDRToggle)),
      isHDREnabled_(std::move(d.isHDREnabled)),
      isVirtualDisplay_(std::move(d.isVirtualDisplay)),
      autoDisconnectBuiltin_(std::move(d.autoDisconnectBuiltin)),
      heldOutNumber_(std::move(d.heldOutNumber)) {
    // Both stored records must be loaded before adoptHeldOut() runs: it skips the displays they
    // name. Without the parked record, a parked built-in display would be listed as one the user
    // took out.
    loadDesired();
    loadParked();
    // What the platform holds out is listed, whatever the stored list says: a display nobody
    // lists can't be brought back.
    adoptHeldOut();
    observeSleepAndWake();
    const auto online = ws_.onlineDisplays();
    const auto ids = online.value_or(std::vector<DisplayID>{});
    // The empty check matters because all_of() is true for an empty range; an unreadable or empty
    // display list would otherwise pass for sleeping screens.
    screensAsleep_ = !ids.empty() && std::all_of(ids.begin(), ids.end(),
                                                 [this](DisplayID id) { return ws_.isAsleep(id); });
    if (screensAsleep_)
        physicalDisplayToggleServiceLog().notice(
            "started with the screens asleep: the restore waits for the wake");
}

Task<Outcome> PhysicalDisplayToggleService::disconnect(std::shared_ptr<DisplayInfo> display,
                                                       std::optional<std::uint16_t> returnInput,
                                                       bool fromPreset) {
    // Taken before the request is queued, so it marks when the request was made and not when its
    // turn came.
    const double since = loop_.clock().uptime();
    // Everything is copied from the live display now, while it is still in the layout; its name
    // and size could not be read from there once it is out. The bounds lose any fraction in the
    // cast.
    DisconnectedDisplay record;
    record.uuid = display->displayUUID();
    record.displayID = display->displayID;
    record.name = display->name.get();
    const auto bounds = display->bounds.get();
    record.width = static_cast<std::int64_t>(bounds.size.width);
    record.height = static_cast<std::int64_t>(bounds.size.height);
    record.isBuiltin = display->isBuiltin.get();
    record.returnInput = returnInput;
    auto* primitive = primitive_;
    // Without a primitive the request still takes its turn and answers unsupportedPlatform, so no
    // record is stored for it.
    std::function<Task<Outcome>()> queued = [primitive, record, fromPreset]() -> Task<Outcome> {
        if (!primitive)
            co_return tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform});
        const Outcome outcome = co_await primitive->disconnect(record, fromPreset);
        co_return outcome;
    };
    // Storing the record is part of the tracked operation, so it is on the list before the change
    // stops being published and before the caller resumes. A record set aside after a time-out is
    // looked at again in reapplyParkedIfDocked().
    std::function<Task<Outcome>()> operation = [this, queued, record]() -> Task<Outcome> {
        auto running = connectionQueue_.run<Outcome>(queued);
        const Outcome outcome = co_await std::move(running);
        // The record is what brings it back: stored before the callers refresh the list.
        if (outcome) remember(record);
        // A disconnect that answered too late may still happen; its record is kept once it has.
        if (!outcome && outcome.error().kind == ToggleError::Kind::timedOut)
            awaitingLateCommit_.push_back(record);
        co_return outcome;
    };
    auto changing = tracked(record.uuid, std::move(operation));
    const Outcome outcome = co_await std::move(changing);
    if (usage_) usage_->action(vy::ActionName::disconnect, outcome.has_value(), since);
    co_return outcome;
}

// Only a user's request reaches the primitive; any other answers unsupportedPlatform and changes
// nothing, as the automatic return of the built-in display goes through unpark(). Success doesn't
// remove the record here: reconcile() does that when the display shows up online.
Task<Outcome> PhysicalDisplayToggleService::reconnect(std::string uuid, bool byUser) {
    const double since = loop_.clock().uptime();
    Outcome outcome = tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform});
    if (byUser) {
        auto* primitive = primitive_;
        std::function<Task<Outcome>()> queued = [primitive, uuid]() -> Task<Outcome> {
            if (!primitive)
                co_return tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform});
            const Outcome o = co_await primitive->reconnect(uuid, true);
            co_return o;
        };
        std::function<Task<Outcome>()> operation = [this, queued, uuid]() -> Task<Outcome> {
            // The user wants the parked built-in display back while docked: it stays until the
            // machine is undocked. Set first, so the refresh its return causes doesn't park it.
            const bool wasStandingDown = standDownUntilUndock_;
            const bool parkedOne = parked_ && parked_->uuid == uuid;
            if (parkedOne) standDownUntilUndock_ = true;
            auto running = connectionQueue_.run<Outcome>(queued);
            const Outcome o = co_await std::move(running);
            // Goes back to the earlier value, not to false: the flag may have been set already by
            // a previous request that succeeded, and a failed one must not undo that.
            if (parkedOne && !o) standDownUntilUndock_ = wasStandingDown;
            co_return o;
        };
        auto changing = tracked(uuid, std::move(operation));
        outcome = co_await std::move(changing);
    }
    if (usage_) usage_->action(vy::ActionName::reconnect, outcome.has_value(), since);
    co_return outcome;
}

Task<Outcome> PhysicalDisplayToggleService::tracked(std::string uuid,
                                                    std::function<Task<Outcome>()> operation) {
    // Listed as changing until it has run, whoever asked; a second request for the same change
    // runs after it in the queue, where the primitive finds the display in that state already.
    auto change = std::make_shared<Change>();
    // The Change is shared by changes_, the running carryOut() and the waiting caller, so it lives
    // until the last of them lets go of it.
    change->uuid = std::move(uuid);
    changes_.push_back(change);
    publishChanging();
    // The operation runs as a task of its own, and the caller only waits for its answer.
    tasks_.start(loop_, carryOut(change, std::move(operation)));
    auto answer = platform::withCallback<Outcome>([change](std::function<void(Outcome)> done) {
        // carryOut() may have finished by now. It goes through `waiting` just once, so a callback
        // added after that would never be called; the stored outcome answers directly instead.
        if (change->outcome)
            done(*change->outcome);
        else
            change->waiting.push_back(std::move(done));
    });
    const Outcome outcome = co_await answer;
    co_return outcome;
}

Task<void> PhysicalDisplayToggleService::carryOut(std::shared_ptr<Change> change,
                                                  std::function<Task<Outcome>()> operation) {
    auto running = operation();
    const Outcome outcome = co_await std::move(running);
    // The order counts: the outcome is stored for late askers, the change leaves the list and the
    // new set is published, and only then are the callers resumed, so they don't see their own
    // finished change as still running.
    change->outcome = outcome;
    std::erase(changes_, change);
    publishChanging();
    // The callbacks are moved out first, so a resumed caller can't alter the vector while it is
    // being walked.
    for (auto& done : std::exchange(change->waiting, {})) done(outcome);
}

// Two changes to the same display are one entry in the set. When the first of them ends the uuid
// stays published, the set compares equal and nothing is written; it goes when the second ends.
void PhysicalDisplayToggleService::publishChanging() {
    std::set<std::string> uuids;
    for (const auto& c : changes_) uuids.insert(c->uuid);
    if (uuids != changing_.get()) changing_.set(std::move(uuids));
}

// Looks at the listed records only; a parked built-in display answers false here.
bool PhysicalDisplayToggleService::isDisconnected(const std::string& uuid) const {
    const auto& list = disconnected_.get();
    return std::any_of(list.begin(), list.end(),
                       [&](const DisconnectedDisplay& r) { return r.uuid == uuid; });
}

// Collects the product names the registry gives for attached displays. An entry lacking any level
// of the nested dictionaries is skipped, and an unreadable registry gives an empty set, which
// leaves reconnectable() with the built-in displays alone.
std::set<std::string> PhysicalDisplayToggleService::attachedProductNames() {
    std::set<std::string> names;
    const auto services = registry_.matching("IOMobileFramebufferShim");
    if (!services) return names;
    for (const auto entry : *services) {
        const auto attributes = registry_.property(entry, "DisplayAttributes");
        const auto* outer = attributes ? attributes->dictionary() : nullptr;
        if (!outer) continue;
        const auto product = outer->find("ProductAttributes");
        const auto* inner = product == outer->end() ? nullptr : product->second.dictionary();
        if (!inner) continue;
        const auto name = inner->find("ProductName");
        if (name == inner->end() || !name->second.string()) continue;
        names.insert(*name->second.string());
    }
    return names;
}

std::vector<DisconnectedDisplay> PhysicalDisplayToggleService::reconnectable() {
    const auto products = attachedProductNames();
    std::vector<DisconnectedDisplay> out;
    for (const auto& r : disconnected_.get()) {
        const bool builtin = r.isBuiltin.value_or(false);
        // A prefix is enough because the stored name may say more than the product name: a record
        // named "Panel (2)" matches the product "Panel".
        const bool attached = std::any_of(products.begin(), products.end(),
                                          [&](const auto& p) { return r.name.starts_with(p); });
        if (builtin || attached) out.push_back(r);
    }
    return out;
}

// Drops the records whose displays are online again and saves what is left. With records A and B
// and displays B and C online, only A stays.
void PhysicalDisplayToggleService::reconcile() {
    if (disconnected_.get().empty()) return;
    const auto online = ws_.onlineDisplays();
    if (!online) {
        // An unreadable list says nothing about which displays are back.
        physicalDisplayToggleServiceLog().error(
            "reconcile: the online display list could not be read");
        return;
    }
    std::set<std::string> present;
    for (const DisplayID d : *online) {
        if (const auto uuid = ws_.uuid(d)) {
            present.insert(uuid->toString());
            continue;
        }
        // Records made from the display list hold its own form; older ones the number.
        present.insert("id-" + std::to_string(d));
        present.insert(fallbackUUID(ws_, d));
    }
    const auto& list = disconnected_.get();
    const bool anyBack = std::any_of(list.begin(), list.end(), [&](const DisconnectedDisplay& r) {
        return present.count(r.uuid) > 0;
    });
    if (!anyBack) {
        // The baseline is taken only while every listed display is still out; when one has come
        // back, the previous baseline is kept.
        baselineModes_ = currentStates({});
        return;
    }
    disconnected_.modify([&](std::vector<DisconnectedDisplay>& records) {
        std::erase_if(records,
                      [&](const DisconnectedDisplay& r) { return present.count(r.uuid) > 0; });
    });
    saveDesired();
}

// Reads the mode, rotation and HDR state of the online displays not in `excluding`. A display
// whose mode can't be read is left out, and an unreadable display list gives an empty result.
std::vector<DisplayState> PhysicalDisplayToggleService::currentStates(
    const std::set<DisplayID>& excluding) {
    std::vector<DisplayState> states;
    for (const DisplayID d : ws_.onlineDisplays().value_or(std::vector<DisplayID>{})) {
        if (excluding.count(d)) continue;
        const auto mode = ws_.currentMode(d);
        if (!mode) continue;
        DisplayState s{d, *mode, ws_.rotation(d), std::nullopt};
        // hdr stays unset, which is not the same as false, for a display that isn't eligible or
        // when either callback was not supplied.
        if (isEligibleForHDRToggle_ && isHDREnabled_ && isEligibleForHDRToggle_(d))
            s.hdr = isHDREnabled_(d);
        states.push_back(std::move(s));
    }
    return states;
}

// Leaves the choice of which active displays count to ScreenCount. An unreadable list gives an
// empty result, which reapplyParkedIfDocked() takes as undocked.
std::vector<DisplayID> PhysicalDisplayToggleService::viewableActiveDisplays() {
    std::vector<ScreenCount::Entry> entries;
    for (const DisplayID d : ws_.activeDisplays().value_or(std::vector<DisplayID>{}))
        entries.push_back({d, isVirtualDisplay_ && isVirtualDisplay_(d), ws_.isBuiltin(d),
                           ws_.vendorNumber(d), ws_.modelNumber(d)});
    std::vector<DisplayID> ids;
    for (const auto& e : ScreenCount::viewable(entries)) ids.push_back(e.id);
    return ids;
}

// Replaces the record with the same uuid or adds a new one, so taking a display out again
// refreshes its entry and doesn't double it. The list is saved at once.
void PhysicalDisplayToggleService::remember(const DisconnectedDisplay& record) {
    disconnected_.modify([&](std::vector<DisconnectedDisplay>& records) {
        const auto it =
            std::find_if(records.begin(), records.end(),
                         [&](const DisconnectedDisplay& r) { return r.uuid == record.uuid; });
        if (it != records.end())
            *it = record;
        else
            records.push_back(record);
    });
    saveDesired();
}

// Works in three steps: it stores disconnects that went through late, ends the stand-down once
// undocked, then parks or brings back the built-in display. The first two come before the early
// returns, so they happen even where the automatic disconnect is off.
void PhysicalDisplayToggleService::reapplyParkedIfDocked() {
    // Disconnects that timed out but went through after all.
    if (heldOutNumber_ && !awaitingLateCommit_.empty()) {
        // Those still not held out go on waiting for a later call, with equal records kept once,
        // so repeated time-outs don't make the list grow.
        std::vector<DisconnectedDisplay> waiting;
        for (auto& r : awaitingLateCommit_) {
            if (heldOutNumber_(r.uuid))
                remember(r);
            else if (std::find(waiting.begin(), waiting.end(), r) == waiting.end())
                waiting.push_back(std::move(r));
        }
        awaitingLateCommit_ = std::move(waiting);
    }
    const auto viewable = viewableActiveDisplays();
    // Undocked means that no viewable display is external: built-in alone is undocked, built-in
    // plus one external is docked. No viewable display at all counts as undocked too, so a parked
    // display is brought back then.
    const bool undocked = std::all_of(viewable.begin(), viewable.end(),
                                      [this](DisplayID d) { return ws_.isBuiltin(d); });
    if (standDownUntilUndock_ && undocked) standDownUntilUndock_ = false;

    // Holding the built-in display out while docked.
    if (!primitive_ || parkedReapplyInFlight_) return;
    if (!autoDisconnectBuiltin_ || !autoDisconnectBuiltin_()) return;
    if (undocked) {
        // Nothing else to look at: the parked built-in display comes back.
        if (parked_ && heldOutNumber_ && heldOutNumber_(parked_->uuid)) {
            parkedReapplyInFlight_ = true;
            tasks_.start(loop_, unpark(parked_->uuid));
        }
        return;
    }
    if (standDownUntilUndock_) return;
    for (const auto& info : displayManager_ ? displayManager_->displays.get() : DisplayList{}) {
        if (!info->isBuiltin.get() || !ws_.isActive(info->displayID)) continue;
        DisconnectedDisplay record;
        record.uuid = info->displayUUID();
        record.displayID = info->displayID;
        record.name = info->name.get();
        const auto bounds = info->bounds.get();
        record.width = static_cast<std::int64_t>(bounds.size.width);
        record.height = static_cast<std::int64_t>(bounds.size.height);
        record.isBuiltin = true;
        // Raised before the task starts, because park() lowers it at its end; until then further
        // calls leave the built-in display alone.
        parkedReapplyInFlight_ = true;
        tasks_.start(loop_, park(std::move(record)));
        return;
    }
}

// The caller has checked that primitive_ is set, so it is used here without a test. The record
// goes to parked_ and not to disconnected_, which keeps the automatic choice apart from the user's
// own.
Task<void> PhysicalDisplayToggleService::park(DisconnectedDisplay record) {
    auto* primitive = primitive_;
    std::function<Task<Outcome>()> operation = [primitive, record]() -> Task<Outcome> {
        const Outcome o = co_await primitive->disconnect(record, false);
        co_return o;
    };
    const Outcome outcome = co_await connectionQueue_.run<Outcome>(std::move(operation));
    // Lowered on failure as well, so a later reapplyParkedIfDocked() can try again.
    parkedReapplyInFlight_ = false;
    if (!outcome) {
        physicalDisplayToggleServiceLog().error("the built-in display stays: ",
                                                outcome.error().description());
        co_return;
    }
    physicalDisplayToggleServiceLog().notice("the built-in display is parked while docked");
    parked_ = record;
    saveParked();
}

// Takes the uuid by value, because clearParked() resets parked_ right after starting this task,
// while it may still be waiting for its turn. parked_ itself is not changed here.
Task<void> PhysicalDisplayToggleService::unpark(std::string uuid) {
    auto* primitive = primitive_;
    std::function<Task<Outcome>()> operation = [primitive, uuid]() -> Task<Outcome> {
        const Outcome o = co_await primitive->reconnect(uuid, false);
        co_return o;
    };
    const Outcome outcome = co_await connectionQueue_.run<Outcome>(std::move(operation));
    parkedReapplyInFlight_ = false;
    if (!outcome)
        physicalDisplayToggleServiceLog().error("the parked built-in display stays out: ",
                                                outcome.error().description());
    else
        physicalDisplayToggleServiceLog().notice("the parked built-in display is back");
}

void PhysicalDisplayToggleService::saveParked() {
    if (!parked_) return;
    const auto text = toJson(*parked_).dump();
    defaults_.setData(kParkedKey, platform::PropertyValue::Data(text.begin(), text.end()));
}

// The display has to be asked about and its return started before parked_ is reset, since both
// need its uuid. Clearing the stand-down lets parking begin afresh if the automatic disconnect is
// turned on later.
void PhysicalDisplayToggleService::clearParked() {
    // Whoever turns the automatic disconnect off wants the built-in display back.
    if (primitive_ && parked_ && heldOutNumber_ && heldOutNumber_(parked_->uuid)) {
        parkedReapplyInFlight_ = true;
        tasks_.start(loop_, unpark(parked_->uuid));
    }
    parked_.reset();
    defaults_.removeObject(kParkedKey);
    standDownUntilUndock_ = false;
}

void PhysicalDisplayToggleService::loadDesired() {
    const auto data = defaults_.dataForKey(kDesiredKey);
    if (!data) return;
    const auto json = platform::JsonText::parseBounded(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), false);
    if (!json.is_array()) {
        physicalDisplayToggleServiceLog().error(
            "The stored list of displays held out does not read; the held-out displays "
            "are taken from the window server");
        return;
    }
    // A record that does not read costs that record alone: its display, when the window server
    // still holds it out, comes back through adoptHeldOut().
    std::vector<DisconnectedDisplay> records;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (auto r = disconnectedDisplayFromJson(json[i]))
            records.push_back(std::move(*r));
        else
            physicalDisplayToggleServiceLog().error("Stored held-out display ", i,
                                                    " does not read; left out");
    }
    // Not saved here: a record left out above stays in the defaults until the next saveDesired()
    // writes the list without it.
    disconnected_.set(std::move(records));
}

// Adds a record for each display the window server holds out that neither the stored list nor
// parked_ names. An unreadable answer adds nothing and leaves the stored records as they are.
void PhysicalDisplayToggleService::adoptHeldOut() {
    // Only where the platform can bring a display back.
    if (!primitive_) return;
    const auto held = ws_.disconnectedDisplays();
    if (!held) return;
    std::vector<DisconnectedDisplay> adopted;
    for (const auto& screen : *held) {
        // The forms the display list gives the display's identity.
        std::string uuid;
        if (screen.uuid) {
            uuid = screen.uuid->toString();
        } else {
            uuid = "v" + std::to_string(screen.vendor);
            uuid += "-m" + std::to_string(screen.model);
            uuid += "-s" + std::to_string(screen.serial);
        }
        // A screen without a UUID may be on record under either form: one with number 5 is also
        // known as "id-5". For a screen with a UUID only the UUID counts.
        const auto known = [&](const std::string& id) {
            return id == uuid || (!screen.uuid && id == "id-" + std::to_string(screen.number));
        };
        if (parked_ && known(parked_->uuid)) continue;
        const auto& list = disconnected_.get();
        if (std::any_of(list.begin(), list.end(),
                        [&](const DisconnectedDisplay& r) { return known(r.uuid); }))
            continue;
        DisconnectedDisplay record;
        record.uuid = uuid;
        record.displayID = screen.number;
        record.name = screen.name;
        // Its size when it was taken out is not known any more.
        record.width = 0;
        record.height = 0;
        // Left unset for other displays, not set to false; reconnectable() treats both alike.
        if (screen.builtin) record.isBuiltin = true;
        physicalDisplayToggleServiceLog().notice(
            "display ", screen.number, " (", screen.name,
            ") is held out of the layout but was not on the stored list (a crash before "
            "it was saved?): listed as not connected");
        adopted.push_back(std::move(record));
    }
    if (adopted.empty()) return;
    disconnected_.modify([&](std::vector<DisconnectedDisplay>& records) {
        records.insert(records.end(), adopted.begin(), adopted.end());
    });
    saveDesired();
}

// Writes the whole list each time. An empty list is stored as "[]", so records that were dropped
// don't come back at the next start.
void PhysicalDisplayToggleService::saveDesired() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : disconnected_.get()) list.push_back(toJson(r));
    const auto text = list.dump();
    defaults_.setData(kDesiredKey, platform::PropertyValue::Data(text.begin(), text.end()));
}

void PhysicalDisplayToggleService::loadParked() {
    const auto data = defaults_.dataForKey(kParkedKey);
    if (!data) return;
    const auto json = platform::JsonText::parseBounded(
        std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), false);
    // A stored record that doesn't read leaves parked_ empty; if the display is still held out,
    // adoptHeldOut() then lists it with the others.
    parked_ = disconnectedDisplayFromJson(json);
}

void PhysicalDisplayToggleService::observeSleepAndWake() {
    using platform::WorkspaceEvent;
    // The machine and its screens report sleep and wake separately. Either sleep event sets
    // screensAsleep_ and either wake event clears it, so one wake can call noteWake() twice; the
    // second call just moves lastWake_ on.
    wakeObservers_.push_back(
        workspace_.observe(WorkspaceEvent::didWake, loop_, [this] { noteWake(); }));
    wakeObservers_.push_back(
        workspace_.observe(WorkspaceEvent::screensDidWake, loop_, [this] { noteWake(); }));
    wakeObservers_.push_back(
        workspace_.observe(WorkspaceEvent::willSleep, loop_, [this] { screensAsleep_ = true; }));
    wakeObservers_.push_back(workspace_.observe(WorkspaceEvent::screensDidSleep, loop_,
                                                [this] { screensAsleep_ = true; }));
}

void PhysicalDisplayToggleService::noteWake() {
    lastWake_ = loop_.clock().monotonic();
    screensAsleep_ = false;
    physicalDisplayToggleServiceLog().notice("wake noted: the blackout restore allows ", 40,
                                             " re-polls for ", 15, " s");
}

// Joins the listed records with the parked one. The parked display is added only if it isn't
// listed already, which would show it twice, and only while the window server still holds it out.
std::vector<HeldOffDisplay> PhysicalDisplayToggleService::HeldOff::disconnected() {
    std::vector<HeldOffDisplay> out;
    for (const auto& r : service.disconnected_.get())
        out.push_back({r.uuid, r.displayID, r.name, r.isBuiltin});
    // The parked built-in display is held out too, while it is.
    if (const auto& p = service.parked_; p && !service.isDisconnected(p->uuid) &&
                                         service.heldOutNumber_ && service.heldOutNumber_(p->uuid))
        out.push_back({p->uuid, p->displayID, p->name, p->isBuiltin});
    return out;
}

}  // namespace lumaren
