#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "DisplayTypes.hpp"
#include "SerialQueue.hpp"

namespace lumaren {

// One serial queue per display, so the DDC/CI exchanges with one monitor run one after another
// while different monitors proceed in parallel. Queues are made on first use and kept for the
// pool's life, also after their display has gone.
class DDCOperationQueuePool {
public:
    DDCOperationQueuePool() = default;
    // Runs what is still queued on every queue, then stops them.
    ~DDCOperationQueuePool() = default;
    DDCOperationQueuePool(const DDCOperationQueuePool&) = delete;
    DDCOperationQueuePool& operator=(const DDCOperationQueuePool&) = delete;

    // The display's queue, "com.lumaren.ddc.<number>"; valid while the pool lives.
    platform::SerialQueue& queue(platform::DisplayID displayID);

private:
    std::mutex lock_;
    std::map<platform::DisplayID, std::unique_ptr<platform::SerialQueue>> queues_;
};

}  // namespace lumaren
