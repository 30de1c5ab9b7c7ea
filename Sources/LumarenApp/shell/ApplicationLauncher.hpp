#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace lumaren {

// Starts the app of a bundle as a new process of its own, detached from this one.
tl::expected<void, std::string> launchApplication(const std::filesystem::path& bundle);

}  // namespace lumaren
