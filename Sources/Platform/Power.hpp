#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace lumaren::platform {

using PowerAssertionID = std::uint32_t;

// Held while the display must not sleep because the user is idle.
inline constexpr const char* kAssertionPreventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";
inline constexpr int kAssertionLevelOn = 255;

struct PowerError {
    int code = -1;
    std::string description() const { return "power assertion refused"; }
};

// Power assertions: what keeps the machine or its screens awake. An assertion belongs to the
// process that made it and goes with it. Any thread.
class Power {
public:
    virtual ~Power() = default;

    // An id other than 0, or the system's refusal.
    virtual tl::expected<PowerAssertionID, PowerError> createAssertion(const std::string& type,
                                                                       int level,
                                                                       const std::string& name) = 0;
    // Releasing an id that is not held does nothing.
    virtual void releaseAssertion(PowerAssertionID id) = 0;
};

}  // namespace lumaren::platform
