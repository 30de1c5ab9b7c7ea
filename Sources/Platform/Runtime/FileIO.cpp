/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target, and
 * reads regular files through openRegular() and readFrom(). The temporary name carries the
 * writer's pid, which lets sweepLeftovers() tell a dead process's leftovers from a write in
 * progress. openRegular() hands an open descriptor to its caller, who closes it or passes it to
 * readFrom(), which does. moveAside() and keepAside() put a file, or just some bytes, under a
 * dated name next to the original.
 */
#include "Platform/Runtime/FileIO.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

namespace lumaren::platform::FileIO {

namespace {
std::string errnoText(const char* what) {
    std::string text(what);
    text += ": ";
    text += std::strerror(errno);
    return text;
}

class ReadErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "lumaren.file"; }
    std::string message(int value) const override {
        switch (static_cast<ReadError>(value)) {
            case ReadError::notRegularFile:
                return "not a regular file";
            case ReadError::tooLarge:
                return "file too large";
        }
        return "unknown file error";
    }
};

constexpr std::string_view kTempMarker = ".tmp-";

// The writer's pid in a temporary name `.<name>.tmp-<pid>-XXXXXX`; 0 when the name has none.
pid_t writerOf(const std::string& name) {
    // The last marker counts, since the file's own name may contain the same text:
    // ".a.tmp-b.tmp-41-Xy12Zq" gives 41.
    const auto at = name.rfind(kTempMarker);
    if (at == std::string::npos) return 0;
    const auto digits = name.substr(at + kTempMarker.size());
    const auto dash = digits.find('-');
    if (dash == std::string::npos || dash == 0) return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        // The bound is tested before multiplying: a pid of at most 100000000 grows to at most
        // 1000000009, which still fits a 32-bit pid_t.
        if (digits[i] < '0' || digits[i] > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (digits[i] - '0');
    }
    return pid;
}

bool processLives(pid_t pid) {
    // Signal 0 delivers nothing and only checks. EPERM means the process exists but may not be
    // signalled from here. A pid of 0 must not get through, because kill() would take it for the
    // caller's own process group.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

const std::error_category& category() {
    // Error codes compare their categories by address, so there must be just one instance;
    // isUnusableFile() relies on that.
    static const ReadErrorCategory instance;
    return instance;
}

std::error_code make_error_code(ReadError e) {
    return {static_cast<int>(e), category()};
}

tl::expected<void, std::string> writeAtomically(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode) {
    // The temporary file goes into the target's own directory because rename() can't cross file
    // systems. A bare file name has no parent path and means the current directory.
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + file.filename().string() + std::string(kTempMarker) +
                                  std::to_string(getpid()) + "-XXXXXX"))
                              .string();
    // mkostemp() writes the final name over the X's, so it needs a writable, zero-terminated
    // buffer; unlink() and rename() below use the name it leaves there.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Created 0600 and close-on-exec, so a child spawned meanwhile never holds it; fchmod below
    // only ever loosens the mode on purpose.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return tl::unexpected(errnoText("create"));
    auto fail = [&](const char* what) {
        // The text is taken first, because close() and unlink() may overwrite errno.
        std::string reason = errnoText(what);
        close(fd);
        unlink(name.data());
        return tl::unexpected(reason);
    };
    if (fchmod(fd, mode) != 0) return fail("chmod");
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write() may take fewer bytes than asked, so each round goes on from where the last one
        // stopped.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    // The content has to reach the disk before the rename, or a crash could leave the real name on
    // an empty or partial file.
    if (fsync(fd) != 0) return fail("fsync");
    // Does not go through fail(), which would close the descriptor a second time; by then the
    // number could belong to a file another thread has opened.
    if (close(fd) != 0) {
        std::string reason = errnoText("close");
        unlink(name.data());
        return tl::unexpected(reason);
    }
    if (rename(name.data(), file.c_str()) != 0) {
        std::string reason = errnoText("rename");
        unlink(name.data());
        return tl::unexpected(reason);
    }
    // The new name is an entry of the directory, so that is flushed as well. A failure here is not
    // reported, since the new content is already in place.
    if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

std::size_t sweepLeftovers(const std::filesystem::path& dir) {
    std::error_code ec;
    std::size_t removed = 0;
    // A directory that can't be opened gives an empty range, and the result is 0.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != '.' || name.find(kTempMarker) == std::string::npos)
            continue;
        std::error_code typeError;
        // is_regular_file() looks through a link at its target, so links are ruled out separately.
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        // Names without a pid come from before writers put theirs in: nobody writes them now.
        if (processLives(writerOf(name))) continue;
        if (unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// An open, regular file, or why not. O_NONBLOCK: opening a FIFO must not wait for a writer; a
// regular file ignores the flag.
tl::expected<std::pair<int, std::uintmax_t>, std::error_code> openRegular(
    const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return tl::unexpected(lastError());
    struct stat st {};
    // Type and size come from the open descriptor rather than the path, so they describe the very
    // file that is read, even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        const auto error = lastError();
        close(fd);
        return tl::unexpected(error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return tl::unexpected(make_error_code(ReadError::notRegularFile));
    }
    return std::make_pair(fd, static_cast<std::uintmax_t>(st.st_size));
}

// Reads from `offset` to the end, failing with `tooLarge` past `limit` bytes. Closes `fd`.
tl::expected<std::string, std::error_code> readFrom(int fd, off_t offset, std::size_t limit,
                                                    std::size_t expected) {
    std::string out;
    // The expected size only saves reallocations; the loop reads to the real end of the file,
    // whether it has grown or shrunk.
    out.reserve(std::min(expected, limit));
    char buffer[65536];
    for (;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto error = lastError();
            close(fd);
            return tl::unexpected(error);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
        // A file that grows while we read is held to the same limit.
        if (out.size() > limit) {
            close(fd);
            return tl::unexpected(make_error_code(ReadError::tooLarge));
        }
    }
    close(fd);
    return out;
}

}  // namespace

tl::expected<std::string, std::error_code> read(const std::filesystem::path& file,
                                                std::size_t limit) {
    const auto opened = openRegular(file);
    if (!opened) return tl::unexpected(opened.error());
    const auto [fd, size] = *opened;
    // Spares reading a file already known to be too large. A file of exactly `limit` bytes is
    // accepted.
    if (size > limit) {
        close(fd);
        return tl::unexpected(make_error_code(ReadError::tooLarge));
    }
    return readFrom(fd, 0, limit, static_cast<std::size_t>(size));
}

tl::expected<std::string, std::error_code> readTail(const std::filesystem::path& file,
                                                    std::size_t count) {
    const auto opened = openRegular(file);
    if (!opened) return tl::unexpected(opened.error());
    const auto [fd, size] = *opened;
    // With a size of 1000 and a count of 300 reading starts at 700; a file no longer than count is
    // read from 0.
    const std::uintmax_t start = size > count ? size - count : 0;
    auto bytes = readFrom(fd, static_cast<off_t>(start), std::numeric_limits<std::size_t>::max(),
                          static_cast<std::size_t>(size - start));
    // Whatever was appended meanwhile still leaves the newest `count` bytes.
    if (bytes && bytes->size() > count) bytes->erase(0, bytes->size() - count);
    return bytes;
}

tl::expected<std::filesystem::path, std::error_code> linkTarget(const std::filesystem::path& file) {
    // As many hops as the system itself follows before it calls it a loop.
    constexpr int kMaxHops = 40;
    std::filesystem::path current = file;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0) {
            if (errno == ENOENT) return current;  // a new file, or a link to one not made yet
            return tl::unexpected(lastError());
        }
        if (!S_ISLNK(st.st_mode)) return current;
        // Some file systems report size 0 for a link, hence the 255. The extra byte shows whether
        // the target was cut: a reported size of 10 gives a buffer of 11, so 10 bytes read are
        // complete and 11 may not be.
        std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return tl::unexpected(lastError());
        // The retry uses up a hop, so a link that keeps changing can't hold the loop for ever.
        if (static_cast<std::size_t>(n) >= buffer.size()) continue;  // changed meanwhile: again
        const std::filesystem::path target(std::string(buffer.data(), static_cast<std::size_t>(n)));
        // A relative target counts from the directory of the link, not from the working directory:
        // /a/b pointing to c/d leads to /a/c/d.
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return tl::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

bool isUnusableFile(const std::error_code& error) {
    // Both ReadError values count, and so does a directory. Other errors, such as a refused
    // permission, say nothing about the file's content and give false.
    return error.category() == category() || error == std::errc::is_a_directory;
}

namespace {

// `<name>.bad-<UTC time>`, with a counter when that name is taken (two within one second keep
// both).
std::filesystem::path asideName(const std::filesystem::path& file) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    auto target = file;
    target += std::string(".bad-") + stamp;
    std::error_code ec;
    // symlink_status() does not follow links, so even a dangling link counts as a taken name;
    // rename() would otherwise replace it.
    for (int i = 1; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++i) {
        // Starts again from the plain name, so the counters read -1, -2 and not -1-2.
        target = file;
        target += std::string(".bad-") + stamp + "-" + std::to_string(i);
    }
    return target;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> moveAside(const std::filesystem::path& file) {
    const auto target = asideName(file);
    // The target is in the same directory, so the file changes its name without being copied.
    if (rename(file.c_str(), target.c_str()) != 0) return tl::unexpected(errnoText("rename"));
    return target;
}

tl::expected<std::filesystem::path, std::string> keepAside(const std::filesystem::path& file,
                                                           std::string_view bytes) {
    const auto target = asideName(file);
    // Mode 0600 leaves the saved bytes readable by their owner only, whatever mode the original
    // has. The original itself is not touched.
    if (auto written = writeAtomically(target, bytes, 0600); !written)
        return tl::unexpected(written.error());
    return target;
}

}  // namespace lumaren::platform::FileIO
