#pragma once

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>

namespace lumaren::platform::FileIO {

// The largest file `read` accepts unless told otherwise: every file the app reads whole is a
// small settings or state file, so anything bigger is not one of ours.
inline constexpr std::size_t kDefaultReadLimit = 4u << 20;

// Reasons of our own beside the system's errno values (category `FileIO::category()`).
enum class ReadError {
    notRegularFile = 1,  // a FIFO, a device, a folder, a socket
    tooLarge,            // over the caller's limit
};
const std::error_category& category();
std::error_code make_error_code(ReadError e);

// Writes `bytes` to `file` whole: a temporary file beside it (`.<name>.tmp-<pid>-XXXXXX`,
// created with `mode` and close-on-exec from the start), fsync, rename over the old file, fsync
// of the folder. Readers see the old or the new file, never a part. The error is the system's
// reason. This is the one atomic write of the code base.
tl::expected<void, std::string> writeAtomically(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode = 0600);

// Removes the temporary files of atomic writes in `dir` whose writer is gone (a process that
// died between creating and renaming). A live writer's file is left alone. Returns how many
// were removed.
std::size_t sweepLeftovers(const std::filesystem::path& dir);

// Reads a whole regular file of at most `limit` bytes. Special files are never waited on (the
// open does not block on a FIFO): they fail with `ReadError::notRegularFile`, a bigger file with
// `ReadError::tooLarge`. A missing file is `std::errc::no_such_file_or_directory`. Symbolic
// links are followed.
tl::expected<std::string, std::error_code> read(const std::filesystem::path& file,
                                                std::size_t limit = kDefaultReadLimit);

// The last `count` bytes of a regular file (all of it when it is shorter), on the same terms as
// `read` but with no limit on the file's size: for logs, which may grow past what `read` takes.
tl::expected<std::string, std::error_code> readTail(const std::filesystem::path& file,
                                                    std::size_t count);

// Where a write to `file` lands: the final target when `file` is a symbolic link (a relative
// link resolved from the link's folder, links to links followed), else `file` itself. Writing
// atomically to that path replaces the target in its own folder and keeps the link. Fails with
// `std::errc::too_many_symbolic_link_levels` for a loop.
tl::expected<std::filesystem::path, std::error_code> linkTarget(const std::filesystem::path& file);

// True for the errors after which a file should be moved aside as unusable rather than left
// in place: it exists, but it is not a file we could ever have written.
bool isUnusableFile(const std::error_code& error);

// Moves a file that can't be used out of the way as `<name>.bad-<UTC time>` and returns the new
// path, so it is kept for inspection and never silently overwritten.
tl::expected<std::filesystem::path, std::string> moveAside(const std::filesystem::path& file);

// Keeps `bytes`, a file's content as it was read, beside it under the same kind of name
// (written whole, 0600), for a file that is read in part: what could not be read is dropped from
// it, and this copy keeps it for inspection.
tl::expected<std::filesystem::path, std::string> keepAside(const std::filesystem::path& file,
                                                           std::string_view bytes);

}  // namespace lumaren::platform::FileIO

template <>
struct std::is_error_code_enum<lumaren::platform::FileIO::ReadError> : std::true_type {};
