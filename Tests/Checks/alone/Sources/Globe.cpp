/*
 * Returns the length of an atlas's title in bytes, with Atlas.hpp as its only include.
 */
#include "Atlas.hpp"

[[maybe_unused]] static std::size_t globe(const Atlas& atlas) {
    return atlas.title.size();
}
