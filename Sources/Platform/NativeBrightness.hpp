#pragma once

#include <optional>

#include "DisplayTypes.hpp"
#include "PropertyValue.hpp"

namespace lumaren::platform {

// The system's display services, each function present or absent on its own (a missing symbol,
// not a failure).
class NativeBrightness {
public:
    virtual ~NativeBrightness() = default;

    // The display information dictionary ("NonReferencePeakSDRLuminance",
    // "ReferencePeakSDRLuminance", "IODisplayLocation"); none when the display has none.
    virtual bool hasInfoDictionary() = 0;
    virtual std::optional<PropertyValue::Dictionary> infoDictionary(DisplayID d) = 0;
};

}  // namespace lumaren::platform
