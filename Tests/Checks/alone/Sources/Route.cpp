/*
 * Returns a copy of an atlas's title and needs no header but Atlas.hpp.
 */
#include "Atlas.hpp"

[[maybe_unused]] static std::string route(const Atlas& atlas) {
    return atlas.title;
}
