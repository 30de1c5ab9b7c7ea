#pragma once

#include <functional>

#include "MainLoop.hpp"
#include "Signal.hpp"

namespace lumaren::platform {

enum class WorkspaceEvent {
    willSleep,
    didWake,
    screensDidSleep,
    screensDidWake,
};

// The workspace's power notifications.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Delivered on `loop`, in the order the system sends them.
    [[nodiscard]] virtual Connection observe(WorkspaceEvent event, MainLoop& loop,
                                             std::function<void()> handler) = 0;
};

}  // namespace lumaren::platform
