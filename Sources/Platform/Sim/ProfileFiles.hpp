#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Sim/SystemFolders.hpp"
#include "Platform/Sim/World.hpp"

// The colour system's profile files: what it reads from a file a user may have dropped into a
// profile folder, and the files a fresh machine starts with.
namespace lumaren::sim {

// The largest profile file read: real profiles with big lookup tables stay far below it.
inline constexpr std::size_t kProfileReadLimit = 16u << 20;

// The 128 header bytes of a profile: none when the bytes are shorter or lack "acsp" at 36.
std::optional<std::array<std::uint8_t, 128>> profileHeaderFromBytes(std::string_view bytes);
// The text of the profile's description tag, found through the tag table: a 'desc' record's
// ASCII text, or the first record of a 'mluc' one. None when there is no readable, non-empty
// text. Every offset and count is checked against the bytes there are.
std::optional<std::string> profileDescriptionFromBytes(std::string_view bytes);

// A small profile made here, for what no installed package offers and for broken cases.
struct ProfileRecipe {
    std::string deviceClass = "mntr";  // four bytes each, as written into the header
    std::string colorSpace = "RGB ";
    std::string description;
    bool multiLocalized = false;  // a version 4 'mluc' description instead of a 'desc' one
};
std::string makeProfileBytes(const ProfileRecipe& recipe);

// Where a display's factory profile lives: ".../Profiles/Displays/<name>-<UUID>.icc".
std::string factoryProfilePath(const DisplayIdentity& identity);

// Fills a new machine's system folders: the standard profiles (copies of the installed
// packages' files where they have one), a gray and a CMYK printer profile, an unreadable one,
// the user's empty profile folder and a factory profile for every display of `world` that has
// one. Never replaces a file that is there.
void seedSystemFolders(const SystemFolders& folders, const World& world);
// The factory profile files of the displays of `world` that have none yet.
void seedFactoryProfiles(const SystemFolders& folders, const World& world);
// The same for one display: one plugged in, which comes with its profile.
void seedFactoryProfiles(const SystemFolders& folders, const DisplayRecord& display);

}  // namespace lumaren::sim
