/*
 * Works out the folder layout around a program and turns its property list into JSON. `main` finds
 * the running program through /proc and hands it to `containing`, which climbs two folders and
 * loads Info.plist with `readPropertyList`. A list that can't be read or isn't a dict leaves
 * `info` an empty object, so lookups such as `shortVersionString` need no separate check for it.
 */
#include "VyApp/Bundle.hpp"

#include "Platform/Runtime/FileIO.hpp"

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

namespace vy {

namespace {

// Converts one element and, by recursion, what it holds. A nullopt from a child goes straight up,
// so one bad value rejects the whole list instead of leaving a gap.
std::optional<nlohmann::json> plistValue(const pugi::xml_node& node, int depth) {
    // Property lists are shallow; a deep one is malformed, not something to recurse into.
    if (depth > 32) return std::nullopt;
    const std::string name = node.name();
    if (name == "dict") {
        nlohmann::json out = nlohmann::json::object();
        // Keys and values are siblings here, so each round takes a key and then the next element
        // as its value. A repeated key keeps its last value.
        for (auto key = node.first_child(); key; key = key.next_sibling()) {
            if (key.type() != pugi::node_element) continue;
            if (std::strcmp(key.name(), "key") != 0) return std::nullopt;
            auto value = key.next_sibling();
            while (value && value.type() != pugi::node_element) value = value.next_sibling();
            if (!value) return std::nullopt;
            auto decoded = plistValue(value, depth + 1);
            if (!decoded) return std::nullopt;
            out[key.child_value()] = std::move(*decoded);
            // Steps onto the value so that the loop's own step moves past it; otherwise the value
            // would be taken for the next key and the dict refused.
            key = value;
        }
        return out;
    }
    if (name == "array") {
        nlohmann::json out = nlohmann::json::array();
        for (auto item = node.first_child(); item; item = item.next_sibling()) {
            if (item.type() != pugi::node_element) continue;
            auto decoded = plistValue(item, depth + 1);
            if (!decoded) return std::nullopt;
            out.push_back(std::move(*decoded));
        }
        return out;
    }
    if (name == "string" || name == "date" || name == "data")
        return std::string(node.child_value());
    if (name == "true") return true;
    if (name == "false") return false;
    if (name == "integer" || name == "real") {
        const char* text = node.child_value();
        char* end = nullptr;
        if (name == "integer") {
            const long long v = std::strtoll(text, &end, 10);
            // Refuses empty text and leftovers: "12" gives 12, while "12px" stops at the p and
            // gives nullopt.
            if (end == text || *end) return std::nullopt;
            return v;
        }
        const double v = std::strtod(text, &end);
        if (end == text || *end) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> Bundle::readPropertyList(const std::filesystem::path& file) {
    // Read as every file at start is: never waiting on a pipe, never taking a huge file whole.
    const auto bytes = lumaren::platform::FileIO::read(file);
    if (!bytes) return std::nullopt;
    pugi::xml_document document;
    if (!document.load_buffer(bytes->data(), bytes->size())) return std::nullopt;
    const auto root = document.child("plist");
    // Without a plist element `root` is a null node, which has no children, so the loop is skipped
    // and the result is nullopt.
    for (auto node = root.first_child(); node; node = node.next_sibling())
        if (node.type() == pugi::node_element) return plistValue(node, 0);
    return std::nullopt;
}

Bundle Bundle::containing(const std::filesystem::path& executable) {
    std::error_code ec;
    auto program = std::filesystem::canonical(executable, ec);
    // `canonical` fails for a path that doesn't exist; this fallback leaves links unresolved.
    if (ec) program = std::filesystem::absolute(executable, ec);
    Bundle bundle;
    const auto macOS = program.parent_path();
    const auto contents = macOS.parent_path();
    // For "/opt/Lumaren.app/Contents/MacOS/vy" both names match and the bundle is
    // "/opt/Lumaren.app"; for "/usr/bin/vy" it is "/usr/bin".
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents") {
        bundle.bundleURL = macOS;
        return bundle;
    }
    bundle.bundleURL = contents.parent_path();
    if (std::filesystem::is_directory(contents / "Resources", ec))
        bundle.resourcesDir = contents / "Resources";
    if (auto info = readPropertyList(contents / "Info.plist"); info && info->is_object())
        bundle.info = std::move(*info);
    return bundle;
}

Bundle Bundle::main() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Bundle{std::filesystem::current_path(ec), std::nullopt, nlohmann::json::object()};
    return containing(executable);
}

std::optional<std::string> Bundle::shortVersionString() const {
    const auto it = info.find("CFBundleShortVersionString");
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace vy
