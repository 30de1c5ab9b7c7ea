/*
 * Returns a copy of a clock's name, with std::string also coming through Clock.hpp.
 */
#include "Clock.hpp"

[[maybe_unused]] static std::string before(const Clock& clock) {
    return clock.name;
}
