#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/settings/DebugInfo.hpp"
#include "LumarenApp/settings/DebugReport.hpp"
#include "LumarenApp/settings/PasteboardWriter.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/SystemInfo.hpp"

namespace lumaren {

// What the About page shows and does: the version, the update check, the licence files, and
// the copy of a diagnostic report to the pasteboard (idle → copying → copied for 2 s → idle).
// The widget draws it; tests drive it on the virtual clock. Main loop only.
class AboutPage {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        // The display list as report lines, read on the main loop when a copy starts.
        std::function<std::vector<DebugReport::Display>()> displays = {};
        // The recent log; runs in the background.
        std::function<DebugInfo::RecentLog()> recentLog = [] { return DebugInfo::recentLog(); };
        platform::SystemInfo* systemInfo = nullptr;
        // The update front-end; none: no check, and the version is the bundle's.
        UpdateServiceCalls* updates = nullptr;
        // The bundle's version, the one the other pages show; "1.2" when it has none.
        std::optional<std::string> bundleVersion = {};
        PasteboardWriter* pasteboard = nullptr;
        std::function<bool(const std::filesystem::path&)> openFile = {};
        // The bundle's resources folder, where the licence files are.
        std::optional<std::filesystem::path> resourcesDir = {};
    };

    static constexpr double kCopiedFor = 2.0;

    explicit AboutPage(Dependencies dependencies);
    AboutPage(const AboutPage&) = delete;
    AboutPage& operator=(const AboutPage&) = delete;

    std::string currentVersion() const;
    // "Version 2.0".
    std::string versionLine() const { return "Version " + currentVersion(); }
    void checkForUpdates();

    // "Copied", "Copying…" or "Copy Debug Info".
    std::string copyTitle() const;
    bool copyEnabled() const { return !copying.get(); }
    void copyDebugInfo();

    // The licence files' names in byte order; none when the folder can't be listed.
    std::optional<std::vector<std::string>> licenceFiles() const;
    void openLicence(const std::string& name);
    static std::optional<std::vector<std::string>> licenceFiles(
        const std::optional<std::filesystem::path>& resourcesDir);

    platform::Published<bool> copying{false};
    platform::Published<bool> copied{false};

private:
    Dependencies d_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
