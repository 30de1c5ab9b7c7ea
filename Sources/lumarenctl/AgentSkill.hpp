#pragma once

// The agent skill: a Markdown document built into the tool that teaches a coding agent to
// drive Lumaren through lumarenctl safely. "skill show" prints it; "skill install" writes it
// where Claude Code or Codex looks for skills.

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "lumarenctl/ControlClient.hpp"

namespace lumarenctl::AgentSkill {

// The exact bytes of the skill; it ends with the closing fence of its examples, no newline.
std::string_view text();

// <home>/<the agent's folder>/lumarenctl/SKILL.md
std::filesystem::path installPath(const std::filesystem::path& home, const std::string& agent);

// Writes the skill for `agent` (a key of the skill folders) atomically, creating the folders
// it needs. Returns the file written.
tl::expected<std::filesystem::path, ClientFailure> install(const std::filesystem::path& home,
                                                           const std::string& agent);

}  // namespace lumarenctl::AgentSkill
