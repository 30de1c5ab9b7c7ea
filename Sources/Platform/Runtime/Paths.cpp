#include "Platform/Runtime/Paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lumaren::platform {

std::string PathError::description() const {
    std::string text;
    switch (kind) {
        case Kind::notAbsolute:
            text = "The path is not absolute";
            break;
        case Kind::isLink:
            text = "The folder is a symbolic link";
            break;
        case Kind::notOwned:
            text = "The folder belongs to another user";
            break;
        case Kind::notDirectory:
            text = "The path is not a folder";
            break;
        case Kind::cannotCreate:
            text = "The folder could not be created";
            break;
        case Kind::unsafeMode:
            text = "The folder is open to other users";
            break;
    }
    text += ": " + path.string();
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

namespace Paths {
namespace {

std::filesystem::path fromEnv(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // Relative values are invalid by the base-directory rules and are ignored.
    if (value && *value == '/') return value;
    return fallback;
}

tl::unexpected<PathError> failure(PathError::Kind kind, const std::filesystem::path& p,
                                  std::string detail = {}) {
    return tl::unexpected(PathError{kind, p, std::move(detail)});
}

// Checks an existing folder without following a link at its last component.
tl::expected<void, PathError> checkFolder(const std::filesystem::path& dir, bool requirePrivate) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0)
        return failure(PathError::Kind::cannotCreate, dir, std::strerror(errno));
    if (S_ISLNK(st.st_mode)) return failure(PathError::Kind::isLink, dir);
    if (!S_ISDIR(st.st_mode)) return failure(PathError::Kind::notDirectory, dir);
    if (st.st_uid != geteuid()) return failure(PathError::Kind::notOwned, dir);
    if (requirePrivate && (st.st_mode & 077) != 0) return failure(PathError::Kind::unsafeMode, dir);
    return {};
}

}  // namespace

std::filesystem::path home() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::filesystem::path configHome() {
    return fromEnv("XDG_CONFIG_HOME", home() / ".config");
}
std::filesystem::path dataHome() {
    return fromEnv("XDG_DATA_HOME", home() / ".local/share");
}
std::filesystem::path stateHome() {
    return fromEnv("XDG_STATE_HOME", home() / ".local/state");
}
std::filesystem::path cacheHome() {
    return fromEnv("XDG_CACHE_HOME", home() / ".cache");
}

tl::expected<void, PathError> ensurePrivateDirectory(const std::filesystem::path& dir,
                                                     bool requirePrivate) {
    if (!dir.is_absolute()) return failure(PathError::Kind::notAbsolute, dir);
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return failure(PathError::Kind::cannotCreate, dir, std::strerror(errno));
        // Level by level from the root, so each one made here is 0700 from the start, the
        // folders above ours (`lumaren` above `log` and `sim`) included; existing ones are
        // left as they are.
        std::filesystem::path level;
        for (const auto& part : dir.lexically_normal()) {
            level /= part;
            if (part.empty() || mkdir(level.c_str(), 0700) == 0 || errno == EEXIST) continue;
            return failure(PathError::Kind::cannotCreate, dir, std::strerror(errno));
        }
    }
    return checkFolder(dir, requirePrivate);
}

tl::expected<std::filesystem::path, PathError> userTemporaryDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (checkFolder(runtime, true)) return std::filesystem::path(runtime);
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path base = (tmp && *tmp == '/') ? tmp : "/tmp";
    const auto dir = base / ("lumaren-" + std::to_string(geteuid()));
    if (ensurePrivateDirectory(dir, true)) return dir;
    // Anyone may create that name in a shared folder first (a link, a folder or file of their
    // own): then a folder only we can reach, rather than a failure another user can cause.
    const auto own = cacheHome() / "lumaren" / "run";
    if (auto ok = ensurePrivateDirectory(own, true); !ok) return tl::unexpected(ok.error());
    return own;
}

}  // namespace Paths
}  // namespace lumaren::platform
