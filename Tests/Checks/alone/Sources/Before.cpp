#include "Clock.hpp"

std::string before(const Clock& clock) {
    return clock.name;
}
