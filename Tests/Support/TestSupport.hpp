#pragma once

#include <filesystem>
#include <string>

namespace lumaren::testing {

// The private folder this test process runs in: HOME, the XDG folders and TMPDIR all point
// below it (set up before any test runs, removed at exit).
const std::filesystem::path& sandbox();

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& text);

}  // namespace lumaren::testing
