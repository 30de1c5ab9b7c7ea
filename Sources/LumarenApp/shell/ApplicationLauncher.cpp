/*
 * Works out a bundle's executable, checks that it can be run, then spawns it in its own session
 * with the caller's environment; failures come back as text.
 */
#include "LumarenApp/shell/ApplicationLauncher.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "VyApp/Bundle.hpp"

extern char** environ;

namespace lumaren {

tl::expected<void, std::string> launchApplication(const std::filesystem::path& bundle) {
    // The fallback without a CFBundleExecutable string in Info.plist: "Foo.app" gives "Foo".
    std::string name = bundle.stem().string();
    if (auto info = vy::Bundle::readPropertyList(bundle / "Contents" / "Info.plist")) {
        if (auto it = info->find("CFBundleExecutable"); it != info->end() && it->is_string())
            name = it->get<std::string>();
    }
    const auto program = bundle / "Contents" / "MacOS" / name;
    // An empty name would leave the MacOS directory itself, which can pass X_OK; a slash could
    // lead out of it.
    if (name.empty() || name.find('/') != std::string::npos || access(program.c_str(), X_OK) != 0)
        return tl::unexpected(program.string() + " is not a program that can be started");

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The new instance starts clean: its own session, no signal blocked or ignored by us.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec, so these go back to their default action.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    std::string argument0 = program.string();
    char* argv[] = {argument0.data(), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not errno; 0 doesn't mean the app stays up.
    const int error = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return tl::unexpected(program.string() + ": " + std::strerror(error));
    return {};
}

}  // namespace lumaren
