#include "FileIO.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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
            case ReadError::notRegularFile: return "not a regular file";
            case ReadError::tooLarge: return "file too large";
        }
        return "unknown file error";
    }
};

constexpr std::string_view kTempMarker = ".tmp-";

// The writer's pid in a temporary name `.<name>.tmp-<pid>-XXXXXX`; 0 when the name has none.
pid_t writerOf(const std::string& name) {
    const auto at = name.rfind(kTempMarker);
    if (at == std::string::npos) return 0;
    const auto digits = name.substr(at + kTempMarker.size());
    const auto dash = digits.find('-');
    if (dash == std::string::npos || dash == 0) return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (digits[i] < '0' || digits[i] > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (digits[i] - '0');
    }
    return pid;
}

bool processLives(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

const std::error_category& category() {
    static const ReadErrorCategory instance;
    return instance;
}

std::error_code make_error_code(ReadError e) { return {static_cast<int>(e), category()}; }

tl::expected<void, std::string> writeAtomically(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode) {
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + file.filename().string() + std::string(kTempMarker) +
                                  std::to_string(getpid()) + "-XXXXXX"))
                              .string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Created 0600 and close-on-exec, so a child spawned meanwhile never holds it; fchmod below
    // only ever loosens the mode on purpose.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return tl::unexpected(errnoText("create"));
    auto fail = [&](const char* what) {
        std::string reason = errnoText(what);
        close(fd);
        unlink(name.data());
        return tl::unexpected(reason);
    };
    if (fchmod(fd, mode) != 0) return fail("chmod");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) return fail("fsync");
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
    if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return {};
}

std::size_t sweepLeftovers(const std::filesystem::path& dir) {
    std::error_code ec;
    std::size_t removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto name = entry.path().filename().string();
        if (name.size() < 2 || name[0] != '.' || name.find(kTempMarker) == std::string::npos)
            continue;
        std::error_code typeError;
        if (!entry.is_regular_file(typeError) || entry.is_symlink(typeError)) continue;
        // Names without a pid come from before writers put theirs in: nobody writes them now.
        if (processLives(writerOf(name))) continue;
        if (unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

tl::expected<std::string, std::error_code> read(const std::filesystem::path& file,
                                                std::size_t limit) {
    auto systemError = [] { return tl::unexpected(std::error_code(errno, std::generic_category())); };
    // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores the flag.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return systemError();
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        auto error = systemError();
        close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return tl::unexpected(make_error_code(ReadError::notRegularFile));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
        close(fd);
        return tl::unexpected(make_error_code(ReadError::tooLarge));
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto error = systemError();
            close(fd);
            return error;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while we read is held to the same limit.
        if (out.size() > limit) {
            close(fd);
            return tl::unexpected(make_error_code(ReadError::tooLarge));
        }
    }
    close(fd);
    return out;
}

bool isUnusableFile(const std::error_code& error) {
    return error.category() == category() || error == std::errc::is_a_directory;
}

tl::expected<std::filesystem::path, std::string> moveAside(const std::filesystem::path& file) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    auto target = file;
    target += std::string(".bad-") + stamp;
    // Two failures within one second keep both copies.
    for (int i = 1; std::filesystem::exists(target); ++i) {
        target = file;
        target += std::string(".bad-") + stamp + "-" + std::to_string(i);
    }
    if (rename(file.c_str(), target.c_str()) != 0) return tl::unexpected(errnoText("rename"));
    return target;
}

}  // namespace lumaren::platform::FileIO
