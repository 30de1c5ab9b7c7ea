#pragma once

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace lumaren::platform {

struct PathError {
    enum class Kind { notAbsolute, isLink, notOwned, notDirectory, cannotCreate, unsafeMode };
    Kind kind;
    std::filesystem::path path;
    std::string detail;  // the system's reason, when there is one

    std::string description() const;
};

// Where the app keeps things on Linux (the XDG base directories).
namespace Paths {

std::filesystem::path home();
std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
std::filesystem::path stateHome();   // $XDG_STATE_HOME or ~/.local/state
std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache

// The user's private temporary folder, shared by the app and lumarenctl: $XDG_RUNTIME_DIR when
// it is set, absolute, ours and 0700; otherwise `lumaren-<uid>` under $TMPDIR or /tmp, created
// 0700; when that name is taken by something unfit (a link, another user's, open to others),
// `lumaren/run` under the cache folder, created 0700. An unfit folder is never used.
tl::expected<std::filesystem::path, PathError> userTemporaryDirectory();

// Creates `dir` and its missing parents, each with mode 0700, when absent. An existing folder must
// be a real directory owned by us; `requirePrivate` also refuses one that others may read or enter.
tl::expected<void, PathError> ensurePrivateDirectory(const std::filesystem::path& dir,
                                                     bool requirePrivate = true);

}  // namespace Paths
}  // namespace lumaren::platform
