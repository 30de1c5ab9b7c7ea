#pragma once

#include <string>

#include <tl/expected.hpp>

namespace lumaren::platform {

enum class LoginItemStatus {
    notRegistered,
    enabled,
    // Registered, but the system waits for the user to allow it: not running at login.
    requiresApproval,
};

struct LoginItemError {
    enum class Kind { refused, failed };
    Kind kind = Kind::failed;
    std::string detail;

    std::string description() const;
    bool operator==(const LoginItemError&) const = default;
};

// Starting the app when the user logs in. The system owns the state: read it back with status()
// after a change instead of trusting the result.
class LoginItems {
public:
    virtual ~LoginItems() = default;

    virtual tl::expected<void, LoginItemError> registerApp() = 0;
    // Removing an item that is not there succeeds.
    virtual tl::expected<void, LoginItemError> unregisterApp() = 0;
    virtual LoginItemStatus status() = 0;
    // Whether the item starts this very program. The system's own item follows the app
    // wherever it moves; an entry that names a path does not.
    virtual bool namesThisProgram() = 0;
};

}  // namespace lumaren::platform
