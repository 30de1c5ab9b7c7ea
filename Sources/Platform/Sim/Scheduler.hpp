#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "Clock.hpp"
#include "SerialQueue.hpp"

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

    // 0 once stopped: the job is dropped.
    std::uint64_t after(double seconds, Job job);
    void cancel(std::uint64_t id);
    // Items still waiting.
    std::size_t pending() const;

private:
    struct Key {
        double due;
        std::uint64_t seq;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : seq < o.seq; }
    };
    void run();

    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::map<Key, std::pair<std::uint64_t, Job>> items_;
    std::uint64_t nextSeq_ = 1;
    bool stopping_ = false;
    platform::SerialQueue worker_;  // last: it stops before the rest goes
};

}  // namespace lumaren::sim
