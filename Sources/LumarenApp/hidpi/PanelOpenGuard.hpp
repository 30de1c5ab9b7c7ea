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

    // When the panel was last shown, and until when its losing key status must not close it:
    // wall-clock seconds of the platform Clock, the distant past until first set.
    double openedAt = -std::numeric_limits<double>::infinity();
    double resignKeyGraceUntil = -std::numeric_limits<double>::infinity();
};

}  // namespace lumaren
