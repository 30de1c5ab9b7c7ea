// Compiles after the atlas's header, which the one file that includes it includes next, but not
// on its own.
#pragma once

inline std::string legend(const Atlas& atlas) {
    return atlas.title;
}
