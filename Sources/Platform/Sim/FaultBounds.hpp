#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bounds of what a fault switch reads, as a world file may hold it in its "faults" (the
// switches themselves are Faults.hpp's).
namespace lumaren::sim {

// Why a setting of the switch `name` is past a bound of what the switch reads, if it is: a
// number its value carries, or its count. The reason follows the switch's place in the world's
// "faults" (": …" or "/count: …"). A switch the machine does not know is left to `fault list`.
std::optional<std::string> faultSettingPastItsBound(std::string_view name, std::string_view value,
                                                    std::optional<int> count);

}  // namespace lumaren::sim
