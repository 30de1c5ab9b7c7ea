#include "Clock.hpp"
#include "Ticks.hpp"

int after(const Clock& clock) {
    return ticks(clock);
}
