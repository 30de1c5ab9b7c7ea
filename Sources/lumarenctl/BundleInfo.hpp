#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumarenctl::BundleInfo {

inline constexpr const char* notInBundle = "unknown (not inside Lumaren.app)";

// The version of the app bundle that holds `executable`: Contents/Info.plist beside the
// executable's folder, key "CFBundleShortVersionString". Links are resolved first, so a link
// in the command path leads to the copy inside the bundle.
std::string bundledVersion(const std::filesystem::path& executable);

// The same for the running program; "unknown" when the process has no executable path.
std::string bundledVersion();

}  // namespace lumarenctl::BundleInfo
