#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vy::PrivateFiles {

// Creates `dir` and every missing folder above it with mode 0700, so personal data is never
// reachable by others, not even for a moment. Folders that already exist keep their mode.
// True when `dir` is a folder afterwards.
bool createFolders(const std::filesystem::path& dir);

// The file's modification time in nanoseconds since 1970, or nothing when it is missing or its
// attributes can't be read.
std::optional<std::int64_t> modificationStamp(const std::filesystem::path& file);

// Writes `bytes` whole to `file` with mode 0600 from the start: a temporary file beside it,
// flushed to disk, then renamed into place. False on any failure; the old file is left as it was.
bool writeAtomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vy::PrivateFiles
