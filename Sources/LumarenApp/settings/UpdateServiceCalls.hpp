#pragma once

#include <optional>
#include <string>

#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// What the panel's update row and the About page use of the update front-end. Main loop only.
class UpdateServiceCalls {
public:
    virtual ~UpdateServiceCalls() = default;

    // The newer version the last check found; none until one is found. The update row shows
    // while it is set.
    virtual platform::Published<std::optional<std::string>>& latestVersion() = 0;
    // The running version.
    virtual std::string currentVersion() const = 0;
    // Opens the download page when an update is known; otherwise checks and tells the user.
    virtual void installUpdate() = 0;
};

}  // namespace lumaren
