/*
 * Reads the version string from the Info.plist of the app bundle around an executable; for the
 * running program, /proc/self/exe first gives the path of that executable.
 */
#include "lumarenctl/BundleInfo.hpp"

#include <cstring>
#include <pugixml.hpp>
#include <system_error>

namespace lumarenctl::BundleInfo {

std::string bundledVersion(const std::filesystem::path& executable) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(executable, ec);
    if (ec) resolved = executable;
    // For X.app/Contents/MacOS/tool, two parents up is Contents, so this names
    // Contents/Info.plist.
    const auto plist = resolved.parent_path().parent_path() / "Info.plist";

    pugi::xml_document document;
    if (!document.load_file(plist.c_str())) return notInBundle;
    const auto dict = document.child("plist").child("dict");
    for (auto key = dict.child("key"); key; key = key.next_sibling("key")) {
        if (std::strcmp(key.child_value(), "CFBundleShortVersionString") != 0) continue;
        // In a plist dict a key's value is the element right after it.
        const auto value = key.next_sibling();
        if (std::strcmp(value.name(), "string") != 0) return notInBundle;
        return value.child_value();
    }
    return notInBundle;
}

std::string bundledVersion() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty()) return "unknown";
    return bundledVersion(executable);
}

}  // namespace lumarenctl::BundleInfo
