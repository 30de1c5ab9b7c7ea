/*
 * Keeps the user's virtual displays: it loads and saves their records, makes and drops the
 * displays, and brings each to its wanted mode. Work that waits on the window server goes through
 * one queue, with public methods queueing a matching "Now" method; inside the queue the Now
 * methods call each other directly, as waiting there for a newly queued operation would wait on
 * itself. destroyAll and removeConfig act at once, outside the queue, so a creation under way
 * compares counters after its wait to learn that it was let go. A display is held by its object in
 * activeDisplayObjects_, and activeConfigIDs publishes the ids of those held.
 */
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"

#include <algorithm>

#include "LumarenApp/displays/RefreshRateFormat.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/Log.hpp"
#include "VyApp/UsageNames.hpp"
#include "VyCore/Digest.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

namespace {

// Built on first use, so it does not depend on the order in which static objects are set up.
const platform::Log& virtualDisplayServiceLog() {
    static const platform::Log l("virtualdisplay");
    return l;
}

constexpr std::uint32_t kSetModeFlag = platform::ReconfigFlag::setMode;
// The first width or height that no longer fits the 32-bit fields of the descriptor and the modes.
constexpr std::int64_t kLimit = std::int64_t{1} << 32;

// The result is dereferenced unchecked, so this counts on randomUUIDString giving the dashed
// 36-character form that parseID takes.
platform::Uuid freshID() {
    return *VirtualDisplayConfig::parseID(vy::randomUUIDString());
}

}  // namespace

VirtualDisplayService::VirtualDisplayService(Dependencies d)
    : loop_(d.loop),
      ws_(d.windowServer),
      defaults_(d.defaults),
      reconfigEvents_(d.reconfigEvents),
      resolution_(d.resolution),
      guard_(d.panelGuard),
      takeLayoutSnapshot_(std::move(d.takeLayoutSnapshot)),
      usage_(d.usage),
      defaultName_(std::move(d.defaultName)),
      demoMode_(d.demoMode) {
    // Demo mode shows one made-up record and returns before the stored ones are read. saveConfigs
    // does nothing in this mode either, so the user's stored list stays as it is.
    if (demoMode_) {
        configs.set({VirtualDisplayConfig{freshID(), defaultName_, 1920, 1080, 60, true, false,
                                          std::nullopt}});
        return;
    }
    loadConfigs();
}

VirtualDisplayService::~VirtualDisplayService() {
    // Who still waits for the launch creation goes on (or is let go with its loop).
    launchCreationEnded();
}

// The operation may start long after the caller has returned, so the lambdas passed in capture
// their arguments by value.
template <class T>
Task<T> VirtualDisplayService::queued(std::function<Task<T>()> operation) {
    return chain_.run<T>(std::move(operation));
}

// ---- Stored records ----

void VirtualDisplayService::loadConfigs() {
    const auto data = defaults_.dataForKey(kConfigsKey);
    if (!data) {
        // dataForKey gives nothing both for a missing key and for a value of another type; this
        // tells the two apart, as only the second has something to keep.
        if (defaults_.objectExists(kConfigsKey)) {
            // Something else than data: nothing to read, but kept aside all the same.
            const std::string text = defaults_.object(kConfigsKey).dump();
            unreadable_ = std::vector<std::uint8_t>(text.begin(), text.end());
            virtualDisplayServiceLog().error(
                "Stored virtual displays are not data; starting with none");
        }
        return;
    }
    auto decoded = decodeVirtualDisplayConfigs(*data);
    for (const auto& problem : decoded.problems)
        virtualDisplayServiceLog().error("Stored virtual display left out: ", problem);
    // Held in memory only for now: the stored value is still in place until the first save
    // overwrites it.
    if (!decoded.intact) unreadable_ = *data;
    // A copied or hand-edited value may repeat an id: every record must be reachable by its own
    // (an id names the record to switch or remove), so a repeat gets a fresh one, kept by saving
    // once.
    std::set<std::string> seen;
    bool renamed = false;
    for (auto& c : decoded.configs) {
        // The first record with an id keeps it, and later ones with the same id are renamed. With
        // ids A, B, A the third gets a new one, and with it new product and serial numbers.
        if (seen.insert(c.idString()).second) continue;
        const auto old = c.idString();
        do c.id = freshID();
        while (!seen.insert(c.idString()).second);
        renamed = true;
        virtualDisplayServiceLog().notice("Stored virtual display \"", c.name, "\" repeats the id ",
                                          old, "; it is now ", c.idString());
    }
    configs.set(decoded.configs);
    // Without this save the repeated record would get a different id, and so a different display
    // identity, at every launch.
    if (renamed) saveConfigs();

    if (std::none_of(decoded.configs.begin(), decoded.configs.end(),
                     [](const VirtualDisplayConfig& c) { return c.autoCreate; }))
        return;
    // First in the queue: every operation asked for before it has run waits for it.
    launchPending_ = true;
    tasks_.start(loop_, queued<bool>([this] { return createAtLaunch(); }));
}

void VirtualDisplayService::saveConfigs() {
    if (demoMode_) return;
    // The copy is written before the main key is overwritten, and let go afterwards so that later
    // saves do not write it again.
    if (unreadable_) {
        // What did not decode is not thrown away with the first save.
        defaults_.setData(kUnreadableKey, *unreadable_);
        unreadable_.reset();
        virtualDisplayServiceLog().notice(
            "The stored virtual displays that could not be read are kept under ", kUnreadableKey);
    }
    defaults_.setData(kConfigsKey, encodeVirtualDisplayConfigs(configs.get()));
}

// The pointer leads into the published list, so it must not be used after configs.set or across a
// wait. Callers that wait copy the record first.
const VirtualDisplayConfig* VirtualDisplayService::find(const platform::Uuid& id) const {
    for (const auto& c : configs.get())
        if (c.id == id) return &c;
    return nullptr;
}

// `since` is the uptime read when the action began; without a usage_ object nothing is reported.
void VirtualDisplayService::report(const char* action, bool success, double since) {
    if (usage_) usage_->action(action, success, since);
}

std::string VirtualDisplayService::summary(const VirtualDisplayConfig& config) {
    std::string text = std::to_string(config.width) + " \u00D7 " + std::to_string(config.height) +
                       " \u00B7 " + RefreshRateFormat::label(config.refreshRate);
    // The suffix follows how the display starts, not whether HiDPI modes are declared: a record
    // with hiDPI set but startsHiDPI absent has no suffix.
    if (config.startsHiDPI.value_or(false)) text += " \u00B7 HiDPI";
    return text;
}

// ---- Creation ----

Task<bool> VirtualDisplayService::createNow(VirtualDisplayConfig config) {
    // Refuses only sizes that are not positive or would be cut off by the casts to 32 bits; the
    // narrower accepted range is not tested here. It comes before the guard is raised, so a
    // refusal leaves the panel's flag alone.
    if (config.width <= 0 || config.width >= kLimit || config.height <= 0 ||
        config.height >= kLimit)
        co_return false;
    // The panel stays open while the window server reconfigures, and for a moment after.
    const int generation = guard_.begin();
    const bool created = co_await createAttempt(std::move(config));
    // Runs after success and failure alike. The service may be gone by then, hence the weak
    // pointer. If this creation took generation 4 and a prompt has since taken 5, clear(4) changes
    // nothing.
    loop_.postAfter(kGuardRelease, [this, alive = std::weak_ptr<int>(alive_), generation] {
        // Only this creation's own raise is lowered: a later prompt keeps the panel open.
        if (!alive.expired()) guard_.clear(generation);
    });
    co_return created;
}

Task<bool> VirtualDisplayService::createAttempt(VirtualDisplayConfig config) {
    const std::string key = config.idString();
    // Both counters are read before the first wait and compared after it. A key not seen before
    // starts at 0, so its first removal already shows as a change.
    const auto releaseAll = releaseAllEpoch_;
    const auto removal = removals_[key];

    bool hiDPI = false;
    // HiDPI modes are declared only once the layout snapshot has been taken; a missing snapshot
    // function counts as a failure. Records without HiDPI skip the snapshot.
    if (config.hiDPI) {
        if (!takeLayoutSnapshot_ || !takeLayoutSnapshot_()) {
            virtualDisplayServiceLog().error("Virtual display ", key,
                                             ": the layout snapshot failed");
            co_return false;
        }
        hiDPI = true;
    }
    platform::VirtualDisplayDescriptor descriptor;
    descriptor.name = config.name.empty() ? defaultName_ : config.name;
    // Vendor, product and serial together are how alreadyExists, presetUUID and
    // configuredRefreshRate match a display to its record later.
    descriptor.vendorID = kVendor;
    descriptor.productID = config.productID();
    descriptor.serialNumber = config.serialNumber();
    // Pixels become millimetres at 110 pixels per inch: 1920 / 110 × 25.4 is about 443 mm, and
    // 1080 gives about 249 mm.
    descriptor.sizeInMillimeters = {static_cast<double>(config.width) / 110.0 * 25.4,
                                    static_cast<double>(config.height) / 110.0 * 25.4};
    descriptor.maxPixelsWide = static_cast<std::uint32_t>(config.width);
    descriptor.maxPixelsHigh = static_cast<std::uint32_t>(config.height);
    platform::WindowServerError refusal;
    auto display = ws_.createVirtualDisplay(descriptor, &refusal);
    if (!display) {
        if (refusal.code == platform::WindowServerError::noneAvailable)
            virtualDisplayServiceLog().error("Virtual display ", key,
                                             ": the window server made none, as it already "
                                             "holds the most it can (",
                                             platform::kVirtualDisplayLimit, ")");
        else
            virtualDisplayServiceLog().error("Virtual display ", key,
                                             ": the window server made none");
        co_return false;
    }
    platform::VirtualDisplaySettings settings{hiDPI, virtualDisplayModes(config, hiDPI)};
    // The call holds its own reference: a late answer after the time-out lets the display go
    // when it returns.
    // Named, not a temporary of the co_await expression: the compiler mishandles those.
    auto apply = platform::CGHelpers::runWithTimeout(
        kApplyTimeout, false, [display, settings] { return display->applySettings(settings); });
    const bool applied = co_await apply;
    // A refusal and a time-out both arrive as false. Nothing has been recorded yet, so returning
    // gives up this function's reference and leaves no trace in the maps.
    if (!applied) {
        virtualDisplayServiceLog().error("Virtual display ", key,
                                         ": its settings were refused or not applied in ",
                                         kApplyTimeout, " s");
        co_return false;
    }
    const DisplayID number = display->displayID();
    if (number == platform::kNullDisplay) {
        virtualDisplayServiceLog().error("Virtual display ", key, ": no display number");
        co_return false;
    }
    // destroyAll or removeConfig may have run during the wait, when there was no object yet for
    // them to drop. Keeping the display now would bring back what the user had just let go.
    if (releaseAllEpoch_ != releaseAll || removals_[key] != removal) {
        virtualDisplayServiceLog().notice("Virtual display ", key,
                                          " was let go while it was being made");
        co_return false;
    }
    // A record that already had a display has it replaced; the old one goes.
    activeDisplayObjects_[key] = std::move(display);
    // The object is already in the map when the id is published, so whoever reacts to the change
    // can look the display up.
    auto ids = activeConfigIDs.get();
    ids.insert(key);
    activeConfigIDs.set(std::move(ids));
    // The mode is only striven for: the creation counts as a success even when the wanted mode is
    // not reached.
    co_await applyConfiguredResolution(number, config);
    co_return true;
}

Task<bool> VirtualDisplayService::createReported(VirtualDisplayConfig config) {
    // Taken before the creation starts, so the time reported covers the whole of it.
    const double since = loop_.clock().uptime();
    const bool created = co_await createNow(std::move(config));
    report(vy::ActionName::virtualCreate, created, since);
    co_return created;
}

Task<void> VirtualDisplayService::applyConfiguredResolution(DisplayID display,
                                                            VirtualDisplayConfig config) {
    // Each pass looks afresh and does one of three things: waits to see that the right mode stays,
    // switches to it, or waits for it to be listed. The fixed number of passes ends the loop
    // quietly when the system keeps changing the mode or does not offer it.
    for (int pass = 0; pass < kModePasses; ++pass) {
        const auto current = ws_.currentMode(display);
        if (current && isWantedMode(*current, config)) {
            // Settled unless the system changes the mode again.
            const bool changed = co_await reconfigEvents_.next(display, kSetModeFlag, kModeSettle);
            if (!changed) co_return;
            continue;
        }
        // A copy, because the mode list ends with the if below. The first match in the window
        // server's order is taken.
        std::optional<platform::WindowServerMode> wanted;
        if (const auto modes = ws_.modes(display, true))
            for (const auto& m : *modes)
                if (isWantedMode(m, config)) {
                    wanted = m;
                    break;
                }
        // The answer of the switch is dropped on purpose: the next pass reads the current mode,
        // and that decides. When no listed mode fits, the wait below gives the display time to
        // change before the next look.
        if (wanted) {
            (void)co_await resolution_.applyModeSync(*wanted, display,
                                                     platform::ConfigScope::session);
            continue;
        }
        (void)co_await reconfigEvents_.next(display, kSetModeFlag, kModeSettle);
    }
}

Task<bool> VirtualDisplayService::createAtLaunch() {
    co_await platform::sleepFor(kLaunchDelay);
    // The records as they stand now: one removed meanwhile is not made, one edited is made as
    // it is now.
    std::vector<platform::Uuid> ids;
    // Only the ids are gathered, since each creation waits and the list may be edited or shortened
    // meanwhile; the record is looked up again just before its turn.
    for (const auto& c : configs.get())
        if (c.autoCreate) ids.push_back(c.id);
    for (const auto& id : ids) {
        const auto* record = find(id);
        if (!record || !record->autoCreate) continue;
        const VirtualDisplayConfig config = *record;
        // Skips a record whose display is already held or already online with the same numbers.
        // The result of a creation is ignored, so one failure does not keep the following records
        // from being made.
        if (activeConfigIDs.get().count(config.idString()) || alreadyExists(config)) continue;
        (void)co_await createReported(config);
    }
    // Reached whatever the single creations gave, so those who wait are let go even when all of
    // them failed.
    launchCreationEnded();
    co_return true;
}

void VirtualDisplayService::launchCreationEnded() {
    launchPending_ = false;
    // The list is emptied before anyone is resumed, so no waiter is resumed twice when this runs
    // again from the destructor. The flag is already down, so a waiter that asks again returns at
    // once.
    for (auto& resume : std::exchange(launchWaiters_, {})) resume(true);
}

Task<void> VirtualDisplayService::launchCreationDone() {
    // Nothing to wait for when no launch creation is pending or it has ended; otherwise the caller
    // sleeps until launchCreationEnded calls its callback.
    if (!launchPending_) co_return;
    auto ended = platform::withCallback<bool>(
        [this](std::function<void(bool)> resume) { launchWaiters_.push_back(std::move(resume)); });
    (void)co_await ended;
}

bool VirtualDisplayService::alreadyExists(const VirtualDisplayConfig& config) {
    const auto online = ws_.onlineDisplays();
    // When the list can't be read the display counts as absent, so its creation is tried.
    if (!online) return false;
    return std::any_of(online->begin(), online->end(), [&](DisplayID d) {
        // All three numbers must agree, as the vendor alone is shared by the displays of all
        // records.
        return ws_.vendorNumber(d) == kVendor && ws_.modelNumber(d) == config.productID() &&
               ws_.serialNumber(d) == config.serialNumber();
    });
}

// ---- Operations ----

Task<bool> VirtualDisplayService::performCreateAction(VirtualDisplayConfig config) {
    // Goes to createNow directly, so this way neither stores the record nor reports the action.
    return queued<bool>([this, config] { return createNow(config); });
}

Task<bool> VirtualDisplayService::addAndCreate(VirtualDisplayConfig config) {
    return queued<bool>([this, config] { return addNow(config); });
}

Task<bool> VirtualDisplayService::addNow(VirtualDisplayConfig config) {
    // Asked before the wait. A record that is already stored gets its display made again, but its
    // stored fields are not replaced by those passed in.
    const bool known = find(config.id) != nullptr;
    const bool created = co_await createReported(config);
    if (created && !known) {
        // The list is read after the creation, so changes made during the wait are kept. A failed
        // creation stores nothing.
        auto list = configs.get();
        list.push_back(config);
        configs.set(std::move(list));
        saveConfigs();
    }
    co_return created;
}

Task<bool> VirtualDisplayService::performUpdateConfigAction(VirtualDisplayConfig config) {
    return queued<bool>([this, config] { return updateNow(config); });
}

Task<bool> VirtualDisplayService::updateNow(VirtualDisplayConfig edited) {
    auto list = configs.get();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const VirtualDisplayConfig& c) { return c.id == edited.id; });
    if (it == list.end()) co_return false;
    // The old values are copied before they are overwritten, as they decide below how much has to
    // be done to the live display.
    const VirtualDisplayConfig old = *it;
    *it = edited;
    configs.set(std::move(list));
    // Saved before the display is touched, so the edit stays even if making the display again
    // fails.
    saveConfigs();

    const std::string key = edited.idString();
    // Only these four fields call for a new display. A changed name or autoCreate is just saved,
    // and a live display keeps the name it was made with until it is next created.
    if (old.width == edited.width && old.height == edited.height && old.hiDPI == edited.hiDPI &&
        old.refreshRate == edited.refreshRate) {
        // How the display starts needs only a switch of mode, so a live display is kept and
        // brought to its new target.
        if (old.startsHiDPI != edited.startsHiDPI) {
            if (auto held = activeDisplayObjects_.find(key); held != activeDisplayObjects_.end())
                co_await applyConfiguredResolution(held->second->displayID(), edited);
        }
        co_return true;
    }
    // A record whose display is not up is done once saved; editing does not switch it on.
    if (!activeConfigIDs.get().count(key)) co_return true;
    if (auto held = activeDisplayObjects_.find(key); held != activeDisplayObjects_.end()) {
        // The number is read first, because the object is gone after destroy. The new display will
        // carry the same product and serial numbers, as the id is unchanged, so the old one is
        // given time to leave.
        const DisplayID number = held->second->displayID();
        destroy(edited.id);
        co_await waitForDisplayOffline(number);
    } else {
        destroy(edited.id);
    }
    const bool created = co_await createReported(edited);
    co_return created;
}

Task<bool> VirtualDisplayService::setActive(bool on, platform::Uuid configID) {
    return queued<bool>([this, on, configID] { return setActiveNow(on, configID); });
}

Task<bool> VirtualDisplayService::setActiveNow(bool on, platform::Uuid configID) {
    const auto* record = find(configID);
    if (!record) co_return false;
    // A copy, since the pointer from find would not outlast a change of the list during the waits
    // below.
    const VirtualDisplayConfig config = *record;
    const std::string key = config.idString();
    if (on) {
        if (!activeConfigIDs.get().count(key)) {
            const bool created = co_await createReported(config);
            if (!created) co_return false;
        }
        // Looked up again even after a successful creation: destroyAll may have emptied the map
        // while the mode was being settled.
        auto held = activeDisplayObjects_.find(key);
        if (held == activeDisplayObjects_.end()) co_return false;
        const DisplayID number = held->second->displayID();
        // Looks first and sleeps after, so a display already online answers without delay. With
        // kOnlinePolls at 3 there would be four looks and three sleeps. A false here leaves the
        // display held.
        for (int poll = 0;; ++poll) {
            if (ws_.isOnline(number)) co_return true;
            if (poll == kOnlinePolls) co_return false;
            co_await platform::sleepFor(kOnlinePoll);
        }
    }
    auto held = activeDisplayObjects_.find(key);
    // Switching off what is not held is already done, so it succeeds.
    if (held == activeDisplayObjects_.end()) co_return true;
    const DisplayID number = held->second->displayID();
    const auto active = ws_.activeDisplays();
    // Without the list nobody can tell whether another display would remain, so this one is kept.
    if (!active) co_return false;
    // With only display 7 active, switching 7 off is refused; with 7 and 9 active it may go.
    if (std::none_of(active->begin(), active->end(), [&](DisplayID d) { return d != number; }))
        co_return false;  // never the only active display
    destroy(configID);
    co_await waitForDisplayOffline(number);
    // The wait gives no result and also ends on its time-out, so the window server is asked again.
    co_return !ws_.isOnline(number);
}

Task<void> VirtualDisplayService::waitForDisplayOffline(DisplayID display) {
    const auto online = ws_.onlineDisplays();
    // Checked before waiting, because a removal that has already happened sends no further event
    // and the wait would run its full time. An unreadable list ends the wait at once too.
    if (!online || std::find(online->begin(), online->end(), display) == online->end()) co_return;
    (void)co_await reconfigEvents_.next(display, platform::ReconfigFlag::remove, kOfflineWait);
}

Task<void> VirtualDisplayService::applyConfiguredRefreshRate(DisplayID display) {
    // Queued so that it does not change the mode in the middle of a creation or an edit; the
    // caller only learns that it has ended.
    auto apply = queued<bool>([this, display] { return refreshRateNow(display); });
    (void)co_await std::move(apply);
}

Task<bool> VirtualDisplayService::refreshRateNow(DisplayID display) {
    // Without a matching record or a current mode there is nothing to aim for, and the display is
    // left alone.
    const auto rate = configuredRefreshRate(display);
    const auto current = ws_.currentMode(display);
    if (!rate || !current) co_return false;
    // A record made for the occasion, never stored.
    VirtualDisplayConfig transient{freshID(),
                                   "",
                                   current->pixelWidth,
                                   current->pixelHeight,
                                   *rate,
                                   true,
                                   false,
                                   current->width < current->pixelWidth};
    // Only the rate differs from what is shown now. A display with 3840 × 2160 pixels that looks
    // like 1920 × 1080 keeps both sizes and is moved to the record's rate. The fresh id and the
    // empty name play no part in choosing the mode.
    co_await applyConfiguredResolution(display, transient);
    co_return true;
}

bool VirtualDisplayService::destroy(const platform::Uuid& configID) {
    const std::string key = configID.toString();
    auto held = activeDisplayObjects_.find(key);
    if (held == activeDisplayObjects_.end()) return false;
    // Giving up this reference is what takes the display away. The id is published as gone only
    // afterwards, so observers find map and set in agreement. The removal counter is left alone,
    // so this by itself does not stop a creation under way.
    activeDisplayObjects_.erase(held);
    auto ids = activeConfigIDs.get();
    ids.erase(key);
    activeConfigIDs.set(std::move(ids));
    return true;
}

void VirtualDisplayService::destroyAll() {
    // Counted up first, so a creation still waiting finds the epoch changed and drops its display
    // instead of adding it to the emptied map. The records stay stored.
    ++releaseAllEpoch_;
    activeDisplayObjects_.clear();
    activeConfigIDs.set({});
}

void VirtualDisplayService::removeConfig(const platform::Uuid& id) {
    const double since = loop_.clock().uptime();
    const std::string key = id.toString();
    // Marks a creation of this record that is still under way as unwanted; destroy can only reach
    // a display already in the map.
    ++removals_[key];
    destroy(id);
    auto list = configs.get();
    std::erase_if(list, [&](const VirtualDisplayConfig& c) { return c.id == id; });
    configs.set(std::move(list));
    saveConfigs();
    // Success means that the id is no longer among the active ones; it does not wait for the
    // display to go offline.
    report(vy::ActionName::virtualDelete, !activeConfigIDs.get().count(key), since);
}

// ---- Answers ----

bool VirtualDisplayService::isVirtualDisplay(DisplayID display) {
    // The vendor number also answers for displays that this service does not hold; those it does
    // hold are recognised by number whatever vendor is reported.
    if (ws_.vendorNumber(display) == kVendor) return true;
    return std::any_of(activeDisplayObjects_.begin(), activeDisplayObjects_.end(),
                       [&](const auto& entry) { return entry.second->displayID() == display; });
}

std::optional<DisplayID> VirtualDisplayService::displayID(const platform::Uuid& configID) const {
    // Answers only for displays held here, so a stored record that is switched off gives nothing.
    auto held = activeDisplayObjects_.find(configID.toString());
    if (held == activeDisplayObjects_.end()) return std::nullopt;
    return held->second->displayID();
}

std::string VirtualDisplayService::presetUUID(const DisplayInfo& display) {
    // The record's UUID is worked out from its id, so a preset still finds the display after it
    // was dropped and made again. A display of this vendor without a record falls through to its
    // own UUID.
    if (display.vendorNumber == kVendor)
        for (const auto& c : configs.get())
            if (c.productID() == display.modelNumber && c.serialNumber() == display.serialNumber)
                return c.displayUUID();
    return display.displayUUID();
}

std::optional<double> VirtualDisplayService::configuredRefreshRate(DisplayID display) {
    // Tested first, so another maker's display that happens to share a model and serial number is
    // not taken for a record's.
    if (ws_.vendorNumber(display) != kVendor) return std::nullopt;
    const auto model = ws_.modelNumber(display);
    const auto serial = ws_.serialNumber(display);
    for (const auto& c : configs.get())
        if (c.productID() == model && c.serialNumber() == serial) return c.refreshRate;
    return std::nullopt;
}

}  // namespace lumaren
