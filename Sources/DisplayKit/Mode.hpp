#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/WindowServer.hpp"

namespace lumaren::displaykit {

// A size in points or pixels.
struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;

    // The HiDPI sizes, in points, offered for a panel of this native pixel size: 0.75, 1, 0.875,
    // 0.625 and 0.5 of it, each rounded to even; none outside 1280...16384 × 720...16384.
    std::vector<Size> hiDPIModes() const;
};

// A window-server mode as the engine records it.
struct Mode {
    std::int32_t id = 0;  // the I/O display mode id
    Size logical;         // points
    Size pixels;
    double hz = 0;  // as the window server reports it

    // All six values, the refresh rate compared exactly: 59.94 is not 60.
    bool operator==(const Mode&) const = default;

    static Mode from(const platform::WindowServerMode& mode);
};

void to_json(nlohmann::json& j, const Size& s);
void from_json(const nlohmann::json& j, Size& s);
void to_json(nlohmann::json& j, const Mode& m);
// Every key is required; throws nlohmann::json exceptions otherwise.
void from_json(const nlohmann::json& j, Mode& m);

}  // namespace lumaren::displaykit
