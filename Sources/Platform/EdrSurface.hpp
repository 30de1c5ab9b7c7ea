#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren::platform {

using EdrSurfaceID = std::uint64_t;

// A click-through surface over one display's screen whose single extended-range pixel the
// compositor multiplies over everything shown there. Surfaces belong to the process that made
// them and go with it. Any thread.
class EdrSurface {
public:
    virtual ~EdrSurface() = default;

    // Whether the machine has a device that can render extended-range content.
    virtual bool hasDevice() = 0;
    // A new, invisible surface over the display's screen; none without a screen or device.
    virtual std::optional<EdrSurfaceID> makeSurface(DisplayID display) = 0;
    // Whether a frame can be had now: none while too many presents are still pending.
    virtual bool nextFrame(EdrSurfaceID surface) = 0;
    // Shows (f, f, f, 1) on the surface. `presented` runs on `loop` once the frame is on the
    // screen; `completed` once its rendering finished.
    virtual void present(EdrSurfaceID surface, double factor, MainLoop& loop,
                         std::function<void()> completed, std::function<void()> presented) = 0;
    virtual void setVisible(EdrSurfaceID surface, double alpha) = 0;
    virtual void close(EdrSurfaceID surface) = 0;
};

}  // namespace lumaren::platform
