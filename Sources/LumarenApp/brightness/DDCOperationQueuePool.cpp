#include "DDCOperationQueuePool.hpp"

#include <string>

namespace lumaren {

platform::SerialQueue& DDCOperationQueuePool::queue(platform::DisplayID displayID) {
    std::lock_guard lock(lock_);
    auto& slot = queues_[displayID];
    if (!slot)
        slot =
            std::make_unique<platform::SerialQueue>("com.lumaren.ddc." + std::to_string(displayID));
    return *slot;
}

}  // namespace lumaren
