/*
 * Gives very wide external displays HiDPI sizes above their own widest HiDPI mode, by creating a
 * virtual display of the wanted size and making the physical one mirror it. applyNow creates or
 * reuses the virtual display, sets its mode, arms the mirror and saves the size; restoreNow undoes
 * this, and reapplyNow repeats it from the saved size. These run through chain_, while reconcile,
 * recoverStrandedMirrors and teardownAll act outside it. active_ owns the virtual displays by
 * physical id, and activePhysicalIDs publishes its keys, so the two must change together.
 */
#include "LumarenApp/hidpi/MirroredModeService.hpp"

#include <algorithm>
#include <mutex>

#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Task;

namespace {

const platform::Log& mirroredModeServiceLog() {
    static const platform::Log l("mirroredmode");
    return l;
}

// The events setLooksLike waits for between attempts: the virtual display being added or changing
// mode.
constexpr std::uint32_t kSetModeOrAdd =
    platform::ReconfigFlag::setMode | platform::ReconfigFlag::add;

std::string sizeText(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// "3008x1259" → its numbers: pieces between the "x"s, empty ones and non-numbers dropped.
std::vector<int> numbersOf(const std::string& text) {
    std::vector<int> numbers;
    std::size_t start = 0;
    // For "3008x1259" the first pass takes 0 to 4 and moves start to 5, the second takes 5 to 9
    // and moves it to 10, past the size of 9, which ends the loop.
    while (start <= text.size()) {
        const auto end = std::min(text.find('x', start), text.size());
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        // Nine digits at most, since 999999999 still fits an int and std::stoi therefore cannot
        // throw.
        if (piece.empty() || piece.size() > 9) continue;
        if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(std::stoi(piece));
    }
    return numbers;
}

// The HiDPI mode of a logical size: the same width and height in points, with twice the width in
// pixels. For 3008x1259 that means 6016 pixels across. The doubling is done in 64 bits so that it
// cannot overflow.
bool isTwin(const platform::WindowServerMode& m, int width, int height) {
    return static_cast<int>(m.width) == width && static_cast<int>(m.height) == height &&
           static_cast<std::int64_t>(m.pixelWidth) == 2 * static_cast<std::int64_t>(width);
}

}  // namespace

MirroredModeService::MirroredModeService(Dependencies d)
    : loop_(d.loop),
      ws_(d.windowServer),
      defaults_(d.defaults),
      reconfigEvents_(d.reconfigEvents),
      resolution_(d.resolution),
      mirror_(d.mirror),
      guard_(d.panelGuard),
      takeLayoutSnapshot_(std::move(d.takeLayoutSnapshot)),
      usage_(d.usage),
      nameFormat_(std::move(d.nameFormat)) {}

MirroredModeService::~MirroredModeService() = default;

// ---- Stops and the mirror display ----

std::vector<LogicalSize> MirroredModeService::beyondCapStops(
    bool builtin, int nativeWidth, int nativeHeight, const std::vector<DisplayMode>& modes) {
    if (builtin) return {};
    // Needs a native width at least twice the height: 5120x1440 (3.56) qualifies, 3840x2160 (1.78)
    // does not. The zero check comes first and keeps the division valid.
    if (nativeWidth <= 0 || nativeHeight <= 0 ||
        static_cast<double>(nativeWidth) / static_cast<double>(nativeHeight) < 2.0)
        return {};
    // The cap is the widest logical width among the display's HiDPI modes. Without a HiDPI mode
    // there is no cap to go beyond, and so no stops.
    int cap = 0;
    bool any = false;
    for (const auto& m : modes)
        if (m.isHiDPI) {
            cap = any ? std::max(cap, m.width) : m.width;
            any = true;
        }
    if (!any || cap <= 0) return {};
    std::vector<LogicalSize> stops;
    // Both bounds are strict: on a 5120-wide display with a cap of 2560, a 3840-wide size would be
    // kept, while 2560 and 5120 would be left out.
    for (const auto& size : smoothScaledLogicalSizes(nativeWidth, nativeHeight, 0.5))
        if (size.width > cap && size.width < nativeWidth) stops.push_back(size);
    return stops;
}

std::vector<LogicalSize> MirroredModeService::beyondCapStops(const DisplayInfo& display) {
    const auto native = display.nativeResolution();
    return beyondCapStops(display.isBuiltin.get(), native.width, native.height,
                          display.availableModes.get());
}

platform::VirtualDisplayDescriptor MirroredModeService::mirrorDescriptor(
    const Physical& physical, const std::string& nameFormat) {
    platform::VirtualDisplayDescriptor d;
    std::string name = nameFormat;
    // The first "%s" takes the physical display's name: "%s Mirror" with "Wide" gives "Wide
    // Mirror". A format without it is not used at all, and the name becomes "Wide (Lumaren)".
    if (const auto at = name.find("%s"); at != std::string::npos)
        name.replace(at, 2, physical.name);
    else
        name = physical.name + " (Lumaren)";
    d.name = std::move(name);
    d.vendorID = kVendor;
    d.serialNumber = kSerial;
    // Mixes vendor and model so that different displays tend to get different product ids. Equal
    // numbers cancel out to 0, which the fallback replaces.
    const std::uint32_t product = physical.vendor ^ physical.model;
    d.productID = product != 0 ? product : kFallbackProduct;
    // With no physical size reported, one is worked out at 110 pixels per inch: 5120 pixels become
    // 5120 / 110 * 25.4, about 1182 mm.
    if (physical.millimetres.width > 0)
        d.sizeInMillimeters = physical.millimetres;
    else
        d.sizeInMillimeters = {physical.nativeWidth / 110.0 * 25.4,
                               physical.nativeHeight / 110.0 * 25.4};
    // Stops are narrower than the native width, so twice the native size leaves room for their
    // doubled pixel widths. Negative sizes become 0 before the unsigned cast.
    d.maxPixelsWide = static_cast<std::uint32_t>(std::max(0, physical.nativeWidth) * 2);
    d.maxPixelsHigh = static_cast<std::uint32_t>(std::max(0, physical.nativeHeight) * 2);
    return d;
}

std::vector<platform::VirtualDisplayMode> MirroredModeService::mirrorModes(
    const std::vector<LogicalSize>& stops, LogicalSize mustInclude, double refreshRate) {
    auto sizes = stops;
    // The size being applied is declared even when it is not among the stops; otherwise
    // setLooksLike would have no mode to switch to.
    if (std::find(sizes.begin(), sizes.end(), mustInclude) == sizes.end())
        sizes.push_back(mustInclude);
    std::vector<platform::VirtualDisplayMode> modes;
    for (const auto& s : sizes) {
        if (s.width <= 0 || s.height <= 0) continue;
        const auto w = static_cast<std::uint32_t>(s.width);
        const auto h = static_cast<std::uint32_t>(s.height);
        // Each size is declared twice, doubled and plain: 3008x1259 gives 6016x2518 and 3008x1259.
        // setLooksLike later looks for the mode that pairs the two, 3008 points wide on 6016
        // pixels.
        modes.push_back({2 * w, 2 * h, refreshRate});
        modes.push_back({w, h, refreshRate});
    }
    return modes;
}

// ---- Apply and undo ----

Task<bool> MirroredModeService::performApplyAction(std::shared_ptr<DisplayInfo> display, int width,
                                                   int height) {
    // Apply, restore and reapply enter through chain_. Work already inside it calls applyNow or
    // restoreNow directly and does not queue a second time.
    return chain_.run<bool>(
        [this, display, width, height] { return applyNow(display, width, height); });
}

Task<bool> MirroredModeService::restore(DisplayID physicalID) {
    return chain_.run<bool>([this, physicalID] { return restoreNow(physicalID); });
}

// Has two paths: a display that already has a virtual one gets its size changed and, if needed,
// its mirror armed again; any other gets a fresh virtual display, which is rolled back when a
// later step fails. The size is saved only after the mirror is in place.
Task<bool> MirroredModeService::applyNow(std::shared_ptr<DisplayInfo> display, int width,
                                         int height) {
    if (display->isBuiltin.get()) co_return false;
    if (!takeLayoutSnapshot_ || !takeLayoutSnapshot_()) co_return false;
    const DisplayID physical = display->displayID;
    const std::string size = sizeText(width, height);

    // Reconcile leaves the entry alone until this apply is over.
    struct Applying {
        // The destructor runs on each co_return below, so the mark cannot be left behind. It
        // checks alive first because the coroutine may end after the service has gone.
        MirroredModeService* self;
        std::weak_ptr<int> alive;
        DisplayID id;
        ~Applying() {
            if (!alive.expired()) self->applying_.erase(id);
        }
    } applying{this, alive_, physical};
    applying_.insert(physical);

    if (auto held = active_.find(physical); held != active_.end()) {
        // A copy of the pointer, so the virtual display outlives the awaits below even if
        // teardownAll empties active_ meanwhile.
        const auto virtualDisplay = held->second;
        const DisplayID v = virtualDisplay->displayID();
        const bool ok = co_await setLooksLike(width, height, v);
        if (!ok) {
            mirroredModeServiceLog().error("apply ", size,
                                           ": setLooksLike failed on existing virtual ", v);
            // The entry stays: the virtual display was there before this call, and a failed size
            // change does not end its mirror.
            co_return false;
        }
        bool shown = true;
        // A mirror that still stands is left alone, which saves a second transaction.
        if (ws_.mirrorMaster(physical) != v) {
            mirroredModeServiceLog().info("apply ", size, ": reused virtual ", v,
                                          ", re-arming mirror");
            shown = co_await mirror_.enableMirror(v, physical);
        } else {
            mirroredModeServiceLog().info("apply ", size, ": reused virtual ", v);
        }
        // The new size comes back after a reconnect too.
        if (shown) remember(width, height, *display);
        co_return shown;
    }

    // Noted before the await. If teardownAll runs during creation it cannot see the new display,
    // and a changed count then tells this call to let it go instead of registering it after the
    // clean-up.
    const auto teardowns = teardowns_;
    auto virtualDisplay = co_await createMirrorVirtualGuarded(display, {width, height});
    if (!virtualDisplay) {
        mirroredModeServiceLog().error("apply ", size, ": createMirrorVirtual failed");
        co_return false;
    }
    if (teardowns != teardowns_) {
        mirroredModeServiceLog().notice("apply ", size,
                                        ": the app is quitting, virtual display let go");
        co_return false;
    }
    const DisplayID v = virtualDisplay->displayID();
    // Registered before the mode and mirror steps, so that rollBack, restoreNow and teardownAll
    // can find it from here on.
    active_[physical] = virtualDisplay;
    auto ids = activePhysicalIDs.get();
    ids.insert(physical);
    activePhysicalIDs.set(std::move(ids));

    // The mode comes before the mirror, so the physical display does not first show the virtual
    // one at some other size.
    if (!co_await setLooksLike(width, height, v)) {
        mirroredModeServiceLog().error("apply ", size, ": setLooksLike failed on fresh virtual ",
                                       v);
        co_await rollBack(physical, v);
        co_return false;
    }
    if (!co_await mirror_.enableMirror(v, physical)) {
        mirroredModeServiceLog().error("apply ", size, ": enableMirror failed (virtual ", v,
                                       " -> physical ", physical, ")");
        co_await rollBack(physical, v);
        co_return false;
    }
    mirroredModeServiceLog().info("apply ", size, ": mirrored physical ", physical,
                                  " onto virtual ", v);
    remember(width, height, *display);
    co_return true;
}

// Undoes a fresh apply: through the window server only when the mirror took; otherwise there
// is no mirror to end, and letting the display go is all there is to do.
Task<void> MirroredModeService::rollBack(DisplayID physical, DisplayID virtualID) {
    // The window server is asked, not the result of enableMirror: a transaction that timed out may
    // still have landed.
    if (ws_.mirrorMaster(physical) == virtualID)
        (void)co_await restoreNow(physical);
    else
        drop(physical);
}

// With no entry there is nothing to undo, which counts as success. The saved size is not touched
// here; forgetSaved does that.
Task<bool> MirroredModeService::restoreNow(DisplayID physicalID) {
    auto held = active_.find(physicalID);
    if (held == active_.end()) co_return true;
    const DisplayID v = held->second->displayID();
    mirroredModeServiceLog().info("restore: unmirroring physical ", physicalID,
                                  ", destroying virtual ", v);
    // On failure the entry and its virtual display are kept, so a later restore can try again.
    if (!co_await mirror_.disableMirror(physicalID)) {
        mirroredModeServiceLog().error("restore: unmirror of physical ", physicalID,
                                       " failed, keeping virtual ", v);
        co_return false;
    }
    // The virtual display's id was read above because the entry is gone after this. The wait then
    // gives the window server time to take the display offline before the next queued action
    // starts.
    drop(physicalID);
    co_await waitForDisplayOffline(v);
    co_return true;
}

void MirroredModeService::drop(DisplayID physicalID) {
    active_.erase(physicalID);
    auto ids = activePhysicalIDs.get();
    // Observers get a new set only when the id was really in it.
    if (ids.erase(physicalID)) activePhysicalIDs.set(std::move(ids));
}

Task<std::shared_ptr<platform::VirtualDisplay>> MirroredModeService::createMirrorVirtualGuarded(
    std::shared_ptr<DisplayInfo> display, LogicalSize mustInclude) {
    const auto native = display->nativeResolution();
    // Checked before the guard is raised, so this exit has nothing to lower.
    if (native.width < 1 || native.height < 1) co_return nullptr;
    const int generation = guard_.begin();
    auto made = co_await createMirrorVirtual(std::move(display), mustInclude);
    loop_.postAfter(kGuardRelease, [this, alive = std::weak_ptr<int>(alive_), generation] {
        // Only this action's own raise is lowered: a later prompt keeps the panel open.
        if (!alive.expired()) guard_.clear(generation);
    });
    co_return made;
}

Task<std::shared_ptr<platform::VirtualDisplay>> MirroredModeService::createMirrorVirtual(
    std::shared_ptr<DisplayInfo> display, LogicalSize mustInclude) {
    const auto native = display->nativeResolution();
    Physical physical;
    physical.name = display->name.get();
    physical.vendor = display->vendorNumber;
    physical.model = display->modelNumber;
    physical.millimetres = ws_.sizeMillimeters(display->displayID);
    physical.nativeWidth = native.width;
    physical.nativeHeight = native.height;
    // A missing or zero refresh rate stays unset, and the modes are then declared at 60 Hz.
    if (const auto& current = display->currentDisplayMode.get();
        current && current->refreshRate > 0)
        physical.refreshRate = current->refreshRate;
    const auto descriptor = mirrorDescriptor(physical, nameFormat_);
    const auto modes =
        mirrorModes(beyondCapStops(*display), mustInclude, physical.refreshRate.value_or(60.0));
    if (modes.empty()) {
        mirroredModeServiceLog().error("createMirrorVirtual: no beyond-cap stops (native ",
                                       native.width, "x", native.height, ")");
        co_return nullptr;
    }
    auto made = ws_.createVirtualDisplay(descriptor);
    if (!made) {
        mirroredModeServiceLog().error("createMirrorVirtual: CGVirtualDisplay init returned nil");
        co_return nullptr;
    }
    // The background call holds its own copies of the settings and of the display pointer, so both
    // last even if the wait times out first.
    platform::VirtualDisplaySettings settings{true, modes};
    // Named, not a temporary of the co_await expression: the compiler mishandles those.
    auto apply = platform::CGHelpers::runWithTimeout(
        kTimeout, false, [made, settings] { return made->applySettings(settings); });
    const bool ok = co_await apply;
    // The id is asked for only once the settings are applied. A null id counts as failure, since
    // the mode and mirror steps need a real one.
    const DisplayID number = ok ? made->displayID() : platform::kNullDisplay;
    if (ok && number != platform::kNullDisplay) {
        mirroredModeServiceLog().info("createMirrorVirtual: virtual ", number, " up, ",
                                      modes.size(), " modes declared");
        co_return made;
    }
    mirroredModeServiceLog().error("createMirrorVirtual: applySettings ",
                                   ok ? "ok but null displayID" : "failed", " (", modes.size(),
                                   " modes)");
    co_return nullptr;
}

// Tries to bring the virtual display to the HiDPI mode of the given size. A fresh display may not
// list its modes yet, so each failed attempt is followed by a wait for a reconfiguration event and
// a new look, up to kLooksLikeAttempts times.
Task<bool> MirroredModeService::setLooksLike(int width, int height, DisplayID virtualID) {
    for (int attempt = 0; attempt < kLooksLikeAttempts; ++attempt) {
        // The first attempt does not wait. The outcome of the wait is ignored: after a time-out
        // the modes are simply looked at again.
        if (attempt > 0)
            (void)co_await reconfigEvents_.next(virtualID, kSetModeOrAdd, kLooksLikeWait);
        // Already in the wanted mode, perhaps from an earlier attempt that landed late, so no
        // switch is needed.
        if (const auto current = ws_.currentMode(virtualID);
            current && isTwin(*current, width, height))
            co_return true;
        // Among matching modes the highest refresh rate wins, 120 over 60; on a tie the first
        // listed stays.
        std::optional<platform::WindowServerMode> best;
        if (const auto modes = ws_.modes(virtualID, true))
            for (const auto& m : *modes)
                if (isTwin(m, width, height) && (!best || m.refreshRate > best->refreshRate))
                    best = m;
        if (best) {
            const bool switched = co_await resolution_.applyModeSync(
                *best, virtualID, platform::ConfigScope::session);
            if (switched) co_return true;
        }
    }
    // Read once more just for the log, to tell a mode that never appeared from one that was there
    // but could not be applied.
    const auto modes =
        ws_.modes(virtualID, true).value_or(std::vector<platform::WindowServerMode>{});
    const bool twin = std::any_of(modes.begin(), modes.end(),
                                  [&](const auto& m) { return isTwin(m, width, height); });
    mirroredModeServiceLog().error("setLooksLike ", sizeText(width, height), " on ", virtualID,
                                   ": gave up after ", kLooksLikeAttempts, " attempts, ",
                                   modes.size(), " modes enumerated, HiDPI twin ",
                                   twin ? "present (apply failed)" : "never minted");
    co_return false;
}

// Returns at once when the display is already offline or the list cannot be read; otherwise waits
// for its removal, kOfflineWait at most.
Task<void> MirroredModeService::waitForDisplayOffline(DisplayID display) {
    const auto online = ws_.onlineDisplays();
    if (!online || std::find(online->begin(), online->end(), display) == online->end()) co_return;
    (void)co_await reconfigEvents_.next(display, platform::ReconfigFlag::remove, kOfflineWait);
}

// ---- Remembered sizes ----

std::map<std::string, std::string> MirroredModeService::saved() const {
    std::map<std::string, std::string> out;
    const auto stored = defaults_.dictionaryForKey(kSavedKey);
    if (!stored || !stored->is_object()) return out;
    // Entries that are not strings are skipped, and as writeSaved replaces the whole dictionary,
    // the next write leaves them out.
    for (const auto& [key, value] : stored->items())
        if (value.is_string()) out[key] = value.get<std::string>();
    return out;
}

void MirroredModeService::writeSaved(const std::map<std::string, std::string>& values) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values) object[key] = value;
    defaults_.setObject(kSavedKey, std::move(object));
}

void MirroredModeService::remember(int width, int height, const DisplayInfo& display) {
    auto values = saved();
    // Keyed by UUID, while active_ is keyed by display id. The text has the form numbersOf reads
    // back, such as "3008x1259".
    values[display.displayUUID()] = sizeText(width, height);
    writeSaved(values);
}

void MirroredModeService::forgetSaved(const DisplayInfo& display) {
    auto values = saved();
    if (values.erase(display.displayUUID())) writeSaved(values);
}

Task<void> MirroredModeService::reapplySaved(std::shared_ptr<DisplayInfo> display) {
    auto reapply = chain_.run<bool>([this, display] { return reapplyQueued(display); });
    (void)co_await std::move(reapply);
}

// Gives reapplyNow a bool result to fit chain_.run<bool>; the true says nothing about whether a
// size was applied.
Task<bool> MirroredModeService::reapplyQueued(std::shared_ptr<DisplayInfo> display) {
    co_await reapplyNow(std::move(display));
    co_return true;
}

Task<void> MirroredModeService::reapplyNow(std::shared_ptr<DisplayInfo> display) {
    // Checked when its turn in the chain comes, since an apply queued earlier may have set up the
    // mirror by then.
    if (active_.count(display->displayID)) co_return;
    const auto values = saved();
    const auto it = values.find(display->displayUUID());
    if (it == values.end()) co_return;
    const std::string& text = it->second;
    const auto numbers = numbersOf(text);
    const auto stops = beyondCapStops(*display);
    // The saved size must still be an exact stop, because the stops follow from the display's
    // current modes. A size that no longer fits is logged and stays saved.
    if (numbers.size() == 2 &&
        std::find(stops.begin(), stops.end(), LogicalSize{numbers[0], numbers[1]}) != stops.end()) {
        mirroredModeServiceLog().info("reapply ", text, " on ", display->displayID);
        const double since = loop_.clock().uptime();
        const bool applied = co_await applyNow(display, numbers[0], numbers[1]);
        if (usage_) usage_->action(vy::ActionName::mirrorHiDPI, applied, since);
        co_return;
    }
    mirroredModeServiceLog().info("reapply ", text, ": no longer a mirror stop on ",
                                  display->displayID);
}

// ---- The display list, and the way out ----

void MirroredModeService::reconcile(const std::set<DisplayID>& online) {
    // Collected first and dropped afterwards, because drop erases from active_ and would
    // invalidate the iterator of the loop.
    std::vector<DisplayID> gone;
    for (const auto& [physical, virtualDisplay] : active_) {
        if (applying_.count(physical)) continue;
        const DisplayID v = virtualDisplay->displayID();
        // A layout put back (before sleep, after wake) ends the mirror but leaves the mirror
        // display behind: an entry whose physical display no longer mirrors it is gone too.
        if (!online.count(physical) || !online.count(v) || ws_.mirrorMaster(physical) != v)
            gone.push_back(physical);
    }
    for (const auto physical : gone) drop(physical);
}

// Ends mirrors that hang on a virtual display this service does not hold. Such displays are known
// by vendor and serial number; the product id differs from one physical display to another and
// cannot serve for that.
void MirroredModeService::recoverStrandedMirrors() {
    const auto online = ws_.onlineDisplays();
    if (!online || online->empty()) return;
    std::set<DisplayID> ours;
    for (const auto& [physical, virtualDisplay] : active_) ours.insert(virtualDisplay->displayID());
    for (const auto s : *online) {
        if (ws_.vendorNumber(s) != kVendor || ws_.serialNumber(s) != kSerial) continue;
        if (ours.count(s)) continue;
        const auto target = mirror_.mirrorTargets(s);
        if (!target) continue;
        mirroredModeServiceLog().notice("Freeing display ", *target,
                                        " from stranded mirror display ", s);
        // The service pointer and the id are parameters, so they live in the coroutine's frame
        // after the temporary lambda is gone.
        tasks_.start(loop_, [](MirrorService* m, DisplayID t) -> Task<void> {
            (void)co_await m->disableMirror(t);
        }(&mirror_, *target));
    }
}

// Blocks the caller while the unmirrors run on background threads, at most for the given time
// clamped to between 0 and kTeardownWait. It does not go through chain_, so it does not wait for
// queued work.
void MirroredModeService::teardownAll(double within) {
    // Raised even when active_ is empty, because an applyNow may be creating a virtual display at
    // this moment.
    ++teardowns_;
    if (!active_.empty()) {
        struct Progress {
            std::mutex mutex;
            std::size_t done = 0;
        };
        // Shared with the threads, since one that hangs may finish after this function has
        // returned.
        auto progress = std::make_shared<Progress>();
        auto& clock = loop_.clock();
        const std::size_t count = active_.size();
        for (const auto& [physical, virtualDisplay] : active_)
            platform::runInBackground([&ws = ws_, &clock, progress, p = physical] {
                (void)MirrorService::configureMirror(ws, p, platform::kNullDisplay);
                {
                    std::lock_guard lock(progress->mutex);
                    ++progress->done;
                }
                // Called after the lock is released, so a woken waiter can take the mutex to read
                // the count.
                clock.notifyWaiters();
            });
        // A hung window server must not hold up quitting.
        const double wait = std::clamp(within, 0.0, kTeardownWait);
        const bool all = clock.waitFor(wait, [&] {
            std::lock_guard lock(progress->mutex);
            return progress->done == count;
        });
        if (!all)
            mirroredModeServiceLog().error("teardown: not every unmirror finished within ", wait,
                                           " s; letting the mirror displays go anyway");
    }
    // Letting a mirror display go ends its mirror in any case.
    active_.clear();
    activePhysicalIDs.set({});
}

}  // namespace lumaren
