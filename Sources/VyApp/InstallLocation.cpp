#include "InstallLocation.hpp"

#include "Paths.hpp"

namespace vy::InstallLocation {

std::filesystem::path applicationsFolder() {
    return lumaren::platform::Paths::home() / "Applications";
}

std::filesystem::path installedBundle() {
    return applicationsFolder() / "Lumaren.app";
}

bool isInside(const std::filesystem::path& bundle) {
    std::error_code ec;
    // The same folder may be reached through a link (a home folder on another volume).
    auto folder = std::filesystem::weakly_canonical(applicationsFolder(), ec);
    if (ec) folder = applicationsFolder();
    auto path = std::filesystem::weakly_canonical(bundle, ec);
    if (ec) path = bundle;
    const auto prefix = folder.string() + "/";
    return path.string().starts_with(prefix);
}

}  // namespace vy::InstallLocation
