#pragma once

// Variations of the simulated machine's default world shared by several test modules. Only
// modules that link the simulated machine include this.

#include "Platform/Sim/DefaultWorld.hpp"

namespace lumaren::testing {

// The 1080p monitor also offers 1920 × 1080 at 59.94 Hz (id 900), and shows it.
inline sim::World worldWith5994() {
    auto w = sim::defaultWorld();
    auto& d = *w.findKey("ext1080");
    auto entry = *d.mode(d.defaultMode);
    entry.id = 900;
    entry.rate = 59.94;
    d.modes.push_back(entry);
    d.defaultMode = 900;
    return w;
}

}  // namespace lumaren::testing
