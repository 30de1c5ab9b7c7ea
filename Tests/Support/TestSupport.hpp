#pragma once

#include <sys/types.h>
#include <chrono>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumaren::testing {

// The body of every test main: parses the test flags, gives the process and then each test a
// private HOME, XDG folders and TMPDIR, runs the tests and removes the folders again.
int runAllTests(int& argc, char** argv);

// The private folder the running test runs in: HOME, the XDG folders and TMPDIR all point below
// it (made as the test starts, removed when it ends).
const std::filesystem::path& sandbox();

std::string readFile(const std::filesystem::path& file);

// Waits until `holds()`, looked at again each time a file in `folder` is made, written, moved or
// removed (woken by the file system, not by polling); false when `seconds` of real time pass
// first.
bool whenFilesChange(const std::filesystem::path& folder, const std::function<bool()>& holds,
                     double seconds = 60);

// Waits for the child process `pid` to end (woken by its end, not by polling) and reaps it: its
// exit status, 128 + the signal when one ended it; none when it still runs `seconds` later.
std::optional<int> waitForExit(pid_t pid, double seconds);

// What a run of one test of this binary in a process of its own left: its exit status (none
// when it still ran at the time limit, and was killed) and what it printed.
struct TestRun {
    std::optional<int> status;
    std::string output;
    // It ended, with the test run and passed.
    bool passed() const;
};

// Runs the test `test` (its full name) of this binary again, in a process of its own, with this
// process's environment but for the test runner's variables and those whose names start with
// one of `dropped`, and with `added` ("NAME=value") beside them; at most `seconds`.
TestRun runTestAgain(const std::string& test, const std::vector<std::string>& dropped,
                     const std::vector<std::string>& added, double seconds = 240);

// The time stamp the log gives a line written at `t` (local time, milliseconds zero).
std::string logStampAt(std::chrono::system_clock::time_point t);
void writeFile(const std::filesystem::path& file, const std::string& text);

// What a writer killed in the middle of an atomic write of `file` leaves: a child process
// creates the temporary file beside it as FileIO::writeAtomically names it, writes half of
// `text`, and is killed. Returns the temporary file.
std::filesystem::path leftoverOfKilledWriter(const std::filesystem::path& file,
                                             const std::string& text = "{\"half\": ");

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

// Tests run as root in CI, where permission bits don't stop anything. This drops the calling
// thread's power to override them (capabilities are per thread), so a read-only folder or an
// unreadable file behaves as it would for the user.
class ObeyFilePermissions {
public:
    ObeyFilePermissions();
    ~ObeyFilePermissions();
    ObeyFilePermissions(const ObeyFilePermissions&) = delete;
    ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;
    bool ok() const;

private:
    std::uint32_t saved_[2][3]{};  // the thread's capability sets before
    bool active_ = false;
};

}  // namespace lumaren::testing
