#include "Platform/Sim/SystemFolders.hpp"

#include <array>
#include <utility>

namespace lumaren::sim {

namespace {

// When `path` lies in `folder` (both normal and absolute): what follows it.
std::optional<std::filesystem::path> below(const std::filesystem::path& path,
                                           const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return std::nullopt;
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p)
        if (!p->empty()) rest /= *p;
    return rest;
}

}  // namespace

SystemFolders::SystemFolders(std::filesystem::path root, std::filesystem::path home)
    : root_(std::move(root)), home_(home.empty() ? home : home.lexically_normal()) {}

std::string SystemFolders::userLibrary() const {
    return home_.empty() ? std::string("~/Library") : (home_ / "Library").string();
}

std::optional<std::filesystem::path> SystemFolders::hostPath(std::string_view systemPath) const {
    if (systemPath.find('\0') != std::string_view::npos) return std::nullopt;
    std::string text(systemPath);
    if (text == "~" || text.starts_with("~/")) {
        if (home_.empty()) return std::nullopt;
        text = home_.string() + text.substr(1);
    }
    const std::filesystem::path path = std::filesystem::path(text).lexically_normal();
    if (!path.is_absolute()) return std::nullopt;
    // Checked before the fixed folders: a home folder may itself lie below one of them.
    if (!home_.empty() && home_.is_absolute() && home_ != home_.root_path())
        if (auto rest = below(path, home_ / "Library")) return root_ / "home" / "Library" / *rest;
    static const std::array<std::pair<const char*, const char*>, 4> folders = {{
        {"/Library", "Library"},
        {"/System/Library", "System/Library"},
        {"/usr/local/bin", "usr/local/bin"},
        {"/Applications", "Applications"},
    }};
    for (const auto& [system, underRoot] : folders)
        if (auto rest = below(path, system)) return root_ / underRoot / *rest;
    return std::nullopt;
}

}  // namespace lumaren::sim
