#pragma once

#include <filesystem>
#include <string>

namespace lumaren::testing {

// The private folder this test process runs in: HOME, the XDG folders and TMPDIR all point
// below it (set up before any test runs, removed at exit).
const std::filesystem::path& sandbox();

std::string readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const std::string& text);

// Holds an exclusive advisory lock on `file` as another process would (a lock on a separate open
// of the file), creating the file and its folder when missing.
class ForeignLock {
public:
    explicit ForeignLock(const std::filesystem::path& file);
    ~ForeignLock();
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace lumaren::testing
