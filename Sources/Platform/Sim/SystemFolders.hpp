#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumaren::sim {

// The system folders of the machine's OS, kept in the state folder's `root/`: "/Library",
// "/System/Library", "/usr/local/bin" and "/Applications" map to the same names under the root,
// the user's "~/Library" (written with "~" or as the home folder's path) to "root/home/Library".
// Nothing outside these folders is reachable through it.
class SystemFolders {
public:
    // `home`: the user's home folder, whose Library the mapping covers; empty for none.
    SystemFolders(std::filesystem::path root, std::filesystem::path home);

    // The file under the root that a system path names; none for a relative path or one
    // outside the mapped folders (also after ".." is resolved).
    std::optional<std::filesystem::path> hostPath(std::string_view systemPath) const;

    const std::filesystem::path& root() const { return root_; }
    // "<home>/Library": the user's library as the system names it.
    std::string userLibrary() const;

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
};

}  // namespace lumaren::sim
