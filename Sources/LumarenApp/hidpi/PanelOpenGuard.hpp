#pragma once

#include <limits>
#include <optional>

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

    // When the panel was last shown, on the Clock's uptime (a wall-clock step must not open or
    // shut the guard); absent until the first showing, which reads as the distant past.
    std::optional<double> openedAt;

    // The tap guard of the panel's clickable rows: a click acts only when strictly more than
    // 0.25 s have passed since the panel opened, so the press that opened the panel (or a
    // double click on the item) does not land on a row. Nothing is queued for later.
    static constexpr double kTapGuard = 0.25;
    bool allowsTap(double uptime) const { return !openedAt || uptime - *openedAt > kTapGuard; }

    // Every shortcut recorder but the sender (the notification's object) stops recording.
    static constexpr const char* kStopShortcutRecording = "lumaren.stopShortcutRecording";

    // Wall-clock time (seconds since the epoch); long past at launch.
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();
    // Until then the panel stays open when it loses the keyboard (a row that opens something
    // of the system's moves it into the future).
    double resignKeyGraceUntil = kDistantPast;
    // A menu opened from the panel is being tracked (and for a short tail after it ends).
    bool isMenuTracking = false;
};

}  // namespace lumaren
