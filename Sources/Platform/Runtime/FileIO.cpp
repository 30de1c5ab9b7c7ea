#include "FileIO.hpp"

#include <fcntl.h>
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
}  // namespace

tl::expected<void, std::string> writeAtomically(const std::filesystem::path& file,
                                                std::string_view bytes, mode_t mode) {
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file 0600; fchmod below only ever loosens it on purpose.
    const int fd = mkstemp(name.data());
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

tl::expected<std::string, std::error_code> read(const std::filesystem::path& file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            close(fd);
            return tl::unexpected(std::error_code(err, std::generic_category()));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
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
