#pragma once

#include <string>

namespace lumaren::sim {

// What one lumaren-sim command answers, as the tool prints it and sim.sock carries it.
struct CommandResult {
    int status = 0;  // 0 done, 1 refused or failed, 2 not understood
    std::string output;
    std::string error;
};

}  // namespace lumaren::sim
