/*
 * Pins the control socket path to run/lumarenctl.sock under the test sandbox, and requires a later
 * call to repeat the first answer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ControlProtocol/LumarenControlSocket.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren::control;

TEST(ControlSocketPath, IsTheSocketFileInThePrivateTemporaryFolderAndNeverChanges) {
    const auto first = LumarenControlSocket::path();
    // This must stop the test on failure, because the following lines dereference the result.
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (lumaren::testing::sandbox() / "run" / "lumarenctl.sock").string());
    // A process keeps the path it first saw.
    setenv("XDG_RUNTIME_DIR", "/somewhere/else", 1);
    EXPECT_EQ(LumarenControlSocket::path().value(), *first);
}
