#pragma once

#include "LumarenApp/displays/DisplayNeighbours.hpp"

namespace lumaren {

// A plain copy of the display list for services that hold no DisplayManager. Written only by
// DisplayManager::refreshDisplays; read by anyone on the main loop.
class DisplayManagerAccessor {
public:
    DisplayList displays;
};

}  // namespace lumaren
