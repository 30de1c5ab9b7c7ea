#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DisplayKit/Mode.hpp"

namespace lumaren::displaykit {

// The farthest an origin of a journal may lie from the main display's, in points, either way:
// room for 64 displays of the largest size a mode has (16384 points) side by side. A journal
// beyond it was never written by a layout (put back, it would move a display out of any reach).
inline constexpr std::int32_t kOriginLimit = 64 * 16384;

// Where one display was and what it showed when the journal was written.
struct Placement {
    std::string uuid;  // the window server's UUID text
    Mode mode;
    std::int32_t x = 0;  // origin in the global display space
    std::int32_t y = 0;
    std::optional<std::string> mirror;  // UUID of the display it mirrored
    // The display it mirrored was one of the app's or the engine's own virtual displays, which
    // die with the process: when that display is gone, the entry is put back as not mirrored.
    bool mirrorVirtual = false;
    // Its rotation in degrees (0, 90, 180 or 270): a display turned a quarter since has another
    // shape, and the window server can't keep the recorded places around it.
    std::int32_t rotation = 0;
    bool operator==(const Placement&) const = default;
};

// layout.json: the arrangement to put back.
struct Journal {
    std::vector<Placement> layout;
    // A change of the session was made for good (permanent scope): the put-back is written for
    // good too, so that a log out can't bring the changed mode back.
    bool permanent = false;
    bool operator==(const Journal&) const = default;

    // Why the journal can never be put back, whatever displays are online; none when it might.
    // The engine writes none of these: a UUID not in the window server's form or recorded
    // twice, a mode of no size or of an impossible one, a display mirroring itself or a display
    // that mirrors another (loops and chains: a window server's mirror set has one master).
    std::optional<std::string> problem() const;
};

// The optional keys ("mirror", "mirrorVirtual", "rotation", "permanent") are written only when
// set, so a reader of the plain format finds nothing it doesn't know.
void to_json(nlohmann::json& j, const Placement& p);
void from_json(const nlohmann::json& j, Placement& p);
void to_json(nlohmann::json& j, const Journal& journal);
// Every key but the optional ones is required, origins lie within kOriginLimit and a rotation is
// a multiple of a quarter turn; throws nlohmann::json exceptions otherwise.
void from_json(const nlohmann::json& j, Journal& journal);

}  // namespace lumaren::displaykit
