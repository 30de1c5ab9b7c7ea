#pragma once

#include <functional>
#include <optional>

namespace lumaren::platform {

// A colour's components in the device RGB colour space, each 0…1.
struct DeviceRGB {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const DeviceRGB&) const = default;
};

// A colour the user picked from the screen.
struct SampledColor {
    // The colour converted to the device RGB colour space; none when it does not convert.
    std::optional<DeviceRGB> deviceRGB;
};

// The system's colour sampler: a loupe the user moves over the screen to pick one pixel.
class ColorSampler {
public:
    // Runs once, on a thread of the system's choosing: the picked colour, or none when the user
    // cancelled.
    using Handler = std::function<void(std::optional<SampledColor>)>;

    virtual ~ColorSampler() = default;
    // Shows the sampler. One at a time: false (and the handler never runs) while one is open.
    virtual bool openSampler(Handler handler) = 0;
};

}  // namespace lumaren::platform
