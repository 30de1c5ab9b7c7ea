/*
 * Passes the arguments to the tool and ends the process with its exit code.
 */
#include <cstdlib>

#include "lumarenctl/Tool.hpp"

int main(int argc, char** argv) {
    std::exit(lumarenctl::run(argc, argv));
}
