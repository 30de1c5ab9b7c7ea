#pragma once

// The machine's shared state and machinery, used by every facet. Not part of the public
// interface: facets and tools go through Machine.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/Layout.hpp"
#include "Platform/Sim/NativeBrightnessRecord.hpp"
#include "Platform/Sim/Scheduler.hpp"
#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/World.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Platform/WindowServer.hpp"
#include "Platform/Workspace.hpp"

namespace lumaren::sim {

class EdrState;

// Observers that are called on a main loop of their choosing.
class LoopObservers {
public:
    LoopObservers();
    platform::Connection add(platform::MainLoop& loop, std::function<void()> handler);
    // Posts every connected handler to its loop; one disconnected meanwhile is skipped.
    void notify();

private:
    struct Slot : platform::detail::SlotBase {
        platform::MainLoop* loop = nullptr;
        std::function<void()> handler;
    };
    struct List : platform::detail::SignalCoreBase {
        std::vector<std::shared_ptr<Slot>> slots;
        void remove(const platform::detail::SlotBase* slot) override;
    };
    std::shared_ptr<List> list_;
};

// A serial queue the machine can stop: work handed to it afterwards is dropped.
class StoppableQueue {
public:
    // Without `start` it is stopped from the beginning.
    explicit StoppableQueue(std::string name, bool start = true);
    ~StoppableQueue() { stop(); }
    StoppableQueue(const StoppableQueue&) = delete;
    StoppableQueue& operator=(const StoppableQueue&) = delete;

    // False when stopped: the job is dropped.
    bool async(std::function<void()> job);
    // Runs the job on the queue and waits for it; false when stopped. Never from the queue.
    bool sync(const std::function<void()>& job);
    // Runs what was queued before, then ends the worker. Never from the queue.
    void stop();

private:
    std::mutex mutex_;
    std::unique_ptr<platform::SerialQueue> queue_;
};

// A configuration transaction that is open.
struct Transaction {
    struct Staged {
        std::optional<std::int32_t> mode;
        bool privateSwitch = false;
        std::optional<Origin> origin;
        std::optional<std::string> mirror;  // master key, "" for none
    };
    ProcessIdentity owner;
    std::map<platform::DisplayID, Staged> displays;
    nlohmann::json changes = nlohmann::json::array();
};

class Core : public std::enable_shared_from_this<Core> {
public:
    Core(platform::Clock& clock, World world, ProcessIdentity self,
         std::optional<WorldFiles> files);
    ~Core();

    // Ends the machine's own work before what it calls into goes: delayed effects stop, the
    // notifier thread is joined (what it still had is dropped), the world is written once more
    // and the observers' callbacks are let go on the calling thread. Later calls change the
    // world in memory only. Idempotent; never from the machine's own threads.
    void close();
    bool closed() const { return closing_; }

    // How the reports of one change go out, as the fault switches say.
    struct ReportPolicy {
        bool drop = false;
        double delay = 0;
        bool mergeBegin = false;
    };

    // What one change of the world did, gathered under the world mutex and acted on after it.
    struct Change {
        std::vector<std::pair<std::string, nlohmann::json>> events;
        std::map<platform::DisplayID, std::uint32_t> forcedFlags;
        // Decided when a transaction announced its begin reports, which went out already.
        std::optional<ReportPolicy> announced;
        bool save = true;
        // Written before commit() returns rather than within the save window: for changes a
        // crash right after must not lose (a completed configuration).
        bool flush = false;
        std::vector<std::function<void()>> after;  // run once the mutex is released

        void record(std::string kind, nlohmann::json fields = nlohmann::json::object()) {
            events.emplace_back(std::move(kind), std::move(fields));
        }
    };

    // Applies `fn` under the world mutex, then (unlocked) has the world saved, logs the events
    // and sends the reports of what clients can see changed.
    void commit(const std::function<void(World&, Change&)>& fn);
    // Writes the world now if a change is not on disk yet; waits for the write. What went wrong
    // when the file could not be written (it stays behind until a later write succeeds).
    std::optional<std::string> flush();

    // Reads under the world mutex.
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(world_, layout_);
    }

    // A fault switch for an operation, counted and logged as fault.hit.
    std::optional<FaultHit> fault(std::string_view name,
                                  platform::DisplayID display = platform::kNullDisplay);
    // The same inside commit().
    std::optional<FaultHit> fault(World& world, Change& change, std::string_view name,
                                  const DisplayRecord* display);
    // Blocks the calling thread on the clock while a "hang" switch stays set (at most 30 s) or
    // for a "delay:<s>"; at once after releaseBlocked().
    void block(const FaultHit& hit);
    // Ends every call blocked on a fault switch, now and from now on: the machine is going,
    // and whoever waits for such a call's thread (the socket server, for a lumaren-sim command)
    // must not wait out the switch.
    void releaseBlocked();
    // Closing, or blocked calls let go: nothing is waited for any more.
    bool released() const { return closing_ || blocksReleased_; }
    // The app's loop turns no more: waits for its answers and its deliveries end, now and from
    // now on (blocked platform calls are not let go by this).
    void releaseAppWaits();
    bool appWaitsReleased() const { return released() || appWaitsReleased_; }

    // Reconfiguration reports, delivered in order on the notifier thread.
    void addCallback(platform::ReconfigCallback fn, void* context);
    bool removeCallback(platform::ReconfigCallback fn, void* context);
    // Sends the begin reports of a transaction about to complete, while the old state is still
    // readable; none when it would change nothing.
    std::optional<ReportPolicy> announce(const Transaction& tx, platform::ConfigScope scope);

    // Runs `job` on the notifier thread, in order with the reports; dropped once closing.
    void notify(std::function<void()> job);
    // The native brightness observers, called through notify().
    NativeBrightnessObservers brightnessObservers;

    // Main-loop notifications.
    LoopObservers screenParameters;
    // Screen effects: each client's status handlers, and the theme-changed notification.
    LoopObservers blueLightStatus;
    LoopObservers trueToneStatus;
    LoopObservers themeChanged;
    LoopObservers deviceProfiles;         // any device's colour profiles changed
    LoopObservers displayDeviceProfiles;  // a display's colour profiles changed
    LoopObservers& workspaceObservers(platform::WorkspaceEvent event);
    void postWorkspace(platform::WorkspaceEvent event);
    void scheduleScreenParameters();

    // Transactions (the map is guarded by the world mutex).
    platform::ConfigRef openTransaction(const ProcessIdentity& owner);
    std::optional<Transaction> takeTransaction(platform::ConfigRef ref,
                                               const ProcessIdentity& owner);
    template <class F>
    platform::WsResult<void> withTransaction(platform::ConfigRef ref, const ProcessIdentity& owner,
                                             F&& f) {
        std::lock_guard lock(mutex_);
        auto it = transactions_.find(ref);
        if (it == transactions_.end() || !(it->second.owner == owner))
            return tl::unexpected(
                platform::WindowServerError{platform::WindowServerError::invalidContext});
        return f(world_, layout_, it->second);
    }
    // Writes a completed transaction into its scope. Fails, changing nothing, when a staged
    // display or mode is gone.
    platform::WsResult<void> applyTransaction(World& world, const Transaction& tx,
                                              platform::ConfigScope scope, Change* change);

    // A rotation lands: the display takes `degrees` (kept permanently) and the displays around
    // it are arranged again, as after a change of its size.
    void rotate(const std::string& key, std::int32_t degrees);

    // Virtual displays.
    bool applyVirtualSettings(platform::DisplayID number,
                              const platform::VirtualDisplaySettings& s);
    void releaseVirtual(platform::DisplayID number);
    // A release asked for takes effect even when the process ends within the moment it takes.
    void finishRelease(platform::DisplayID number);

    // What dies with a process: its app-only configuration, virtual displays, gamma tables.
    void dropOwner(World& world, Change& change, const ProcessIdentity& owner);
    // Removes a display from the world and every mirror that points at it.
    static void removeDisplay(World& world, const std::string& key);

    nlohmann::json worldJson() const;
    std::size_t pendingEffects() const { return scheduler_.pending(); }
    Scheduler& scheduler() { return scheduler_; }

    platform::Clock& clock;
    const ProcessIdentity self;
    const std::optional<WorldFiles> files;
    SimEventLog events;
    // Extended-range surfaces of every process, in memory only.
    std::shared_ptr<EdrState> edr;

private:
    struct CallbackEntry {
        platform::ReconfigCallback fn;
        void* context;
        std::atomic<bool> active{true};
    };

    void deliver(platform::DisplayID display, std::uint32_t flags);
    // These run under the world mutex, so reports are queued in the order the changes happened.
    ReportPolicy reportPolicyLocked(World& world, Change& change);
    void queueLocked(double delay, std::function<void()> job);
    void queueReportsLocked(const std::vector<Report>& reports, bool withBegins,
                            const ReportPolicy& policy);
    // A durable change happened: the world is written within the save window.
    void requestSave();
    // On the saver queue: writes a copy of the world taken under the mutex, unless the file
    // already holds the latest version. What went wrong when it could not be written.
    std::optional<std::string> writeLatest();
    void land(const std::string& key, std::uint64_t token, platform::ConfigScope scope,
              const ProcessIdentity& owner);

    mutable std::mutex mutex_;  // the world mutex: never held while calling out or blocking
    World world_;
    Layout layout_;
    std::map<platform::ConfigRef, Transaction> transactions_;
    platform::ConfigRef nextTransaction_ = 1;
    std::map<std::string, std::uint64_t> holds_;  // display key → token of its pending landing
    std::uint64_t nextHold_ = 1;
    std::uint64_t version_ = 0;  // of the durable state; guarded by the world mutex

    std::mutex saveMutex_;
    bool saveArmed_ = false;          // a write is scheduled for the end of the window
    std::uint64_t savedVersion_ = 0;  // on disk; touched only on the saver queue
    // Why the last write failed, until one succeeds; touched only on the saver queue.
    std::optional<std::string> saveFailure_;

    std::mutex callbacksMutex_;
    std::vector<std::shared_ptr<CallbackEntry>> callbacks_;
    // Held while reports are handed out, so a removal from another thread returns only once no
    // call to the removed callback is running; the delivering thread itself may remove freely.
    std::mutex deliveryMutex_;
    std::atomic<std::thread::id> deliveringThread_{};

    std::mutex observersMutex_;
    std::map<platform::WorkspaceEvent, LoopObservers> workspace_;
    bool paramsPending_ = false;

    std::atomic<bool> closing_{false};
    std::atomic<bool> blocksReleased_{false};
    std::atomic<bool> appWaitsReleased_{false};
    std::mutex closeMutex_;
    std::mutex releasesMutex_;
    std::set<platform::DisplayID> pendingReleases_;
    // Last, so they stop before the state they use goes (close() stops them earlier): the
    // scheduler first (its items may still queue reports and saves), then the notifier, which
    // drops what is left undelivered, then the saver.
    StoppableQueue saver_;
    StoppableQueue notifier_;
    Scheduler scheduler_;
};

}  // namespace lumaren::sim
