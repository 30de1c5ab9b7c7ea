#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren::platform {

// The window server's managed Spaces, through five calls that come as a set: where the system
// lacks any of them, available() is false and the others do nothing and return nothing.
// Any thread.
class Spaces {
public:
    virtual ~Spaces() = default;

    virtual bool available() = 0;
    // The process's connection to the window server.
    virtual std::int32_t mainConnection() = 0;
    // The managed display (its display's UUID string) whose Space holds the window; none when
    // the window is unknown.
    virtual std::optional<std::string> managedDisplayForWindow(std::int32_t connection,
                                                               std::uint32_t window) = 0;
    // The Space shown now on a managed display; 0 for none.
    virtual std::uint64_t currentSpace(std::int32_t connection,
                                       const std::string& managedDisplay) = 0;
    virtual void moveWindowsToSpace(std::int32_t connection,
                                    const std::vector<std::uint32_t>& windows,
                                    std::uint64_t space) = 0;
    // Puts the window's top-left corner at a point of the global display space (y down).
    virtual void moveWindow(std::int32_t connection, std::uint32_t window, Point topLeft) = 0;
};

}  // namespace lumaren::platform
