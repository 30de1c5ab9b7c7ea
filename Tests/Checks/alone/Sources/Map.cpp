// The legend first, which needs the atlas it comes before.
#include "Legend.hpp"

#include "Atlas.hpp"

[[maybe_unused]] static std::string map(const Atlas& atlas) {
    return legend(atlas);
}
