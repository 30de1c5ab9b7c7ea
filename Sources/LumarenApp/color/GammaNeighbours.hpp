#pragma once

// What the gamma service calls in the services around it.

#include <optional>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// The brightness service's software dimmer. The dimmer also calls the gamma service (while an
// adjustment is active the gamma tables carry its factor), so the composition root links the
// two. Any thread.
class SoftwareDimmerCalls {
public:
    virtual ~SoftwareDimmerCalls() = default;
    // The factor in force (0.05…); none when the dimmer has not touched the display.
    virtual std::optional<double> currentSoftwareBrightness(platform::DisplayID display) = 0;
};

}  // namespace lumaren
