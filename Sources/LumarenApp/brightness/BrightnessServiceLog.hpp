#pragma once

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

// The "brightness" category, shared by the brightness service's parts.
inline const platform::Log& brightnessLog() {
    static const platform::Log log("brightness");
    return log;
}

}  // namespace lumaren
