#pragma once

// A private home for this process and whatever it starts: HOME, the XDG folders and TMPDIR all
// point below a fresh folder. Header-only, so benchmarks use it without the test library.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lumaren::testing {

// Makes <TMPDIR or /tmp>/<prefix>XXXXXX with home, config, data, state, cache, run (0700) and tmp,
// and points the environment at them. Nothing when the folder can't be made.
inline std::optional<std::filesystem::path> makePrivateHome(const std::string& prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base == '/' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) return std::nullopt;
    const std::filesystem::path root = pattern;
    for (const char* sub : {"home", "config", "data", "state", "cache", "run", "tmp"})
        std::filesystem::create_directories(root / sub);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    return root;
}

}  // namespace lumaren::testing
