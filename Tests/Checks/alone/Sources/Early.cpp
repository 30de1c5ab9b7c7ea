// Uses the atlas before it includes its header: compiles in its batch and after the atlas's own
// precompiled header, not on its own.
#include <string>

[[maybe_unused]] static std::string early(const Atlas& atlas) {
    return atlas.title;
}

#include "Atlas.hpp"
