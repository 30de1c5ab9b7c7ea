/*
 * Reads a clock's ticks; Clock.hpp comes first because Ticks.hpp uses Clock without including it.
 */
#include "Clock.hpp"
#include "Ticks.hpp"

[[maybe_unused]] static int after(const Clock& clock) {
    return ticks(clock);
}
