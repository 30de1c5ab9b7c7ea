// The app under a long run of requests, brightness changes and replugs: its threads, open
// descriptors and memory come back to where they had settled. Bounds are plateaus, never times.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "AppProcess.hpp"
#include "LumarenControlRequest.hpp"

using namespace lumaren::testing::e2e;
using lumaren::control::LumarenControlRequest;

namespace {

struct Usage {
    int threads = 0;
    int descriptors = 0;
    long residentKiB = 0;
};

std::ostream& operator<<(std::ostream& out, const Usage& u) {
    return out << u.threads << " threads, " << u.descriptors << " descriptors, " << u.residentKiB
               << " KiB resident";
}

Usage usageOf(pid_t pid) {
    Usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) u.threads = std::stoi(line.substr(8));
        if (line.rfind("VmRSS:", 0) == 0) u.residentKiB = std::stol(line.substr(6));
    }
    if (DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++u.descriptors;
        closedir(dir);
    }
    return u;
}

// One request straight over the control socket (no lumarenctl process), its reply parsed.
nlohmann::json request(const LumarenControlRequest& r) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketFile().c_str(), sizeof address.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string line = r.encoded().value() + "\n";
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
            char buffer[4096];
            for (ssize_t n; reply.find('\n') == std::string::npos &&
                            (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return nlohmann::json::parse(reply, nullptr, false);
}

LumarenControlRequest command(LumarenControlRequest::Command c) {
    LumarenControlRequest r;
    r.command = c;
    return r;
}

std::size_t listedDisplays() {
    const auto listed = request(command(LumarenControlRequest::Command::list));
    return listed.is_object() && listed.contains("displays") ? listed["displays"].size() : 0;
}

// A round of work as a user and the OS would cause it over a long session.
void work(int lists, int sets, int replugs) {
    for (int i = 0; i < lists; ++i)
        ASSERT_TRUE(request(command(LumarenControlRequest::Command::list)).value("ok", false));
    for (int i = 0; i < sets; ++i) {
        auto set = command(LumarenControlRequest::Command::setBrightness);
        set.selector = "2";
        set.brightness = i % 2 ? 30 : 60;
        ASSERT_TRUE(request(set).value("ok", false)) << i;
    }
    // The 1080p monitor comes back under a new number every time.
    for (int i = 0; i < replugs; ++i) {
        ASSERT_EQ(run(LUMAREN_SIM_PATH, {"unplug", "ext1080"}, appEnvironment()).code, 0);
        ASSERT_TRUE(eventually([] { return listedDisplays() == 2; }, 30));
        ASSERT_EQ(run(LUMAREN_SIM_PATH, {"plug", "ext1080"}, appEnvironment()).code, 0);
        ASSERT_TRUE(eventually([] { return listedDisplays() == 3; }, 30));
    }
}

// Threads of the shared background pool end after ten idle seconds: what is left once they
// have is where the app settles.
Usage settled(const App& app) {
    Usage last = usageOf(app.pid());
    int quiet = 0;
    eventually(
        [&] {
            const Usage now = usageOf(app.pid());
            quiet =
                now.threads == last.threads && now.descriptors == last.descriptors ? quiet + 1 : 0;
            last = now;
            return quiet >= 60;  // a dozen seconds without a thread or descriptor coming or going
        },
        90);
    poll(nullptr, 0, 200);
    return usageOf(app.pid());
}

}  // namespace

TEST(ResourceBounds, ThreadsDescriptorsAndMemoryComeBackAfterALongSession) {
    ASSERT_EQ(run(LUMAREN_SIM_PATH, {"fault", "set", "ws.renumber@ext1080"}, appEnvironment()).code,
              0);
    // A small quarantine, so what the sanitizer holds back from reuse does not read as growth,
    // and short allocation stacks: the sanitizer keeps every distinct call path it has seen,
    // and a long run keeps finding new ones.
    const std::map<std::string, std::optional<std::string>> sanitizerBookkeeping = {
        {"ASAN_OPTIONS",
         "quarantine_size_mb=1:thread_local_quarantine_size_kb=64:malloc_context_size=2"}};
    App app(sanitizerBookkeeping);
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(eventually(
        [&] {
            return listedBackends() == std::vector<std::string>{"builtin", "ddc", "ddc"};
        },
        30));

    // A first round fills what is filled once (caches, allocator arenas). The machine's ring of
    // recent events still fills during the second, so memory is held to a plateau with room for
    // it; a leak per request, change or replug would pass it.
    work(1000, 250, 15);
    const Usage before = settled(app);
    work(2000, 500, 30);
    const Usage after = settled(app);

    const auto both = ::testing::Message() << "before: " << before << "; after: " << after;
    EXPECT_LE(after.threads, before.threads) << both;
    EXPECT_LE(after.descriptors, before.descriptors) << both;
    // Every replug rebuilds the hidden panel's widgets; under the sanitizer its allocator keeps
    // a few MiB more size classes filled over this round (a release build stays flat). A
    // panel's widgets leaked per replug would pass this many times over.
    EXPECT_LE(after.residentKiB, before.residentKiB + 8192) << both;
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}
