// Compiles after the clock's header, which every file that includes it includes first, but
// not on its own.
#pragma once

inline int ticks(const Clock& clock) {
    return static_cast<int>(clock.name.size());
}
