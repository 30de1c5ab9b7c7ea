#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/AdminShell.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// Puts the command-line tool that ships inside the app bundle on the user's command path: the
// symbolic link "/usr/local/bin/lumarenctl" to the bundle's tool. It tries as the user first and
// falls back to the administrator shell when the plain operation fails. Failures are logged
// (category "app"), never returned: the caller reads isInstalled() afterwards. Main loop only.
class LumarenctlInstaller {
public:
    static constexpr const char* kLinkPath = "/usr/local/bin/lumarenctl";
    static constexpr const char* kUninstallCommand = "rm -f /usr/local/bin/lumarenctl";

    struct Dependencies {
        // The system's folders, as the user.
        platform::SystemFiles& systemFiles;
        // A shell command line, already escaped for the script's string literal, run with
        // administrator rights: none on success, else the message (the privileged command
        // runner of the HiDPI service).
        std::function<platform::Task<std::optional<std::string>>(std::string)>
            executePrivilegedCommand;
        // The running app's bundle ("…/Lumaren.app").
        std::filesystem::path bundle;
    };

    explicit LumarenctlInstaller(Dependencies dependencies);

    // "<bundle>/Contents/MacOS/lumarenctl", worked out once.
    const std::string& bundledPath() const { return bundledPath_; }
    // The bundle's tool is an executable file and the bundle does not run from a translocated
    // (quarantined, read-only) copy.
    bool isAvailable() const;
    // A link at the link path points exactly to bundledPath(); a file, or a link to another
    // copy of the app, is not.
    bool isInstalled() const;

    platform::Task<> install();
    platform::Task<> uninstall();

    // The administrator shell's command that links `bundledPath`: the path single-quoted for the
    // shell, then the whole line escaped for the script's double-quoted literal.
    static std::string privilegedInstallCommand(const std::string& bundledPath);

private:
    Dependencies deps_;
    const std::string bundledPath_;
};

}  // namespace lumaren
