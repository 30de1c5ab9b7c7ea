/*
 * Switches display modes and rotation through the window server, and carries a user's chosen mode
 * across the layout journal's put-backs and across sleep. A mode change settles the target display
 * and how long it lasts, then tries a transaction with the full mode object and, failing that, one
 * with the bare id, whose landing is confirmed through ReconfigEvents. Journal put-backs are kept
 * in `displaced_`, which the sleep snapshot reads to remember the chosen mode instead of the one
 * put back. After the wake, restores work from that snapshot; once the passes and the restores are
 * done, a last check decides whether the preset's mark may stay.
 */
#include "LumarenApp/displays/ResolutionService.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "LumarenApp/displays/OnBackground.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

using platform::ConfigScope;
using platform::DisplayID;
using platform::Task;
using platform::WindowServerMode;

namespace {

const platform::Log& resolutionServiceLog() {
    static const platform::Log l("display");
    return l;
}

constexpr std::uint32_t kSetModeFlag = 0x8;

// The refresh rates count as the same when either is unknown or they are within 1 Hz.
bool sameRate(double a, double b) {
    // 59.94 and 60 match; 59 and 60 do not, since a difference of exactly 1 is not below the
    // limit.
    return a == 0 || b == 0 || std::abs(a - b) < 1.0;
}

ResolutionService::SavedMode savedMode(const WindowServerMode& m) {
    // HiDPI means fewer logical points than pixels: 1920 wide on 3840 pixels is HiDPI, 1920 on
    // 1920 is not.
    return {static_cast<int>(m.width), static_cast<int>(m.height), m.refreshRate,
            m.width < m.pixelWidth};
}

ResolutionService::SavedMode savedMode(const displaykit::Mode& m) {
    return {m.logical.width, m.logical.height, m.hz, m.logical.width < m.pixels.width};
}

bool shows(const WindowServerMode& current, const ResolutionService::SavedMode& saved) {
    // Compares size, HiDPI and rate rather than mode ids, so another mode that looks the same
    // counts as shown.
    return static_cast<int>(current.width) == saved.width &&
           static_cast<int>(current.height) == saved.height &&
           (current.width < current.pixelWidth) == saved.hidpi &&
           sameRate(current.refreshRate, saved.refresh);
}

// A transaction that makes one change: it is cancelled when `stage` fails, else completed with
// `scope`; true when it completed.
std::function<bool()> oneChange(platform::WindowServer& ws, ConfigScope scope,
                                std::function<bool(platform::ConfigRef)> stage) {
    // The closure may still be running on the queue after its caller has timed out, so it owns
    // `stage`; the window server is held by reference and must outlive it.
    return [&ws, scope, stage = std::move(stage)] {
        const auto config = ws.beginConfig();
        if (!config) return false;
        if (!stage(*config)) {
            ws.cancelConfig(*config);
            return false;
        }
        return ws.completeConfig(*config, scope).has_value();
    };
}

}  // namespace

ResolutionService::ResolutionService(Dependencies d)
    : loop_(d.loop),
      ws_(d.windowServer),
      reconfigEvents_(d.reconfigEvents),
      layoutJournal_(d.layoutJournal),
      noteManualChange_(std::move(d.noteManualChange)),
      isVirtualDisplay_(std::move(d.isVirtualDisplay)),
      isShownThroughMirror_(std::move(d.isShownThroughMirror)) {
    d.defaults.removeObject(kLegacySavedModesKey);
    putBackConnection_ = layoutJournal_.putBack.connect(
        [this](const std::vector<displaykit::DisplayEngine::PutBack>& changes) {
            notePutBack(changes);
        });
}

void ResolutionService::notePutBack(
    const std::vector<displaykit::DisplayEngine::PutBack>& changes) {
    // Keeps the mode that was shown next to the recorded one, so that the sleep snapshot can bring
    // the former back. A change without a shown mode has nothing to bring back and counts as
    // lasting below.
    for (const auto& c : changes)
        if (c.modeChanged && c.shown)
            displaced_[c.uuid] = {savedMode(*c.shown), savedMode(c.recorded)};
    if (changes.empty()) return;
    // A place or a mirror set put back stays put back: the displays no longer show what a
    // preset applied, and its mark goes, as after a change by hand.
    const bool lasting = std::any_of(changes.begin(), changes.end(), [](const auto& c) {
        // A mode change whose earlier mode is unknown is lasting too: no later check could tell
        // whether it came back.
        return c.moved || c.mirroringChanged || (c.modeChanged && !c.shown);
    });
    if (lasting) return unmarkPreset();
    // Modes put back as the system goes to sleep come back after the wake (the sleep snapshot
    // that follows remembers the chosen ones): the passes then judge. Any other put-back leaves
    // the displays elsewhere.
    if (!std::all_of(changes.begin(), changes.end(), [](const auto& c) { return c.beforeSleep; }))
        return unmarkPreset();
    // Only identities are kept here; the modes to compare with are in `displaced_`.
    for (const auto& c : changes) putBackAtSleep_.insert(c.uuid);
}

void ResolutionService::unmarkPreset() {
    // With the mark gone, the check after the wake has nothing left to judge.
    putBackAtSleep_.clear();
    if (noteManualChange_) noteManualChange_();
}

void ResolutionService::wakePassesEnded() {
    // The check needs both the passes and the restores to be over. If a restore is still running,
    // this flag stays set and the last restore to finish runs the check.
    passesEnded_ = true;
    if (restoresRunning_ == 0) checkPutBackAtSleep();
}

void ResolutionService::checkPutBackAtSleep() {
    // Reset so that restores finishing later do not run the check again before the next passes
    // have ended.
    passesEnded_ = false;
    const auto pending = std::exchange(putBackAtSleep_, {});
    if (pending.empty()) return;
    std::map<std::string, DisplayID> online;
    for (const DisplayID d : onlineDisplayIDs())
        if (const auto uuid = ws_.uuid(d)) online[uuid->toString()] = d;
    for (const auto& uuid : pending) {
        // A mode set since then spoke for itself.
        const auto displaced = displaced_.find(uuid);
        if (displaced == displaced_.end()) continue;
        const auto display = online.find(uuid);
        const auto current =
            display == online.end() ? std::nullopt : ws_.currentMode(display->second);
        // A display that is offline, or whose mode can't be read, counts as not having come back.
        if (!current || !shows(*current, displaced->second.chosen)) {
            resolutionServiceLog().notice("display ", uuid,
                                          ": the mode put back at sleep did not come back");
            return unmarkPreset();
        }
    }
}

void ResolutionService::forgetDisplaced(DisplayID display) {
    if (const auto uuid = ws_.uuid(display)) displaced_.erase(uuid->toString());
}

ResolutionService::~ResolutionService() = default;

std::vector<DisplayID> ResolutionService::onlineDisplayIDs() {
    // A failed query reads as no displays: a sleep snapshot then remembers nothing, and the check
    // after the wake finds its displays missing.
    return ws_.onlineDisplays().value_or(std::vector<DisplayID>{});
}

std::pair<DisplayID, bool> ResolutionService::resolvedTargetDisplayID(DisplayID display) {
    // A mirrored display is switched through its master, but only when the master lists modes;
    // otherwise the display itself is the target. The flag returned tells which case applies.
    const DisplayID master = ws_.mirrorMaster(display);
    if (master != platform::kNullDisplay) {
        const auto modes = ws_.modes(master, true);
        if (modes && !modes->empty()) return {master, true};
    }
    return {display, false};
}

ConfigScope ResolutionService::scopeFor(DisplayID target, bool mirrored) {
    // Changes made through a mirror master or on one of the app's own virtual displays last for
    // the session; others are permanent. An own display is known by its vendor number or, where
    // the callback is set, by that.
    if (mirrored) return ConfigScope::session;
    const bool own = ws_.vendorNumber(target) == displaykit::DisplayEngine::kAppVirtualVendor ||
                     (isVirtualDisplay_ && isVirtualDisplay_(target));
    return own ? ConfigScope::session : ConfigScope::permanent;
}

Task<bool> ResolutionService::performSetDisplayModeAction(DisplayMode mode, DisplayID display) {
    if (mode.isHiDPI && !ws_.isBuiltin(display)) {
        // The journal learns how long the change will last, so that putting it back lasts as
        // long.
        const auto [target, mirrored] = resolvedTargetDisplayID(display);
        const auto snapshot = layoutJournal_.snapshotExternalSession(
            displaykit::DisplayEngine::kAppVirtualVendor, scopeFor(target, mirrored));
        // A refused snapshot means there would be no recorded arrangement to put back, so the
        // switch is not attempted.
        if (!snapshot.success) co_return false;
    }
    const bool switched = co_await applyDisplayMode(mode, display);
    co_return switched;
}

Task<bool> ResolutionService::applyDisplayMode(DisplayMode mode, DisplayID display) {
    // The change in flight is work the app still owes: it is not at rest, for the system's
    // tools, until the mode has landed or the change has failed.
    const auto applying = platform::Motion::Token::start();
    // Reported before the outcome is known, so a change that then fails has been reported as well.
    if (noteManualChange_) noteManualChange_();
    const auto [target, mirrored] = resolvedTargetDisplayID(display);
    // A new choice replaces whatever the journal displaced. Both the display and its master are
    // cleared, since the entry may be under either identity.
    forgetDisplaced(display);
    forgetDisplaced(target);
    const ConfigScope scope = scopeFor(target, mirrored);

    // Runs in the background, so it captures copies and the window server but not `this`.
    std::function<std::optional<WindowServerMode>()> lookUp =
        [&ws = ws_, target = target, mirrored = mirrored,
         mode]() -> std::optional<WindowServerMode> {
        const auto list = ws.modes(target, true);
        if (!list) return std::nullopt;
        for (const auto& m : *list)
            if (m.id == mode.id) return m;
        // The id may come from the mirrored display's own list and be absent from the master's, so
        // a mode of the same size is accepted. Without mirroring nothing is substituted, and the
        // bare id is tried below.
        if (mirrored) return bestMatchingMode(*list, mode);
        return std::nullopt;
    };
    const auto modeObject = co_await onBackground(std::move(lookUp));
    if (modeObject) {
        const bool applied = co_await applyModeSync(*modeObject, target, scope);
        if (applied) co_return true;
        // After a time-out the first transaction may still be running; this one then queues behind
        // it.
        const bool fellBack = co_await cgsFallback(modeObject->id, target, scope);
        co_return fellBack;
    }
    const bool fellBack = co_await cgsFallback(mode.id, target, scope);
    co_return fellBack;
}

// Goes by size, not refresh rate, and takes the first hit in list order. The first pass also wants
// the same HiDPI state, the second drops that: asked for 1920x1080 HiDPI, a list with only a plain
// 1920x1080 yields the plain one. Modes not usable for the desktop are passed over in both.
std::optional<WindowServerMode> ResolutionService::bestMatchingMode(
    const std::vector<WindowServerMode>& modes, const DisplayMode& mode) {
    const auto sameSize = [&](const WindowServerMode& m) {
        return static_cast<int>(m.width) == mode.width && static_cast<int>(m.height) == mode.height;
    };
    for (const auto& m : modes)
        if (sameSize(m) && (m.width < m.pixelWidth) == mode.isHiDPI && m.usableForDesktop) return m;
    for (const auto& m : modes)
        if (sameSize(m) && m.usableForDesktop) return m;
    return std::nullopt;
}

Task<bool> ResolutionService::runTransaction(std::function<bool()> transaction,
                                             std::optional<double> timeout) {
    // A false result here can mean only that time ran out: the transaction may still complete
    // afterwards. Without a time-out the task waits for the transaction's own answer.
    if (timeout) {
        // A transaction still running when the time-out wins keeps the queue until it ends.
        auto bounded = platform::CGHelpers::runWithTimeout(*timeout, false, std::move(transaction),
                                                           &transactions_);
        const bool completed = co_await bounded;
        co_return completed;
    }
    auto* queue = &transactions_;
    std::function<void(std::function<void(bool)>)> start =
        [queue, transaction = std::move(transaction)](std::function<void(bool)> done) {
            queue->async([transaction, done] { done(transaction()); });
        };
    const bool completed = co_await platform::withCallback<bool>(std::move(start));
    co_return completed;
}

Task<bool> ResolutionService::applyModeSync(WindowServerMode mode, DisplayID display,
                                            ConfigScope scope) {
    auto transaction = oneChange(ws_, scope, [&ws = ws_, mode, display](platform::ConfigRef c) {
        return ws.configMode(c, display, mode).has_value();
    });
    const bool completed = co_await runTransaction(std::move(transaction), kTransactionTimeout);
    co_return completed;
}

// A completed transaction is not taken as proof of the switch: success means that the display
// reports the wanted mode id before the deadline.
Task<bool> ResolutionService::cgsFallback(std::int32_t modeID, DisplayID display,
                                          ConfigScope scope) {
    auto transaction = oneChange(ws_, scope, [&ws = ws_, modeID, display](platform::ConfigRef c) {
        return ws.configModeById(c, display, modeID).has_value();
    });
    const bool completed = co_await runTransaction(std::move(transaction), std::nullopt);
    if (!completed) co_return false;

    auto& clock = loop_.clock();
    // Fixed once, so a stream of unrelated reports cannot prolong the wait.
    const double deadline = clock.monotonic() + kPrivateSwitchWait;
    for (;;) {
        // Registered before the look, so a report that lands in between still wakes the wait.
        auto landing = reconfigEvents_.expect(display, kSetModeFlag);
        const auto current = ws_.currentMode(display);
        if (current && current->id == modeID) co_return true;
        const double left = deadline - clock.monotonic();
        if (left <= 0) co_return false;
        // The result is ignored on purpose: a report may concern another mode, and after a
        // time-out the loop looks once more before giving up.
        co_await landing.wait(left);
    }
}

Task<bool> ResolutionService::performSetRotationAction(DisplayRotation rotation,
                                                       DisplayID display) {
    const int angle = rawValue(rotation);
    // Rotation acts on the display it is given, without going to a mirror master; code 0 means
    // success.
    std::function<std::int32_t()> rotate = [&ws = ws_, display, angle] {
        return ws.setRotation(display, angle);
    };
    const std::int32_t code = co_await onBackground(std::move(rotate));
    resolutionServiceLog().notice("display ", display, " rotation set to ", angle, " degrees: ",
                                  code == 0 ? std::string("ok") : "failed " + std::to_string(code));
    co_return code == 0;
}

void ResolutionService::snapshotModesForSleep() {
    std::map<std::string, SavedMode> modes;
    displacedAtSleep_.clear();
    for (const DisplayID d : onlineDisplayIDs()) {
        const auto uuid = ws_.uuid(d);
        const auto current = ws_.currentMode(d);
        // A display skipped here is missing from the snapshot. If it has an identity after the
        // wake, the remembered and online sets differ and no display is restored.
        if (!uuid || !current) continue;
        const std::string key = uuid->toString();
        // A display that still shows what the journal put back in place of the user's mode
        // gets the user's mode back after the wake.
        const auto displaced = displaced_.find(key);
        // If the user chose 1920x1080 and the journal put back 2560x1440, a display still on
        // 2560x1440 is remembered as 1920x1080. On any other mode, that current mode is
        // remembered.
        if (displaced != displaced_.end() && shows(*current, displaced->second.putBack)) {
            modes[key] = displaced->second.chosen;
            displacedAtSleep_.insert(key);
        } else {
            modes[key] = savedMode(*current);
            // Matters when two online displays share an identity: the mark must agree with the
            // mode stored last.
            displacedAtSleep_.erase(key);
        }
    }
    sleepModes_ = std::move(modes);
    resolutionServiceLog().notice("screens asleep: remembered ", sleepModes_->size(),
                                  " display mode(s)");
}

// Returns null when there is nothing to restore or no way to do it; otherwise a handle whose
// `result` and `finished` signal tell the outcome later. The snapshot is left in place, so a later
// pass can ask again.
std::shared_ptr<ResolutionService::ModeRestore> ResolutionService::restoreModeAfterWakeIfNeeded(
    DisplayID display) {
    if (isShownThroughMirror_ && isShownThroughMirror_(display)) return nullptr;
    if (!sleepModes_) return nullptr;
    const auto uuid = ws_.uuid(display);
    if (!uuid) return nullptr;
    const auto entry = sleepModes_->find(uuid->toString());
    if (entry == sleepModes_->end()) return nullptr;
    const SavedMode saved = entry->second;

    // A display added or removed since the sleep cancels every restore.
    std::set<std::string> remembered, online;
    for (const auto& [key, mode] : *sleepModes_) remembered.insert(key);
    for (const DisplayID d : onlineDisplayIDs())
        if (auto u = ws_.uuid(d)) online.insert(u->toString());
    // The sets must be equal: with A and B remembered and only A online, A is not restored either.
    if (remembered != online) return nullptr;

    const auto current = ws_.currentMode(display);
    if (current && shows(*current, saved)) return nullptr;

    // The check above looked at the display itself; the modes to choose from are those of the
    // mirror master, if it has one.
    const DisplayID target = resolvedTargetDisplayID(display).first;
    std::function<bool(const DisplayMode&)> matches = [saved](const DisplayMode& m) {
        return m.width == saved.width && m.height == saved.height && m.isHiDPI == saved.hidpi &&
               sameRate(m.refreshRate, saved.refresh);
    };
    const auto available = DisplayMode::availableModes(ws_, target);
    // Tested before starting, so the caller gets a handle only if a matching mode was on offer.
    if (std::none_of(available.begin(), available.end(), matches)) return nullptr;

    resolutionServiceLog().notice(
        "display ", display, ": came back from sleep on ", current ? current->width : 0u, "x",
        current ? current->height : 0u, ", restoring the pre-sleep ", saved.width, "x",
        saved.height, " @", static_cast<long>(saved.refresh));
    auto restore = std::make_shared<ModeRestore>();
    // Counted before the task starts, so the check after the wake cannot slip in ahead of it.
    ++restoresRunning_;
    // A HiDPI mode on an external display that the journal undid comes back journaled, as it
    // was when it was chosen: quitting puts back the same arrangement as before the sleep.
    const bool risky =
        saved.hidpi && !ws_.isBuiltin(target) && displacedAtSleep_.count(uuid->toString()) > 0;
    // The lambda captures nothing and takes what it needs as parameters: those are copied into the
    // coroutine, while captures would go with the temporary lambda at the end of this statement.
    auto task = [](ResolutionService* self, DisplayID display, DisplayID target,
                   std::function<bool(const DisplayMode&)> matches, bool risky,
                   std::shared_ptr<ModeRestore> restore) -> Task<void> {
        // Starts as false, so a refused snapshot ends as a failed restore without touching the
        // mode.
        std::optional<bool> result = false;
        if (risky && !self->layoutJournal_
                          .snapshotExternalSession(displaykit::DisplayEngine::kAppVirtualVendor)
                          .success)
            resolutionServiceLog().notice("display ", display,
                                          ": the layout journal refused its snapshot");
        else
            result = co_await self->reapply(target, std::move(matches));
        const bool ok = result.value_or(false);
        resolutionServiceLog().notice("display ", display, ": mode restore after wake ",
                                      ok ? "ok" : "failed");
        // Stored before the signal, so handlers, and callers that look only later, both find the
        // result.
        restore->result = ok;
        restore->finished.emit(ok);
        if (--self->restoresRunning_ == 0 && self->passesEnded_) self->checkPutBackAtSleep();
    }(this, display, target, std::move(matches), risky, restore);
    tasks_.start(loop_, std::move(task));
    return restore;
}

// None when no offered mode matches, otherwise whether the switch succeeded. The list is read
// afresh, since it may have changed after the caller's own test.
Task<std::optional<bool>> ResolutionService::reapply(
    DisplayID display, std::function<bool(const DisplayMode&)> matches) {
    const auto available = DisplayMode::availableModes(ws_, display);
    const auto chosen = std::find_if(available.begin(), available.end(), matches);
    if (chosen == available.end()) co_return std::nullopt;
    const std::int32_t id = chosen->id;

    std::optional<WindowServerMode> modeObject;
    // The transaction needs the window server's own mode object, so the chosen mode is found again
    // by id.
    if (const auto list = ws_.modes(display, true))
        for (const auto& m : *list)
            if (m.id == id) {
                modeObject = m;
                break;
            }
    if (modeObject) {
        // Restores last only for the session, whatever scope the user's original change had.
        const bool applied = co_await applyModeSync(*modeObject, display, ConfigScope::session);
        if (applied) co_return true;
    }
    // Reached both when no mode object was found and when its transaction failed or timed out.
    const bool fellBack = co_await cgsFallback(id, display, ConfigScope::session);
    co_return fellBack;
}

}  // namespace lumaren
