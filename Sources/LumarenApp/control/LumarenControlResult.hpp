#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ControlProtocol/LumarenControlResponse.hpp"

namespace lumaren::control {

// What a validated request asks the app to carry out. In-process only; never encoded.

struct LumarenControlBrightnessChange {
    std::uint32_t displayID = 0;
    double brightness = 0;  // percent, may exceed 100 with Extra Brightness
    bool operator==(const LumarenControlBrightnessChange&) const = default;
};

struct LumarenControlBrightnessBoostChange {
    std::uint32_t displayID = 0;
    bool enabled = false;
    bool operator==(const LumarenControlBrightnessBoostChange&) const = default;
};

struct LumarenControlHDRChange {
    std::uint32_t displayID = 0;
    std::string displayUUID;  // the live identity the change must find again
    bool enabled = false;
    bool operator==(const LumarenControlHDRChange&) const = default;
};

struct LumarenControlConnectionChange {
    std::string uuid;
    bool connect = false;  // true: reconnect; false: disconnect
    bool operator==(const LumarenControlConnectionChange&) const = default;
};

struct LumarenControlImageChange {
    std::uint32_t displayID = 0;
    std::optional<LumarenControlImageSetting> setting;  // absent: reset to neutral
    double value = 0;
    bool operator==(const LumarenControlImageChange&) const = default;
};

struct LumarenControlInputChange {
    std::uint32_t displayID = 0;
    std::string input;  // exactly as the request gave it
    bool operator==(const LumarenControlInputChange&) const = default;
};

struct LumarenControlVirtualDisplayChange {
    std::string id;
    bool enabled = false;
    bool operator==(const LumarenControlVirtualDisplayChange&) const = default;
};

struct LumarenControlVirtualDisplayEdit {
    struct Action {
        enum class Kind { create, reconfigure, remove };
        Kind kind = Kind::create;
        std::string id;  // reconfigure and remove: the virtual display's id

        static Action create() { return {Kind::create, {}}; }
        static Action reconfigure(std::string id) { return {Kind::reconfigure, std::move(id)}; }
        static Action remove(std::string id) { return {Kind::remove, std::move(id)}; }
        bool operator==(const Action&) const = default;
    };

    Action action;
    std::optional<std::string> name;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double refreshRate = 60;
    bool hiDPI = false;
    bool operator==(const LumarenControlVirtualDisplayEdit&) const = default;
};

struct LumarenControlRotationChange {
    std::uint32_t displayID = 0;
    std::int64_t degrees = 0;
    bool operator==(const LumarenControlRotationChange&) const = default;
};

// The answer of a handler: the response to send and at most one change. A refusal carries no
// change, so a refused request changes nothing.
struct LumarenControlResult {
    LumarenControlResponse response;
    std::optional<LumarenControlBrightnessChange> brightnessChange;
    std::optional<LumarenControlBrightnessBoostChange> brightnessBoostChange;
    std::optional<LumarenControlHDRChange> hdrChange;
    std::optional<LumarenControlConnectionChange> connectionChange;
    std::optional<std::string> presetToApply;
    std::optional<LumarenControlImageChange> imageChange;
    std::optional<std::uint32_t> inputListDisplayID;
    std::optional<LumarenControlInputChange> inputChange;
    std::optional<LumarenControlVirtualDisplayChange> virtualDisplayChange;
    std::optional<LumarenControlVirtualDisplayEdit> virtualDisplayEdit;
    std::optional<LumarenControlRotationChange> rotationChange;

    bool operator==(const LumarenControlResult&) const = default;

    static LumarenControlResult refusal(std::string message) {
        return answer(LumarenControlResponse::failure(std::move(message)));
    }
    static LumarenControlResult answer(LumarenControlResponse response) {
        LumarenControlResult result;
        result.response = std::move(response);
        return result;
    }
    // How many changes are set: 0 or 1 by construction.
    int changeCount() const;
};

}  // namespace lumaren::control
