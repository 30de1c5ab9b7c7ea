#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Sim/World.hpp"

namespace lumaren::sim {

// The machine of a fresh start: a laptop's notched built-in panel ("int"), an external 27-inch
// 4K monitor ("ext4k") and a 24-inch 1080p monitor ("ext1080"), written out in full.
World defaultWorld();

// The displays `lumaren-sim plug` can attach: "uw34" (34-inch ultra-wide, 100 Hz), "4k" and
// "1080" (the default world's monitors).
std::vector<std::string> displayTemplates();

// A new display from a template, with the key, number and serial number the machine chose.
std::optional<DisplayRecord> displayFromTemplate(const std::string& templateName,
                                                 const std::string& key, platform::DisplayID number,
                                                 std::uint32_t serial);

}  // namespace lumaren::sim
