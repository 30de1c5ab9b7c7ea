#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "Platform/DisplayTypes.hpp"
#include "Platform/PropertyValue.hpp"

namespace lumaren::platform {

// The functions of the system's display services. Each may be missing on its own (the symbol
// is not there), which is not the same as a call that fails.
enum class NativeBrightnessFunction {
    canChange,
    get,
    set,
    getLinear,
    setLinear,
    registerChanges,
    unregisterChanges,
    ambientEnabled,
    setAmbient,
    userBrightness,
};

// A call that answered a non-zero status.
struct NativeBrightnessError {
    static constexpr std::int32_t kMissing = -1;  // the function is not there
    std::int32_t status = kMissing;
    std::string description() const;
    bool operator==(const NativeBrightnessError&) const = default;
};

template <class T>
using NativeResult = tl::expected<T, NativeBrightnessError>;

// Called when a display's brightness changed, whoever changed it, once the new value can be
// read. Arrives off the main loop.
using NativeBrightnessCallback = std::function<void(DisplayID display)>;

// The system's display services: brightness of built-in and maker's displays, ambient-light
// compensation and the display information dictionary. Brightness values are 0…1. Any thread.
class NativeBrightness {
public:
    virtual ~NativeBrightness() = default;

    virtual bool provides(NativeBrightnessFunction function) = 0;

    // Whether the services can drive the display's brightness.
    virtual bool canChangeBrightness(DisplayID d) = 0;
    virtual NativeResult<float> brightness(DisplayID d) = 0;
    virtual NativeResult<void> setBrightness(DisplayID d, float value) = 0;
    // Linear (perceived light) brightness: brightness^2.2.
    virtual NativeResult<float> linearBrightness(DisplayID d) = 0;
    virtual NativeResult<void> setLinearBrightness(DisplayID d, float value) = 0;
    // One registration per display and observer number; registering again replaces it.
    virtual NativeResult<void> registerForChanges(DisplayID d, std::uint32_t observer,
                                                  NativeBrightnessCallback callback) = 0;
    virtual NativeResult<void> unregisterForChanges(DisplayID d, std::uint32_t observer) = 0;
    // Ambient-light compensation; a display without a light sensor answers an error.
    virtual NativeResult<bool> ambientCompensationEnabled(DisplayID d) = 0;
    virtual NativeResult<void> setAmbientCompensation(DisplayID d, bool on) = 0;
    // The brightness the user set, as a double.
    virtual NativeResult<double> userBrightness(DisplayID d) = 0;

    // The display information dictionary ("NonReferencePeakSDRLuminance",
    // "ReferencePeakSDRLuminance", "IODisplayLocation"); none when the display has none.
    virtual bool hasInfoDictionary() = 0;
    virtual std::optional<PropertyValue::Dictionary> infoDictionary(DisplayID d) = 0;
};

}  // namespace lumaren::platform
