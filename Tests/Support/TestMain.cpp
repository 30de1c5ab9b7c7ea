// Every test binary's main: gives the process a private HOME, XDG folders and TMPDIR, so tests
// never touch the user's files and can run in parallel.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>

#include "PrivateHome.hpp"
#include "TestSupport.hpp"

namespace lumaren::testing {
std::filesystem::path& sandboxStorage();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    const auto home = lumaren::testing::makePrivateHome("lumaren-test-");
    if (!home) {
        perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path root = *home;
    lumaren::testing::sandboxStorage() = root;

    const int result = RUN_ALL_TESTS();

    if (!getenv("LUMAREN_KEEP_TEST_FILES")) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return result;
}
