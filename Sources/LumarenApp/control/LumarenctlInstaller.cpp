#include "LumarenApp/control/LumarenctlInstaller.hpp"

#include <unistd.h>

#include <system_error>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& lumarenctlInstallerLog() {
    static const platform::Log l("app");
    return l;
}

std::string replaced(const std::string& text, char from, const std::string& to) {
    std::string out;
    for (char c : text) {
        if (c == from)
            out += to;
        else
            out += c;
    }
    return out;
}

}  // namespace

LumarenctlInstaller::LumarenctlInstaller(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      bundledPath_((deps_.bundle / "Contents" / "MacOS" / "lumarenctl").string()) {}

bool LumarenctlInstaller::isAvailable() const {
    if (bundledPath_.find("/AppTranslocation/") != std::string::npos) return false;
    std::error_code ec;
    // The bundle is the app's own, on the real file system.
    return std::filesystem::is_regular_file(bundledPath_, ec) &&
           access(bundledPath_.c_str(), X_OK) == 0;
}

bool LumarenctlInstaller::isInstalled() const {
    const auto destination = deps_.systemFiles.readLink(kLinkPath);
    return destination && *destination == bundledPath_;
}

std::string LumarenctlInstaller::privilegedInstallCommand(const std::string& bundledPath) {
    const std::string quoted = replaced(bundledPath, '\'', "'\\''");
    const std::string command =
        "mkdir -p /usr/local/bin && ln -sfn '" + quoted + "' " + std::string(kLinkPath);
    // Backslashes first, so the ones added for the quotes stay single.
    return replaced(replaced(command, '\\', "\\\\"), '"', "\\\"");
}

platform::Task<> LumarenctlInstaller::install() {
    auto& files = deps_.systemFiles;
    // A link is replaced wherever it points; a failed removal shows in the link creation.
    if (files.readLink(kLinkPath)) (void)files.removeItem(kLinkPath);
    if (files.createSymbolicLink(kLinkPath, bundledPath_)) co_return;
    auto run = deps_.executePrivilegedCommand(privilegedInstallCommand(bundledPath_));
    const std::optional<std::string> failure = co_await std::move(run);
    if (failure) lumarenctlInstallerLog().error("lumarenctl install failed: ", *failure);
}

platform::Task<> LumarenctlInstaller::uninstall() {
    auto& files = deps_.systemFiles;
    // Only a link is ours to remove; a file someone put there stays.
    if (!files.readLink(kLinkPath)) co_return;
    if (files.removeItem(kLinkPath)) co_return;
    auto run = deps_.executePrivilegedCommand(kUninstallCommand);
    const std::optional<std::string> failure = co_await std::move(run);
    if (failure) lumarenctlInstallerLog().error("lumarenctl uninstall failed: ", *failure);
}

}  // namespace lumaren
