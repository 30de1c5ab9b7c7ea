#include "VyApp/InstallLocation.hpp"

#include "Platform/Runtime/Paths.hpp"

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
    const auto resolved = [&ec](const std::filesystem::path& p) {
        auto out = std::filesystem::weakly_canonical(p, ec);
        return ec ? p : out;
    };
    const auto path = resolved(bundle).string();
    for (const auto& folder : {applicationsFolder(), std::filesystem::path("/Applications")})
        if (path.starts_with(resolved(folder).string() + "/")) return true;
    return false;
}

}  // namespace vy::InstallLocation
