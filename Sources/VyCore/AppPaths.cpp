/*
 * Works out the five base folders of an AppPaths, either for the running user or under one given
 * root.
 */
#include "VyCore/AppPaths.hpp"

#include "Platform/Runtime/Paths.hpp"

namespace vy {

AppPaths AppPaths::live(const std::filesystem::path& resourcesDir) {
    namespace P = lumaren::platform::Paths;
    const auto home = P::home();
    std::filesystem::path tmp;
    if (auto dir = P::userTemporaryDirectory()) {
        tmp = *dir;
    } else {
        // The error_code overload does not throw, so a system without a usable temporary folder
        // still gets a path.
        std::error_code ec;
        tmp = std::filesystem::temp_directory_path(ec);
        if (ec) tmp = "/tmp";
    }
    // The values go in by position and all are paths, so a swapped pair would still compile.
    return AppPaths{P::dataHome() / "Lumaren", tmp, resourcesDir, home / "Desktop", home};
}

AppPaths AppPaths::sandbox(const std::filesystem::path& root,
                           const std::optional<std::filesystem::path>& resourcesDir) {
    return AppPaths{root / "support" / "Lumaren", root / "tmp",
                    resourcesDir ? *resourcesDir : root / "Resources", root / "Desktop",
                    root / "home"};
}

}  // namespace vy
