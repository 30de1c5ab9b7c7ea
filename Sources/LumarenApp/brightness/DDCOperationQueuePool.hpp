#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The DDC/CI work of each display runs one job after another, in order, while different
// displays proceed in parallel. A display has no thread of its own: its jobs run on the shared
// background threads, and it holds nothing here once its work is done, so displays that come
// and go (and come back under new numbers) leave neither a thread nor an entry behind.
class DDCOperationQueuePool {
public:
    using Job = std::function<void()>;

    DDCOperationQueuePool() = default;
    // Waits for the work still queued to run.
    ~DDCOperationQueuePool();
    DDCOperationQueuePool(const DDCOperationQueuePool&) = delete;
    DDCOperationQueuePool& operator=(const DDCOperationQueuePool&) = delete;

    // Queues `job` behind the display's earlier jobs. Any thread.
    void async(platform::DisplayID displayID, Job job);
    // The displays with work queued or running.
    std::size_t busyDisplays() const;

private:
    void drain(platform::DisplayID displayID);

    mutable std::mutex lock_;
    std::condition_variable idle_;
    // A display is listed from its first queued job until its last one has run.
    std::map<platform::DisplayID, std::deque<Job>> queues_;
};

}  // namespace lumaren
