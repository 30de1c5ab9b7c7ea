#pragma once

#include <limits>

namespace lumaren {

// Keeps the menu-bar panel open while something else (a password prompt, a system sheet, a
// display reconfiguration) takes focus. Every party that raises the flag takes a new generation
// and clears the flag later only if nobody raised it since. Main loop only.
class PanelOpenGuard {
public:
    bool suppressAutoDismiss = false;
    int suppressGeneration = 0;

    // Raises the flag; the generation to hand back to clear().
    int begin() {
        suppressAutoDismiss = true;
        return ++suppressGeneration;
    }
    // Lowers the flag, unless another party raised it after `generation`.
    void clear(int generation) {
        if (suppressGeneration == generation) suppressAutoDismiss = false;
    }

    // Wall-clock times (seconds since the epoch); long past at launch.
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();
    // When the panel was last shown.
    double openedAt = kDistantPast;
    // Until then the panel stays open when it loses the keyboard (a row that opens something
    // of the system's moves it into the future).
    double resignKeyGraceUntil = kDistantPast;
    // A menu opened from the panel is being tracked (and for a short tail after it ends).
    bool isMenuTracking = false;
};

}  // namespace lumaren
