#pragma once

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// A rectangle from its origin and size.
inline platform::Rect rect(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

}  // namespace lumaren
