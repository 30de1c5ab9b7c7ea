#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <tl/expected.hpp>

namespace lumaren::platform::FileIO {

// Writes `bytes` to `file` whole: a temporary file beside it created with `mode` from the start,
// fsync, rename over the old file, fsync of the folder. Readers see the old or the new file,
// never a part. The error is the system's reason.
tl::expected<void, std::string> writeAtomically(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode = 0600);

// Reads a whole file. A missing file is `std::errc::no_such_file_or_directory`.
tl::expected<std::string, std::error_code> read(const std::filesystem::path& file);

// Moves a file that can't be used out of the way as `<name>.bad-<UTC time>` and returns the new
// path, so it is kept for inspection and never silently overwritten.
tl::expected<std::filesystem::path, std::string> moveAside(const std::filesystem::path& file);

}  // namespace lumaren::platform::FileIO
