#pragma once

#include <filesystem>
#include <string>

#include "VyCore/AppPaths.hpp"

namespace vy {

// The install channel: a short name in the "channel" file of the support folder, sent with every
// usage record. Nothing in the app writes the file.
struct InstallChannel {
    static std::string read(const AppPaths& paths);
    // The channel named in the file, lower-cased; the empty string when the file is missing,
    // unreadable, longer than 256 bytes, or its name is not 2 to 32 of a-z, 0-9, "_" and "-".
    static std::string parse(const std::filesystem::path& file);
};

}  // namespace vy
