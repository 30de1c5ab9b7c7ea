#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DisplayKit/Mode.hpp"
#include "Platform/DisplayTypes.hpp"

namespace lumaren::displaykit {

// One display as the inventory describes it.
struct Panel {
    std::uint32_t displayID = 0;
    bool builtin = false;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::optional<Size> native;  // pixels
    std::optional<Mode> current;
    std::vector<Size> hiDPIModes;
    platform::Point origin;
    std::optional<std::uint32_t> mirrorSource;
    std::optional<Mode> mirrorMode;
    bool operator==(const Panel&) const = default;
};

// The machine and its physical displays, for the feedback form.
struct Inventory {
    bool appleSilicon = false;
    std::string chip;
    std::string macOS;
    std::vector<Panel> displays;
    bool operator==(const Inventory&) const = default;
};

void to_json(nlohmann::json& j, const Panel& p);
void to_json(nlohmann::json& j, const Inventory& i);

}  // namespace lumaren::displaykit
