// Every test binary's main: gives the process a private HOME, XDG folders and TMPDIR, so tests
// never touch the user's files and can run in parallel.
#include "Support/TestSupport.hpp"

int main(int argc, char** argv) {
    return lumaren::testing::runAllTests(argc, argv);
}
