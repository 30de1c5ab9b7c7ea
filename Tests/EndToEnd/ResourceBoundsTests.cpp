// The app under a long run of requests, brightness changes and replugs: its threads, open
// descriptors and memory come back to where they had settled. Bounds are plateaus, never times.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "ControlProtocol/LumarenControlRequest.hpp"
#include "EndToEnd/AppProcess.hpp"

using namespace lumaren::testing::e2e;
using lumaren::control::LumarenControlRequest;

namespace {

// Threads that come and go by design, by name: the shared background pool's (each ends after
// ten idle seconds) and Qt's own pool (at most one per core, each ends after thirty), and one
// per control or sim.sock client while it is answered (each holds that client's connection).
// How many of them run at a given moment says nothing about a leak; the app's own threads do.
bool transient(const std::string& thread) {
    return thread == "aren.background" || thread == "Thread (pooled)" || thread == "control-conn" ||
           thread == "sim.sock-client";
}

bool holdsAConnection(const std::string& thread) {
    return thread == "control-conn" || thread == "sim.sock-client";
}

struct Usage {
    std::map<std::string, int> threads;  // the app's own threads by name, transient ones apart
    int transientThreads = 0;
    int connectionThreads = 0;  // transient threads that may still hold their client's socket
    int descriptors = 0;
    long residentKiB = 0;

    int kept() const {
        int n = 0;
        for (const auto& [name, count] : threads) n += count;
        return n;
    }
};

std::ostream& operator<<(std::ostream& out, const Usage& u) {
    out << u.kept() << " threads (";
    for (const auto& [name, count] : u.threads) out << name << " " << count << ", ";
    return out << "and " << u.transientThreads << " transient), " << u.descriptors
               << " descriptors, " << u.residentKiB << " KiB resident";
}

Usage usageOf(pid_t pid) {
    Usage u;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) u.residentKiB = std::stol(line.substr(6));
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.empty()) continue;  // ended while we looked
        if (transient(name)) {
            ++u.transientThreads;
            u.connectionThreads += holdsAConnection(name);
        } else {
            ++u.threads[name];
        }
    }
    if (DIR* dir = opendir((proc + "/fd").c_str())) {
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
    // Each is listed once the app has heard of it and come to rest behind it.
    for (int i = 0; i < replugs; ++i) {
        ASSERT_EQ(run(LUMAREN_SIM_PATH, {"unplug", "ext1080"}, appEnvironment()).code, 0);
        ASSERT_TRUE(rest());
        ASSERT_EQ(listedDisplays(), 2u) << i;
        ASSERT_EQ(run(LUMAREN_SIM_PATH, {"plug", "ext1080"}, appEnvironment()).code, 0);
        ASSERT_TRUE(rest());
        ASSERT_EQ(listedDisplays(), 3u) << i;
    }
}

// Where the app stands once it has done all it was asked and come to rest.
Usage settled(const App& app) {
    EXPECT_TRUE(rest());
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
    // Usage statistics off: the tests' service address never answers, so their upload is tried
    // every ten seconds for as long as the app runs, each try holding three sockets for a moment,
    // on its own clock rather than anything the session does; a count that met one took it for
    // a leak.
    writeDefaults({{"lumaren.telemetryDisabled", true}});
    App app(sanitizerBookkeeping);
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(monitorsOnDDC(app));

    // A first round as long as the measured one fills what is filled once (caches, allocator
    // arenas, the machine's ring of recent events), so the second starts on the plateau; a leak
    // per request, change or replug would pass it.
    work(2000, 500, 30);
    const Usage before = settled(app);
    work(2000, 500, 30);
    const Usage after = settled(app);

    const auto both = ::testing::Message() << "before: " << before << "; after: " << after;
    std::cout << both << "\n";
    // No kind of thread of the app's own grew in number.
    for (const auto& [name, count] : after.threads)
        EXPECT_LE(count, before.threads.count(name) ? before.threads.at(name) : 0)
            << name << "; " << both;
    // A client thread still on its way out may hold its connection a moment longer.
    EXPECT_LE(after.descriptors - after.connectionThreads, before.descriptors) << both;
    // Every replug rebuilds the hidden panel's widgets; under the sanitizer its allocator keeps
    // a few MiB more size classes filled over this round (a release build stays flat). A
    // panel's widgets leaked per replug would pass this many times over.
    EXPECT_LE(after.residentKiB, before.residentKiB + 8192) << both;
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}
