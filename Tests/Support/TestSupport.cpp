/*
 * Runs a test binary with private folders and gives its tests tools for files and processes.
 * runAllTests() makes a home for the process, then a listener gives each test a fresh one and puts
 * the environment back afterwards; sandboxStorage() holds the current home, which sandbox() hands
 * out. The other functions wait for file changes or a process's end, run one test again in a child
 * process, and imitate a killed writer, a competing lock holder and a user bound by file
 * permissions.
 */
#include "Support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Support/PrivateHome.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace lumaren::testing {

// A function-local static is built on first use, so static set-up code in other files can call
// this at any time. It is empty between tests.
std::filesystem::path& sandboxStorage() {
    static std::filesystem::path p;
    return p;
}

const std::filesystem::path& sandbox() {
    return sandboxStorage();
}

// Calls holds() at once and again after each wake-up, and returns its last answer. Only entries
// directly in the folder are watched, as inotify doesn't descend into subfolders.
bool whenFilesChange(const std::filesystem::path& folder, const std::function<bool()>& holds,
                     double seconds) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Watched before the first look, so no change in between goes unseen.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(),
                                       IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM |
                                           IN_CLOSE_WRITE | IN_DELETE) < 0) {
        ADD_FAILURE() << "can't watch " << folder;
        if (watch >= 0) close(watch);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    bool held = false;
    while (!(held = holds())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{watch, POLLIN, 0};
        // The cap keeps the value within an int, so longer waits run in slices of a minute. The
        // added millisecond makes up for rounding down; after the last slice holds() is asked once
        // more.
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)) + 1) > 0) {
            char buffer[4096];
            // Empties the queue, or the next poll would return at once. The descriptor doesn't
            // block, so read fails when nothing is left; the contents don't matter, since holds()
            // decides.
            while (::read(watch, buffer, sizeof buffer) > 0) {
            }
        }
    }
    close(watch);
    return held;
}

// Gives the exit code, or 128 plus the signal number, so a process ended by SIGKILL (9) yields
// 137; nothing on timeout. The process must be a child of this one, and success reaps it, so its
// pid can't be waited for again.
std::optional<int> waitForExit(pid_t pid, double seconds) {
    // A descriptor that becomes readable when the process ends.
    const int ends = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (ends < 0) {
        ADD_FAILURE() << "can't watch process " << pid << ": " << std::strerror(errno);
        return std::nullopt;
    }
    pollfd p{ends, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, static_cast<int>(seconds * 1000));
    } while (ready < 0 && errno == EINTR);
    close(ends);
    if (ready <= 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit code alone isn't enough: a filter that matches no test also ends with 0, but reports 0
// tests as passed.
bool TestRun::passed() const {
    return status == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
}

// Starts this same binary with a filter for one test. Entries of `dropped` are prefixes of
// NAME=value: FOO also drops FOOBAR, FOO= doesn't. A variable that is inherited and given in
// `added` must be dropped too, or both entries reach the child. GTEST_ variables never pass, so
// the outer run's filter or sharding doesn't affect the child.
TestRun runTestAgain(const std::string& test, const std::vector<std::string>& dropped,
                     const std::vector<std::string>& added, double seconds) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const auto droppedHere = [&](std::string_view prefix) { return entry.starts_with(prefix); };
        if (!droppedHere("GTEST_") && std::none_of(dropped.begin(), dropped.end(), droppedHere))
            env.emplace_back(entry);
    }
    env.insert(env.end(), added.begin(), added.end());
    std::vector<char*> envp;
    // The pointers are taken only once env is complete, because growing the vector would move its
    // strings.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    static int runs = 0;
    const auto output = sandbox() / ("run-" + std::to_string(++runs) + ".txt");
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open: stderr is made a copy of the already redirected stdout, so both land
    // in one file.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns the error number itself.
    if (spawned != 0) return {std::nullopt, "can't start " + program + ": " + strerror(spawned)};
    TestRun run;
    run.status = waitForExit(pid, seconds);
    if (!run.status) {
        // Out of time: the child is killed and then reaped by the second wait. The status stays
        // empty, so passed() is false, while the output so far is still returned.
        kill(pid, SIGKILL);
        waitForExit(pid, 10);
    }
    run.output = readFile(output);
    return run;
}

namespace {

void removeHome(const std::filesystem::path& root) {
    // Setting the variable to any value, even an empty one, keeps the files.
    if (root.empty() || getenv("LUMAREN_KEEP_TEST_FILES")) return;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

using Environment = std::map<std::string, std::string>;

Environment currentEnvironment() {
    Environment variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first equals sign, so A=b=c becomes A with the value b=c.
        if (const auto equals = text.find('='); equals != std::string_view::npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

// Sets, changes back or removes what differs from `wanted`.
void restoreEnvironment(const Environment& wanted) {
    // Works from a copy, since unsetenv changes the array that environ points to.
    const auto now = currentEnvironment();
    for (const auto& [name, value] : now)
        if (!wanted.contains(name)) unsetenv(name.c_str());
    for (const auto& [name, value] : wanted)
        if (const auto it = now.find(name); it == now.end() || it->second != value)
            setenv(name.c_str(), value.c_str(), 1);
}

// Every test starts in a home of its own and from the environment the tests began with, so a
// binary passes whether each test runs in its own process or the whole binary runs in one, in
// any order: nothing one test writes under HOME, the XDG folders or TMPDIR is there for the
// next, nor a variable it set (a world file named in LUMAREN_SIM_WORLD inside its own home
// would lead the next test's machine to a folder nobody removes, and to the world the test
// before left there).
class PrivateHomePerTest : public ::testing::EmptyTestEventListener {
public:
    // `base`: where the homes are made (TMPDIR as the process found it, else /tmp).
    explicit PrivateHomePerTest(std::string base)
        : base_(std::move(base)), environment_(currentEnvironment()) {}

    void OnTestStart(const ::testing::TestInfo&) override {
        // makePrivateHome() builds below TMPDIR and then repoints it, so without this the test's
        // home would lie inside the process's home.
        setenv("TMPDIR", base_.c_str(), 1);
        if (const auto home = makePrivateHome("lumaren-test-")) sandboxStorage() = *home;
        // The log file follows the test's home, where the test reads it back.
        platform::Log::setFilePath(platform::Paths::stateHome() / "lumaren" / "log" / "app.log");
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        // The home goes before the environment is restored, so a test can itself set
        // LUMAREN_KEEP_TEST_FILES. The exchange leaves sandbox() empty.
        removeHome(std::exchange(sandboxStorage(), {}));
        restoreEnvironment(environment_);
    }

private:
    std::string base_;
    // Captured after the process's home was made, so between tests the variables point there.
    const Environment environment_;
};

}  // namespace

int runAllTests(int& argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    // Read before makePrivateHome() overwrites TMPDIR; a relative value is ignored in favour of
    // /tmp.
    const char* tmp = getenv("TMPDIR");
    const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    const auto process = makePrivateHome("lumaren-test-");
    if (!process) {
        perror("mkdtemp");
        return 1;
    }
    // What runs outside any test (a static's set-up, Qt's start) lives in the process's home.
    sandboxStorage() = *process;
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateHomePerTest(base));

    const int result = RUN_ALL_TESTS();

    removeHome(*process);
    return result;
}

// Local time to the second; the milliseconds are written as 000 whatever t holds.
std::string logStampAt(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S.000", &tm);
    return buf;
}

// A file that can't be opened reads as an empty string, just like an empty file.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // Replaces earlier contents; the temporary stream closes at the end of the statement, so the
    // text is written out on return.
    std::ofstream(file, std::ios::binary) << text;
}

std::filesystem::path leftoverOfKilledWriter(const std::filesystem::path& file,
                                             const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // Everything the child needs is made before the fork: it only calls into the system.
    const std::string prefix =
        (file.parent_path() / ("." + file.filename().string() + ".tmp-")).string();
    std::vector<char> name(prefix.begin(), prefix.end());
    // Room for the pid's digits, the dash, six X and the closing zero that mkostemp needs.
    name.resize(prefix.size() + 32, '\0');
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        char digits[16];
        int n = 0;
        // Digits come out lowest first, 4321 as 1, 2, 3, 4, and are copied back in reverse.
        for (pid_t pid = getpid(); pid > 0; pid /= 10)
            digits[n++] = static_cast<char>('0' + pid % 10);
        std::size_t at = prefix.size();
        while (n > 0) name[at++] = digits[--n];
        for (const char c : {'-', 'X', 'X', 'X', 'X', 'X', 'X'}) name[at++] = c;
        const int fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] auto written = ::write(fd, text.data(), text.size() / 2);
            [[maybe_unused]] auto told = ::write(channel[1], name.data(), at);
        }
        // SIGKILL can't be caught, so no clean-up runs and the half-written file stays.
        raise(SIGKILL);
        _exit(1);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // pipe.
    close(channel[1]);
    std::string made;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        made.append(buffer, static_cast<std::size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return made;
}

// An flock belongs to the open file description, so this one competes with other descriptors even
// within the same process. It doesn't wait: held_ stays false when the lock is taken.
ForeignLock::ForeignLock(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

// Closing the descriptor gives up the lock; the file stays.
ForeignLock::~ForeignLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Root passes permission checks through two capabilities. Taking them out of the effective set
// makes file modes count; the permitted set is untouched, so the destructor can raise them again.
// This applies to the calling thread only, so create and destroy the object on the same one.
ObeyFilePermissions::ObeyFilePermissions() {
    static_assert(sizeof(saved_) == sizeof(__user_cap_data_struct[2]));
    if (geteuid() != 0) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (syscall(SYS_capget, &header, caps) != 0) return;
    std::memcpy(saved_, caps, sizeof caps);
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Both capability numbers are below 32, so their bits are in the first of the two words.
    caps[0].effective &= ~mask;
    active_ = syscall(SYS_capset, &header, caps) == 0;
}

ObeyFilePermissions::~ObeyFilePermissions() {
    if (!active_) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    std::memcpy(caps, saved_, sizeof caps);
    syscall(SYS_capset, &header, caps);
}

// False only for root when the capabilities couldn't be dropped; file modes would then not bind
// the test.
bool ObeyFilePermissions::ok() const {
    return geteuid() != 0 || active_;
}

}  // namespace lumaren::testing
