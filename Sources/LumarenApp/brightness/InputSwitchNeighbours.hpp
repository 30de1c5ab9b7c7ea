#pragma once

// What input switching calls in the service that takes displays out of the layout and brings
// them back (PhysicalDisplayToggleService); without it every reconnect fails as unsupported.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// Why a display could not be taken out of the layout or brought back.
struct ToggleError {
    enum class Kind {
        configurationFailed,
        unsupportedPlatform,
        wouldLeaveNoActiveDisplay,
        displayNotFound,
        timedOut,
    };
    Kind kind = Kind::unsupportedPlatform;
    std::int32_t code = 0;  // the window server's error, for configurationFailed

    std::string description() const;
    bool operator==(const ToggleError&) const = default;
};

// A display held out of the layout, and the input to give its monitor back once it returns.
struct DisconnectedDisplay {
    std::string uuid = {};
    std::uint32_t displayID = 0;
    std::string name = {};
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<bool> isBuiltin = {};
    std::optional<std::uint16_t> returnInput = {};
    std::optional<std::vector<std::string>> companions = {};
    bool operator==(const DisconnectedDisplay&) const = default;
};

// The display toggle service. Main loop.
class DisplayToggleInputCalls {
public:
    virtual ~DisplayToggleInputCalls() = default;
    virtual std::vector<DisconnectedDisplay> disconnected() = 0;
    // Succeeds once the display is back in the layout.
    virtual platform::Task<tl::expected<void, ToggleError>> reconnect(std::string uuid,
                                                                      bool byUser) = 0;
};

}  // namespace lumaren
