#pragma once

namespace lumaren {

// Where a brightness key press takes a display: the next point of a grid of 16 steps (6.25),
// or of 64 steps (1.5625) with fine steps. Not clamped: the caller clamps.
struct BrightnessKeySteps {
    static constexpr double kCoarseStep = 6.25;
    static constexpr double kFineStep = 1.5625;

    static double next(double from, bool up, bool fine);
};

}  // namespace lumaren
