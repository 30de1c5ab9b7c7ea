/*
 * Creates folders and writes files that only their owner can open, and reads modification times
 * fine enough to tell close writes apart.
 */
#include "VyCore/PrivateFiles.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "Platform/Runtime/FileIO.hpp"

namespace vy::PrivateFiles {

bool createFolders(const std::filesystem::path& dir) {
    if (dir.empty()) return false;
    // Walk down from the root so each missing level is made 0700 by mkdir itself.
    std::filesystem::path current;
    for (const auto& part : dir.lexically_normal()) {
        current /= part;
        if (part.empty()) continue;
        // EEXIST is accepted unchecked: a plain file in the way fails the next mkdir or the final
        // stat. Other errors, such as a read-only file system, are forgiven when the folder is
        // already there.
        if (mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
            struct stat st {};
            if (stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::int64_t> modificationStamp(const std::filesystem::path& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) return std::nullopt;
    // 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

bool writeAtomically(const std::filesystem::path& file, std::string_view bytes) {
    return lumaren::platform::FileIO::writeAtomically(file, bytes, 0600).has_value();
}

}  // namespace vy::PrivateFiles
