#include "Platform/Sim/MachineCore.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Sim/EdrState.hpp"
#include "Platform/Sim/SimColorModes.hpp"

namespace lumaren::sim {

using platform::ConfigScope;
using platform::DisplayID;
using platform::WindowServerError;
namespace Flag = platform::ReconfigFlag;

namespace {

const platform::Log& machineCoreLog() {
    static const platform::Log l("sim");
    return l;
}

// The layer a scope writes for a display. An app-only write makes its process the newest writer.
// Call once per display and change: it may move the app-only entries.
ConfigFields& scopeLayer(DisplayRecord& d, ConfigScope scope, const ProcessIdentity& owner) {
    if (scope == ConfigScope::permanent) return d.config.permanent;
    if (scope == ConfigScope::session) return d.config.session;
    auto& list = d.config.appOnly;
    AppOnlyConfig entry{owner, {}};
    auto it =
        std::find_if(list.begin(), list.end(), [&](const auto& a) { return a.owner == owner; });
    if (it != list.end()) {
        entry = std::move(*it);
        list.erase(it);
    }
    list.push_back(std::move(entry));
    return list.back().fields;
}

// A completion clears the fields it wrote in the narrower scopes.
template <class T>
void clearNarrower(DisplayRecord& d, ConfigScope scope, std::optional<T> ConfigFields::*field) {
    if (scope == ConfigScope::appOnly) return;
    if (scope == ConfigScope::permanent) (d.config.session.*field).reset();
    for (auto& a : d.config.appOnly) (a.fields.*field).reset();
    std::erase_if(d.config.appOnly, [](const auto& a) { return a.fields.empty(); });
}

// Moves displays apart as the window server does once a configuration completes (see
// separateDisplays): the displays it moves keep their new origins in `scope`. `first` are the
// displays the configuration changed, which keep their places before any other; the main
// display comes next, then the others in online order. A mirror member goes with its master.
void separate(World& w, const std::vector<std::string>& first, ConfigScope scope,
              const ProcessIdentity& owner) {
    const Layout shown = computeLayout(w);
    std::vector<const DisplayState*> order;
    const auto take = [&](const DisplayState* s) {
        if (!s || s->mirrorMaster || !(s->bounds.size.width > 0) || !(s->bounds.size.height > 0))
            return;
        if (std::find(order.begin(), order.end(), s) == order.end()) order.push_back(s);
    };
    for (const auto& key : first) take(shown.findKey(key));
    take(shown.main());
    for (const auto& s : shown.displays) take(&s);
    std::vector<platform::Rect> rects;
    for (const auto* s : order) rects.push_back(s->bounds);
    const auto placed = separateDisplays(rects);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (placed[i].origin == rects[i].origin) continue;
        auto& rec = *w.findKey(order[i]->key);
        // Written back in configured terms, as the shown origins are shifted by the main one.
        scopeLayer(rec, scope, owner).origin =
            originWithinReach(std::llround(placed[i].minX()) + shown.shift.x,
                              std::llround(placed[i].minY()) + shown.shift.y);
        clearNarrower(rec, scope, &ConfigFields::origin);
    }
}

// Leaves the arrangement as the window server does after a change of `first`: moved apart
// (separate), and with no display left at (0, 0) the old main display stays main: the
// arrangement shifts, and the scope keeps the shifted origins so it reads back as shown.
void arrange(World& w, const std::vector<std::string>& first, ConfigScope scope,
             const ProcessIdentity& owner) {
    separate(w, first, scope, owner);
    const Layout after = computeLayout(w);
    if (after.shift == Origin{}) return;
    for (const auto& s : after.displays) {
        if (s.mirrorMaster) continue;
        auto& rec = *w.findKey(s.key);
        scopeLayer(rec, scope, owner).origin = originWithinReach(s.origin.x, s.origin.y);
        clearNarrower(rec, scope, &ConfigFields::origin);
    }
}

ModeEntry virtualMode(std::int32_t id, std::uint32_t w, std::uint32_t h, float density,
                      double rate) {
    ModeEntry m;
    m.id = id;
    m.width = w;
    m.height = h;
    m.density = density;
    m.refresh = static_cast<std::uint16_t>(std::clamp(std::lround(rate), 0l, 65535l));
    if (std::abs(rate - m.refresh) > 1e-9) m.rate = rate;
    return m;
}

// Within the display's maximum, and a mode a world may hold.
bool withinMaximum(const VirtualTraits& v, const platform::VirtualDisplayMode& m) {
    return m.width > 0 && m.height > 0 && m.width <= std::min(v.maxPixelsWide, kLargestModeSide) &&
           m.height <= std::min(v.maxPixelsHigh, kLargestModeSide);
}

// The public list a virtual display publishes: per declared mode a 1x mode and, with HiDPI,
// a twin of half the size in points at the full pixels.
std::vector<ModeEntry> mintedModes(const VirtualTraits& v) {
    std::vector<ModeEntry> modes;
    std::int32_t id = 1;
    for (const auto& m : v.declared) {
        if (!withinMaximum(v, m)) continue;
        modes.push_back(virtualMode(id++, m.width, m.height, 1.0f, m.refreshRate));
        if (v.hiDPI && m.width / 2 >= 1 && m.height / 2 >= 1)
            modes.push_back(virtualMode(id++, m.width / 2, m.height / 2, 2.0f, m.refreshRate));
    }
    return modes;
}

}  // namespace

StoppableQueue::StoppableQueue(std::string name, bool start) {
    if (start) queue_ = std::make_unique<platform::SerialQueue>(std::move(name));
}

bool StoppableQueue::async(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (queue_) {
            queue_->async(std::move(job));
            return true;
        }
    }
    return false;  // the dropped job goes here, outside the lock
}

bool StoppableQueue::sync(const std::function<void()>& job) {
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    // Once queued the job runs, even when the queue stops meanwhile: stopping runs what is queued.
    const bool queued = async([&] {
        job();
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_one();
    });
    if (!queued) return false;
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
    return true;
}

void StoppableQueue::stop() {
    std::unique_ptr<platform::SerialQueue> queue;
    {
        std::lock_guard lock(mutex_);
        queue = std::move(queue_);
    }
    queue.reset();  // runs what is queued, joins the worker
}

LoopObservers::LoopObservers() : list_(std::make_shared<List>()) {}

void LoopObservers::List::remove(const platform::detail::SlotBase* slot) {
    std::lock_guard lock(mutex);
    std::erase_if(slots, [&](const auto& s) { return s.get() == slot; });
}

platform::Connection LoopObservers::add(platform::MainLoop& loop, std::function<void()> handler) {
    auto slot = std::make_shared<Slot>();
    slot->loop = &loop;
    slot->handler = std::move(handler);
    {
        std::lock_guard lock(list_->mutex);
        list_->slots.push_back(slot);
    }
    return platform::Connection(list_, slot);
}

void LoopObservers::notify() {
    std::vector<std::shared_ptr<Slot>> slots;
    {
        std::lock_guard lock(list_->mutex);
        slots = list_->slots;
    }
    for (auto& slot : slots)
        if (slot->connected)
            slot->loop->post([slot] {
                if (slot->connected) slot->handler();
            });
}

Core::Core(platform::Clock& clk, World world, ProcessIdentity process,
           std::optional<WorldFiles> worldFiles)
    : brightnessObservers(clk),
      clock(clk),
      self(process),
      files(std::move(worldFiles)),
      events(clk, process.pid, files ? std::optional(files->events()) : std::nullopt),
      edr(std::make_shared<EdrState>()),
      world_(std::move(world)),
      saver_("lumaren.sim.saver", files.has_value()),
      notifier_("lumaren.sim.notifier"),
      scheduler_(clk) {
    layout_ = computeLayout(world_);
    world_.mainDisplay = layout_.mainKey;
}

Core::~Core() {
    close();
}

void Core::close() {
    std::lock_guard once(closeMutex_);
    if (closing_.exchange(true)) return;
    // Releases calls blocked on a fault switch.
    clock.notifyWaiters();
    scheduler_.stop();
    // The window server lets go of what the process released, even when the process ends
    // within the moment that takes; only what it still held waits for the owner check.
    std::set<DisplayID> releases;
    {
        std::lock_guard lock(releasesMutex_);
        releases.swap(pendingReleases_);
    }
    for (const auto number : releases) finishRelease(number);
    notifier_.stop();
    // What changed within the last save window is written before the world lock goes.
    saver_.sync([this] { writeLatest(); });
    saver_.stop();
    // The app's callbacks may hold the last reference to what registered them: they go now,
    // while everything they may call on the way out still stands.
    brightnessObservers.clear();
    std::lock_guard lock(callbacksMutex_);
    for (const auto& c : callbacks_) c->active = false;
    callbacks_.clear();
}

void Core::commit(const std::function<void(World&, Change&)>& fn) {
    Change change;
    std::vector<Report> reports;
    bool dirty = false;
    {
        std::lock_guard lock(mutex_);
        fn(world_, change);
        Layout after = computeLayout(world_);
        settleColorModes(world_, after);
        world_.mainDisplay = after.mainKey;
        reports = diffLayouts(layout_, after);
        layout_ = std::move(after);
        for (const auto& forced : change.forcedFlags) {
            auto it = std::find_if(reports.begin(), reports.end(),
                                   [&](const Report& r) { return r.display == forced.first; });
            if (it != reports.end())
                it->flags |= forced.second;
            else
                reports.push_back({forced.first, forced.second});
        }
        if (!reports.empty()) {
            const auto policy =
                change.announced ? *change.announced : reportPolicyLocked(world_, change);
            queueReportsLocked(reports, !change.announced, policy);
        }
        if (change.save && files) {
            ++version_;
            dirty = true;
        }
    }
    if (dirty) {
        if (change.flush)
            flush();
        else
            requestSave();
    }
    for (auto& [kind, fields] : change.events) events.record(kind, std::move(fields));
    for (auto& after : change.after) after();
}

void Core::requestSave() {
    {
        std::lock_guard lock(saveMutex_);
        if (saveArmed_) return;
        saveArmed_ = true;
    }
    // Durable changes come in bursts (a brightness drag over DDC/CI, a fault counting down):
    // one write serves all that the window gathers.
    scheduler_.after(
        kWorldSaveWindow,
        [this] {
            {
                std::lock_guard lock(saveMutex_);
                saveArmed_ = false;
            }
            saver_.async([this] { writeLatest(); });
        },
        Scheduler::Kind::housekeeping);
}

std::optional<std::string> Core::flush() {
    std::optional<std::string> failed;
    saver_.sync([this, &failed] { failed = writeLatest(); });
    return failed;
}

std::optional<std::string> Core::writeLatest() {
    World copy;
    std::uint64_t version = 0;
    {
        std::lock_guard lock(mutex_);
        if (version_ == savedVersion_) return std::nullopt;
        copy = world_;
        version = version_;
    }
    // Gamma tables die with the process that set them: they never reach the file.
    for (auto& d : copy.displays) d.gamma.reset();
    const auto text = worldToJson(copy).dump(2);
    if (auto ok = platform::FileIO::writeAtomically(files->world, text, 0600); !ok) {
        // The next change, a wait or the close tries again; the log says so once per reason,
        // not once per try.
        if (saveFailure_ != ok.error())
            machineCoreLog().error("can't save the world to ", files->world.string(), ": ",
                                   ok.error());
        saveFailure_ = ok.error();
        return ok.error();
    }
    if (saveFailure_) {
        machineCoreLog().notice("the world is saved to ", files->world.string(), " again");
        saveFailure_.reset();
    }
    savedVersion_ = version;
    return std::nullopt;
}

nlohmann::json Core::worldJson() const {
    std::lock_guard lock(mutex_);
    return worldToJson(world_);
}

std::optional<FaultHit> Core::fault(std::string_view name, DisplayID display) {
    std::optional<FaultHit> hit;
    bool dirty = false;
    {
        std::lock_guard lock(mutex_);
        bool consumed = false;
        hit = fireFault(world_, name, display ? world_.find(display) : nullptr, consumed);
        if (consumed && files) {
            ++version_;
            dirty = true;
        }
    }
    if (dirty) requestSave();
    if (hit) events.record("fault.hit", {{"switch", hit->name}, {"value", hit->value.text}});
    return hit;
}

std::optional<FaultHit> Core::fault(World& world, Change& change, std::string_view name,
                                    const DisplayRecord* display) {
    bool consumed = false;
    auto hit = fireFault(world, name, display, consumed);
    if (hit) change.record("fault.hit", {{"switch", hit->name}, {"value", hit->value.text}});
    return hit;
}

void Core::releaseBlocked() {
    blocksReleased_ = true;
    clock.notifyWaiters();
}

void Core::releaseAppWaits() {
    appWaitsReleased_ = true;
    scheduler_.releaseWaits();
    clock.notifyWaiters();
}

void Core::block(const FaultHit& hit) {
    const auto released = [this] { return this->released(); };
    if (hit.value.kind == FaultValue::Kind::delay) {
        clock.waitFor(hit.value.seconds, released);
        return;
    }
    if (hit.value.kind != FaultValue::Kind::hang) return;
    // A hang lasts until the switch is cleared, and never longer than the longest delay.
    clock.waitFor(kLongestFaultSeconds, [&] {
        if (released()) return true;
        std::lock_guard lock(mutex_);
        auto it = world_.faults.find(hit.name);
        return it == world_.faults.end() ||
               FaultValue::parse(it->second.value).kind != FaultValue::Kind::hang;
    });
}

void Core::addCallback(platform::ReconfigCallback fn, void* context) {
    std::lock_guard lock(callbacksMutex_);
    for (const auto& c : callbacks_)
        if (c->fn == fn && c->context == context) return;
    auto entry = std::make_shared<CallbackEntry>();
    entry->fn = fn;
    entry->context = context;
    callbacks_.push_back(std::move(entry));
}

bool Core::removeCallback(platform::ReconfigCallback fn, void* context) {
    {
        std::lock_guard lock(callbacksMutex_);
        auto it = callbacks_.begin();
        while (it != callbacks_.end() && !((*it)->fn == fn && (*it)->context == context)) ++it;
        if (it == callbacks_.end()) return false;
        // A delivery in flight checks the flag before each call.
        (*it)->active = false;
        callbacks_.erase(it);
    }
    // Once this returns the caller may free the context: wait out a call that already started.
    if (deliveringThread_.load() != std::this_thread::get_id())
        std::lock_guard wait(deliveryMutex_);
    return true;
}

void Core::deliver(DisplayID display, std::uint32_t flags) {
    if (closing_) return;
    events.record("ws.reconfig", {{"display", display}, {"flags", flags}});
    std::vector<std::shared_ptr<CallbackEntry>> callbacks;
    {
        std::lock_guard lock(callbacksMutex_);
        callbacks = callbacks_;
    }
    std::lock_guard delivering(deliveryMutex_);
    deliveringThread_ = std::this_thread::get_id();
    for (const auto& c : callbacks)
        if (c->active && !closing_) c->fn(display, flags, c->context);
    deliveringThread_ = std::thread::id{};
}

Core::ReportPolicy Core::reportPolicyLocked(World& w, Change& c) {
    ReportPolicy policy;
    if (auto hit = fault(w, c, "ws.reconfig", nullptr)) {
        if (hit->value.text == "drop")
            policy.drop = true;
        else if (hit->value.kind == FaultValue::Kind::delay)
            policy.delay = hit->value.seconds;
    }
    if (auto hit = fault(w, c, "ws.reconfig.mergeBegin", nullptr); hit && hit->value.isOn()) {
        policy.mergeBegin = true;
        w.faults.erase(hit->name);  // fires once
    }
    return policy;
}

void Core::queueLocked(double delay, std::function<void()> job) {
    // A delay waits on the scheduler, never on the notifier: a parked notifier would hold up
    // everything queued behind it.
    if (delay > 0)
        scheduler_.after(
            delay, [this, job = std::move(job)]() mutable { notifier_.async(std::move(job)); });
    else
        notifier_.async(std::move(job));
}

void Core::queueReportsLocked(const std::vector<Report>& reports, bool withBegins,
                              const ReportPolicy& policy) {
    if (!policy.drop)
        queueLocked(policy.delay, [this, reports, withBegins, merge = policy.mergeBegin] {
            if (withBegins && !merge)
                for (const auto& r : reports) deliver(r.display, Flag::begin);
            for (const auto& r : reports) {
                deliver(r.display, r.flags | (merge ? Flag::begin : 0));
                if (merge) deliver(r.display, r.flags);
            }
        });
    scheduleScreenParameters();
}

std::optional<Core::ReportPolicy> Core::announce(const Transaction& tx, ConfigScope scope) {
    std::optional<ReportPolicy> policy;
    commit([&](World& w, Change& c) {
        c.save = false;
        World trial = w;
        if (!applyTransaction(trial, tx, scope, nullptr)) return;
        const auto begins = diffLayouts(layout_, computeLayout(trial));
        if (begins.empty()) return;
        const auto faults = w.faults;
        policy = reportPolicyLocked(w, c);
        c.save = w.faults != faults;
        if (!policy->drop && !policy->mergeBegin)
            queueLocked(policy->delay, [this, begins] {
                for (const auto& r : begins) deliver(r.display, Flag::begin);
            });
    });
    return policy;
}

LoopObservers& Core::workspaceObservers(platform::WorkspaceEvent event) {
    std::lock_guard lock(observersMutex_);
    return workspace_[event];
}

void Core::notify(std::function<void()> job) {
    notifier_.async([this, job = std::move(job)] {
        if (!closing_) job();
    });
}

void Core::postWorkspace(platform::WorkspaceEvent event) {
    notifier_.async([this, event] {
        if (!closing_) workspaceObservers(event).notify();
    });
}

void Core::scheduleScreenParameters() {
    {
        std::lock_guard lock(observersMutex_);
        if (paramsPending_) return;
        paramsPending_ = true;
    }
    // One notification for a batch of reports.
    scheduler_.after(0.05, [this] {
        {
            std::lock_guard lock(observersMutex_);
            paramsPending_ = false;
        }
        notifier_.async([this] {
            if (closing_) return;
            events.record("screens.params");
            screenParameters.notify();
        });
    });
}

platform::ConfigRef Core::openTransaction(const ProcessIdentity& owner) {
    std::lock_guard lock(mutex_);
    const auto ref = nextTransaction_++;
    transactions_[ref].owner = owner;
    return ref;
}

std::optional<Transaction> Core::takeTransaction(platform::ConfigRef ref,
                                                 const ProcessIdentity& owner) {
    std::lock_guard lock(mutex_);
    auto it = transactions_.find(ref);
    if (it == transactions_.end() || !(it->second.owner == owner)) return std::nullopt;
    Transaction tx = std::move(it->second);
    transactions_.erase(it);
    return tx;
}

platform::WsResult<void> Core::applyTransaction(World& w, const Transaction& tx, ConfigScope scope,
                                                Change* change) {
    const Layout before = computeLayout(w);
    for (const auto& [number, staged] : tx.displays) {
        const auto* rec = w.find(number);
        const bool stillThere =
            rec && before.find(number) && (!staged.mode || rec->mode(*staged.mode)) &&
            (!staged.mirror || staged.mirror->empty() || before.findKey(*staged.mirror));
        if (!stillThere)
            return tl::unexpected(WindowServerError{WindowServerError::cannotComplete});
    }
    std::vector<std::string> privateSwitches;
    for (const auto& [number, staged] : tx.displays) {
        auto& rec = *w.find(number);
        auto& layer = scopeLayer(rec, scope, tx.owner);
        if (staged.origin) layer.origin = staged.origin;
        if (staged.mirror) layer.mirror = staged.mirror;
        if (staged.mode) {
            layer.mode = staged.mode;
            if (staged.privateSwitch)
                privateSwitches.push_back(rec.key);
            else
                rec.holdMode.reset();
        }
        if (staged.mode) clearNarrower(rec, scope, &ConfigFields::mode);
        if (staged.origin) clearNarrower(rec, scope, &ConfigFields::origin);
        if (staged.mirror) clearNarrower(rec, scope, &ConfigFields::mirror);
    }
    // The private switch completes at once; the mode itself lands a moment later.
    for (const auto& key : privateSwitches) {
        auto& rec = *w.findKey(key);
        const auto* was = before.findKey(key);
        const std::int32_t shown = was && was->mode ? was->mode->id : rec.defaultMode;
        if (configuredMode(rec) == shown) {
            rec.holdMode.reset();
            continue;
        }
        rec.holdMode = shown;
        if (!change) continue;
        double lateness = 0.4;
        bool never = false;
        if (auto hit = fault(w, *change, "ws.privateSwitch", &rec)) {
            never = hit->value.kind == FaultValue::Kind::never;
            if (hit->value.kind == FaultValue::Kind::delay) lateness = hit->value.seconds;
        }
        const auto token = nextHold_++;
        holds_[key] = token;
        if (!never)
            change->after.push_back([this, key, token, lateness, scope, owner = tx.owner] {
                scheduler_.after(
                    lateness, [this, key, token, scope, owner] { land(key, token, scope, owner); });
            });
    }
    // No display overlaps another and all touch, as the window server leaves them (with the
    // modes shown now: a private switch's lands later). The displays the configuration moved or
    // resized keep their places first (a configuration may restate where the others are).
    const Layout asked = computeLayout(w);
    std::vector<std::string> changed;
    for (const auto& s : asked.displays) {
        const auto* was = before.findKey(s.key);
        if (!was || was->bounds != s.bounds) changed.push_back(s.key);
    }
    arrange(w, changed, scope, tx.owner);
    if (change)
        change->record("ws.transaction",
                       {{"changes", tx.changes}, {"scope", scopeName(scope)}, {"result", "ok"}});
    return {};
}

void Core::land(const std::string& key, std::uint64_t token, ConfigScope scope,
                const ProcessIdentity& owner) {
    commit([&](World& w, Change& c) {
        auto it = holds_.find(key);
        if (it == holds_.end() || it->second != token) return;  // a newer switch took over
        holds_.erase(it);
        auto* rec = w.findKey(key);
        if (!rec || !rec->holdMode) return;
        rec->holdMode.reset();
        // The mode that landed may have grown the display into a neighbour.
        arrange(w, {key}, scope, owner);
        c.record("ws.privateMode", {{"display", rec->number}, {"mode", configuredMode(*rec)}});
    });
}

void Core::rotate(const std::string& key, std::int32_t degrees) {
    commit([&](World& w, Change&) {
        auto* rec = w.findKey(key);
        if (!rec) return;
        rec->rotation = degrees;
        // A quarter turn changes the display's shape: the displays around it stay apart and
        // beside it, as after any change of size, and the arrangement is kept as the turn is.
        arrange(w, {key}, ConfigScope::permanent, self);
    });
}

bool Core::applyVirtualSettings(DisplayID number, const platform::VirtualDisplaySettings& s) {
    if (auto hit = fault("vd.apply", number)) {
        if (hit->value.kind == FaultValue::Kind::fail ||
            hit->value.kind == FaultValue::Kind::refuse) {
            events.record("vd.apply", {{"display", number}, {"result", "refused"}});
            return false;
        }
        block(*hit);
    }
    clock.sleepFor(0.1);
    bool applied = false;
    commit([&](World& w, Change& c) {
        auto* rec = w.find(number);
        if (!rec || !rec->isVirtual()) return;
        auto& v = *rec->virtualDisplay;
        auto first = std::find_if(s.modes.begin(), s.modes.end(),
                                  [&](const auto& m) { return withinMaximum(v, m); });
        if (first == s.modes.end()) {
            c.record("vd.apply", {{"display", number}, {"result", "noUsableMode"}});
            return;
        }
        v.hiDPI = s.hiDPI;
        v.declared = s.modes;
        v.minted = false;
        // Online at once in its first mode at 1x; the full list follows.
        rec->modes = {virtualMode(1, first->width, first->height, 1.0f, first->refreshRate)};
        rec->defaultMode = 1;
        if (!v.live) {
            rec->defaultOrigin = originRightOfRightmost(layout_);
            v.live = true;
        }
        applied = true;
        c.record(
            "vd.apply",
            {{"display", number}, {"hiDPI", s.hiDPI}, {"modes", s.modes.size()}, {"result", "ok"}});
        double lateness = 0.15;
        if (auto hit = fault(w, c, "vd.mint", rec)) {
            if (hit->value.kind == FaultValue::Kind::never) return;
            if (hit->value.kind == FaultValue::Kind::delay) lateness = hit->value.seconds;
        }
        const auto token = nextHold_++;
        holds_["mint:" + rec->key] = token;
        const std::string key = rec->key;
        c.after.push_back([this, key, token, lateness] {
            scheduler_.after(lateness, [this, key, token] {
                commit([&](World& w2, Change& c2) {
                    auto it = holds_.find("mint:" + key);
                    if (it == holds_.end() || it->second != token) return;
                    holds_.erase(it);
                    auto* d = w2.findKey(key);
                    if (!d || !d->isVirtual()) return;
                    d->modes = mintedModes(*d->virtualDisplay);
                    d->virtualDisplay->minted = true;
                    c2.forcedFlags[d->number] |= Flag::setMode;
                    c2.record("vd.mint", {{"display", d->number}, {"modes", d->modes.size()}});
                });
            });
        });
    });
    return applied;
}

void Core::releaseVirtual(DisplayID number) {
    {
        std::lock_guard lock(releasesMutex_);
        pendingReleases_.insert(number);
    }
    scheduler_.after(0.1, [this, number] { finishRelease(number); });
}

void Core::finishRelease(DisplayID number) {
    commit([&](World& w, Change& c) {
        auto* rec = w.find(number);
        if (!rec || !rec->isVirtual()) return;
        c.record("vd.release", {{"display", number}, {"reason", "released"}});
        removeDisplay(w, rec->key);
    });
    std::lock_guard lock(releasesMutex_);
    pendingReleases_.erase(number);
}

void Core::removeDisplay(World& w, const std::string& key) {
    std::erase_if(w.displays, [&](const DisplayRecord& d) { return d.key == key; });
    auto strip = [&](ConfigFields& f) {
        if (f.mirror && *f.mirror == key) f.mirror.reset();
    };
    for (auto& d : w.displays) {
        strip(d.config.permanent);
        strip(d.config.session);
        for (auto& a : d.config.appOnly) strip(a.fields);
        std::erase_if(d.config.appOnly, [](const auto& a) { return a.fields.empty(); });
    }
}

void Core::dropOwner(World& w, Change& c, const ProcessIdentity& owner) {
    std::vector<std::string> virtuals;
    for (auto& d : w.displays) {
        const auto before = d.config.appOnly.size();
        std::erase_if(d.config.appOnly, [&](const auto& a) { return a.owner == owner; });
        if (d.config.appOnly.size() != before)
            c.record("ws.scopeExpired",
                     {{"display", d.number}, {"scope", "appOnly"}, {"pid", owner.pid}});
        if (d.gamma && d.gamma->owner == owner) {
            d.gamma.reset();
            c.record("ws.gamma", {{"display", d.number}, {"reset", true}});
        }
        if (d.isVirtual() && d.virtualDisplay->owner == owner) virtuals.push_back(d.key);
    }
    if (virtuals.empty()) return;
    if (auto hit = fault(w, c, "vd.outliveOwner", nullptr); hit && hit->value.isOn()) return;
    for (const auto& key : virtuals) {
        c.record("vd.release", {{"display", w.findKey(key)->number}, {"reason", "ownerEnded"}});
        removeDisplay(w, key);
    }
}

}  // namespace lumaren::sim
