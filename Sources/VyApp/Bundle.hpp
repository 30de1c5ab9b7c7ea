#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vy {

// The app bundle a program runs from: "Lumaren.app/Contents/{MacOS/<program>, Info.plist,
// Resources/}". A program that is not inside such a folder is its own bundle, without
// resources or information.
struct Bundle {
    std::filesystem::path bundleURL;  // "…/Lumaren.app", or the program's folder
    std::optional<std::filesystem::path> resourcesDir;  // "Contents/Resources" when it is a folder
    nlohmann::json info = nlohmann::json::object();     // Info.plist; empty when unreadable

    // The bundle of the running program.
    static Bundle main();
    // The bundle that holds `executable` (links resolved first).
    static Bundle containing(const std::filesystem::path& executable);

    // Info.plist's "CFBundleShortVersionString" when it is a string.
    std::optional<std::string> shortVersionString() const;

    // An XML property list as JSON: dict → object, array → array, string/date/data → string,
    // integer and real → number, true/false → bool. None when it does not parse.
    static std::optional<nlohmann::json> readPropertyList(const std::filesystem::path& file);
};

}  // namespace vy
