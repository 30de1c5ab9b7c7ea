#include "LumarenApp/brightness/DDCOperationQueuePool.hpp"

#include "Platform/Runtime/SerialQueue.hpp"

namespace lumaren {

DDCOperationQueuePool::~DDCOperationQueuePool() {
    std::unique_lock lock(lock_);
    idle_.wait(lock, [this] { return queues_.empty(); });
}

void DDCOperationQueuePool::async(platform::DisplayID displayID, Job job) {
    bool start;
    {
        std::lock_guard lock(lock_);
        auto [it, added] = queues_.try_emplace(displayID);
        it->second.push_back(std::move(job));
        // A listed display already has its jobs running; they pick this one up.
        start = added;
    }
    if (start) platform::runInBackground([this, displayID] { drain(displayID); });
}

void DDCOperationQueuePool::drain(platform::DisplayID displayID) {
    std::unique_lock lock(lock_);
    for (;;) {
        auto it = queues_.find(displayID);
        if (it->second.empty()) {
            queues_.erase(it);
            idle_.notify_all();
            return;
        }
        Job job = std::move(it->second.front());
        it->second.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what it captured goes before the display may count as idle
        lock.lock();
    }
}

std::size_t DDCOperationQueuePool::busyDisplays() const {
    std::lock_guard lock(lock_);
    return queues_.size();
}

}  // namespace lumaren
