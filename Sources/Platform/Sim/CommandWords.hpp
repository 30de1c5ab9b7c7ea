#pragma once

#include <optional>
#include <string>

#include "Platform/Sim/CommandResult.hpp"

// What the lumaren-sim commands share, whichever file runs them (Commands.cpp): the answer to
// words a command does not take, and a word read as a number.
namespace lumaren::sim {

// The message, then the help (the help alone for no message); exit status 2.
CommandResult usage(std::string message);
// A word that is all of one finite number; none for anything else.
std::optional<double> commandNumber(const std::string& text);

}  // namespace lumaren::sim
