// Every test binary's main: gives the process a private HOME, XDG folders and TMPDIR, so tests
// never touch the user's files and can run in parallel.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.hpp"

namespace lumaren::testing {
std::filesystem::path& sandboxStorage();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/lumaren-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = pattern;
    auto& sandbox = lumaren::testing::sandboxStorage();
    sandbox = root;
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

    const int result = RUN_ALL_TESTS();

    if (!getenv("LUMAREN_KEEP_TEST_FILES")) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return result;
}
