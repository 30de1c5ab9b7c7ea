#pragma once

#include <vector>

#include "Platform/Registry.hpp"
#include "Platform/Sim/Layout.hpp"
#include "Platform/Sim/World.hpp"

// How the machine numbers its registry entries: the root, the platform entry, and per physical
// display (display number << 8) | role. Shared by the registry and the I2C buses, which hang
// off a display's framebuffer entry.
namespace lumaren::sim::RegistryEntries {

// The status numbers the registry and the display services answer with.
inline constexpr std::int32_t kError = static_cast<std::int32_t>(0xE00002BC);
inline constexpr std::int32_t kBadArgument = static_cast<std::int32_t>(0xE00002C2);
inline constexpr std::int32_t kUnsupported = static_cast<std::int32_t>(0xE00002C7);
inline constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0xE00002F0);

inline constexpr platform::RegistryEntry kRoot = 1;
inline constexpr platform::RegistryEntry kPlatform = 2;

enum Role : platform::RegistryEntry { framebuffer = 1, connect = 2, shim = 3, avProxy = 4 };

inline platform::RegistryEntry entryFor(platform::DisplayID d, Role role) {
    return static_cast<platform::RegistryEntry>(d) << 8 | role;
}
inline platform::RegistryEntry roleOf(platform::RegistryEntry entry) {
    return entry & 0xFF;
}
inline platform::DisplayID displayOf(platform::RegistryEntry entry) {
    return static_cast<platform::DisplayID>(entry >> 8);
}

// The physical displays with registry entries: those in the layout, in online order, then
// those a monitor's input switch took out of it (their entries stay).
std::vector<const DisplayRecord*> registered(const World& world, const Layout& layout);

// The registered display an entry belongs to, or nullptr.
const DisplayRecord* displayFor(const World& world, const Layout& layout,
                                platform::RegistryEntry entry);

}  // namespace lumaren::sim::RegistryEntries
