#pragma once

#include <filesystem>

// Where the app is meant to live. On Linux the Applications folder is the user's own
// ~/Applications; this is the one place that says so.
namespace vy::InstallLocation {

std::filesystem::path applicationsFolder();
// applicationsFolder()/Lumaren.app
std::filesystem::path installedBundle();
// Whether `bundle` is installed: inside the Applications folder, or inside the system-wide
// "/Applications" where an administrator may have put it.
bool isInside(const std::filesystem::path& bundle);

}  // namespace vy::InstallLocation
