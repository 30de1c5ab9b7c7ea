#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/SerialQueue.hpp"

namespace lumaren::sim {

// The machine's delayed effects ("the mode appears 0.4 s later"): one worker that waits on the
// platform clock for the next due item and runs items in order of due time, then of
// scheduling. On the manual clock the worker is parked between items, so virtual time moves
// them along deterministically.
class Scheduler {
public:
    using Job = std::function<void()>;

    explicit Scheduler(platform::Clock& clock);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Drops what is not due yet and waits for a running item to finish; items scheduled from
    // then on are dropped too. Not from an item itself.
    void stop();

    // What an item does for the app: most tell it something later (a report, a notification,
    // a callback); the machine's own housekeeping (saving the world) tells it nothing.
    enum class Kind { delivery, housekeeping };

    // 0 once stopped: the job is dropped.
    std::uint64_t after(double seconds, Job job, Kind kind = Kind::delivery);
    void cancel(std::uint64_t id);
    // Items still waiting.
    std::size_t pending() const;

    // Deliveries still owed to the app: waiting, or running (an item that runs may schedule the
    // next step of the same delivery, which is then owed before the running one is done).
    std::size_t deliveriesOwed() const;
    // Blocks until no delivery is owed, at most until `deadline` (real time); false when the
    // deadline came first. Not from an item itself.
    bool awaitDeliveries(std::chrono::steady_clock::time_point deadline) const;
    // The app takes nothing more: awaitDeliveries ends now, and from now on at once, with false.
    void releaseWaits();
    bool waitsReleased() const;

private:
    struct Key {
        double due;
        std::uint64_t seq;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };
    void run();

    platform::Clock& clock_;
    mutable std::mutex mutex_;
    struct Item {
        std::uint64_t id;
        Kind kind;
        Job job;
    };
    void settleDelivery();

    std::map<Key, Item> items_;
    std::uint64_t nextSeq_ = 1;
    bool stopping_ = false;
    std::size_t owed_ = 0;  // deliveries waiting or running
    bool waitsReleased_ = false;
    mutable std::condition_variable owedChanged_;
    platform::SerialQueue worker_;  // last: it stops before the rest goes
};

}  // namespace lumaren::sim
