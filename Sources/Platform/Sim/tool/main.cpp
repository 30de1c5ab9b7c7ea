#include <filesystem>
// lumaren-sim: acts as the OS on the simulated machine. With an app running (it holds the world
// lock) the command goes to the app's machine over sim.sock; otherwise this tool opens the world
// file itself, under the lock, and changes it.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/SimSocket.hpp"
#include "Platform/Sim/WorldStore.hpp"

using namespace lumaren;

namespace {

int printResult(const sim::Machine::CommandResult& result) {
    std::fputs(result.output.c_str(), stdout);
    std::fputs(result.error.c_str(), stderr);
    return result.status;
}

int events(const sim::WorldFiles& files, const std::vector<std::string>& args) {
    std::uint64_t since = 0;
    bool sinceGiven = false;
    bool follow = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--follow") {
            follow = true;
        } else if (args[i] == "--since") {
            if (i + 1 == args.size()) {
                std::cerr << "--since needs a sequence number\n" << sim::commandUsage();
                return 2;
            }
            sinceGiven = true;
            const auto& text = args[++i];
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), since);
            if (ec != std::errc() || p != text.data() + text.size()) {
                std::cerr << "--since needs a sequence number\n" << sim::commandUsage();
                return 2;
            }
        } else {
            std::cerr << "events does not take " << args[i] << "\n" << sim::commandUsage();
            return 2;
        }
    }
    // Read once from the start, then only what is appended (and what a rotation moved aside).
    sim::EventFileReader reader(files.events(), since);
    bool warned = !sinceGiven;
    for (;;) {
        reader.next([&](const nlohmann::json& record) {
            if (!warned && reader.firstSeen() && *reader.firstSeen() > since + 1)
                std::cerr << "lumaren-sim: the event log no longer holds records " << since + 1
                          << " to " << *reader.firstSeen() - 1 << "\n";
            warned = true;
            std::cout << record.dump() << "\n";
        });
        std::cout.flush();
        if (!follow) return 0;
        poll(nullptr, 0, 200);
    }
}

// lumaren-sim wait event <kind> [<field>=<value>]... [--since <n>] [--timeout <s>]: the first
// record of that kind with those fields after record n, read from the event log file as it
// grows (woken by the file system, not by polling).
int waitEvent(const sim::WorldFiles& files, const std::vector<std::string>& args) {
    if (args.size() < 3) {
        std::cerr << "wait event needs <kind>\n" << sim::commandUsage();
        return 2;
    }
    const std::string kind = args[2];
    std::vector<sim::FieldCondition> fields;
    std::uint64_t since = 0;
    double seconds = 30;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const auto& word = args[i];
        if ((word == "--since" || word == "--timeout") && i + 1 < args.size()) {
            const auto& text = args[++i];
            double value = -1;
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // A record number fits in 64 bits; a time-out waits no longer than a wait does.
            if (ec != std::errc() || p != text.data() + text.size() || value < 0 ||
                (word == "--since" && !(value < 0x1p64))) {
                std::cerr << word << " needs a number, not " << text << "\n";
                return 2;
            }
            if (word == "--timeout" && !(value <= sim::kLongestWaitSeconds)) {
                std::cerr << sim::timeoutPastItsBound(text) << "\n";
                return 2;
            }
            (word == "--since" ? void(since = static_cast<std::uint64_t>(value))
                               : void(seconds = value));
        } else if (auto field = sim::fieldCondition(word)) {
            fields.push_back(std::move(*field));
        } else {
            std::cerr << "wait event does not take " << word << "\n" << sim::commandUsage();
            return 2;
        }
    }
    // Made as the machine makes it (private), should the wait come before any machine did.
    if (auto made = platform::Paths::ensurePrivateDirectory(files.events().parent_path()); !made) {
        std::cerr << "lumaren-sim: " << made.error().description() << "\n";
        return 1;
    }
    const auto found = sim::waitForRecord(
        files.events(), since, seconds,
        [&](const nlohmann::json& record) { return sim::recordMatches(record, kind, fields); });
    if (!found) {
        std::cerr << "lumaren-sim: " << found.error() << "\n";
        return 1;
    }
    if (!*found) {
        std::cerr << "lumaren-sim: no " << kind << " record within " << seconds << " s\n";
        return 1;
    }
    std::cout << (*found)->dump() << "\n";
    return 0;
}

// Runs the delayed effects of an edit at once: nobody observes this machine in real time.
void settle(platform::ManualClock& clock, const sim::Machine& machine) {
    for (;;) {
        platform::Activity::waitQuiescent(5.0);
        if (machine.pendingEffects() == 0) return;
        const auto next = clock.nextDeadline();
        if (next == std::numeric_limits<std::int64_t>::max()) return;
        clock.advanceToTicks(next);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit (ulimit -f) fails the world's write with the reason, which is then
    // reported, instead of killing the tool in the middle of it.
    signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << sim::commandUsage();
        return 2;
    }
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::cout << sim::commandUsage();
        return 0;
    }
    // The app writes a capture, and its working directory is not ours: a relative path is made
    // absolute here, from this tool's working directory.
    if (args[0] == "capture" && args.size() == 3)
        args[2] = std::filesystem::absolute(args[2]).string();
    // So does a wait that captures.
    if (args[0] == "wait")
        for (std::size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == "--capture")
                args[i + 1] = std::filesystem::absolute(args[i + 1]).string();
    // The app reads a picture the same way.
    if (args[0] == "wallpaper" && args.size() == 3)
        args[2] = std::filesystem::absolute(args[2]).string();
    const auto files = sim::WorldFiles::resolve();
    if (args[0] == "events") return events(files, args);
    if (args[0] == "wait" && args.size() >= 2 && args[1] == "event") return waitEvent(files, args);
    // A wait may take its whole time-out (30 s unless given) before the app answers, a held key
    // its hold.
    double answerWithin = args[0] == "wait" ? 30 + 30 : 30;
    const char* lasting = args[0] == "wait" ? "--timeout" : args[0] == "key" ? "--hold" : nullptr;
    if (lasting)
        for (std::size_t i = 1; i + 1 < args.size(); ++i)
            if (args[i] == lasting) {
                double value = 0;
                const auto& text = args[i + 1];
                auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec == std::errc() && value > 0) answerWithin = value + 30;
            }

    // Virtual time starting now: the edit's delayed effects are run through at once.
    platform::ManualClock clock(platform::SystemClock::shared().now());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string lastError;
    do {
        sim::Machine::Options options;
        options.serve = false;
        options.lockWait = 0;
        auto machine = sim::Machine::open(clock, options);
        if (machine) {
            auto result = (*machine)->run(args);
            settle(clock, **machine);
            // The command lasts only once the world file holds it: a save the file system
            // refuses is the command's failure, not a success nobody will find again.
            if (auto saved = (*machine)->saveWorld(); !saved) {
                if (result.status == 0) result = {1, {}, {}};
                result.error += saved.error() + ": nothing the command changed was kept\n";
            }
            return printResult(result);
        }
        if (machine.error().kind != sim::MachineError::Kind::busy) {
            std::cerr << "lumaren-sim: " << machine.error().description() << "\n";
            return 1;
        }
        auto reply = sim::sendSimCommand(files.socket(), args, answerWithin);
        if (reply) return printResult(*reply);
        // The lock holder may be another lumaren-sim edit, done in a moment.
        lastError = reply.error();
        poll(nullptr, 0, 50);
    } while (std::chrono::steady_clock::now() < giveUp);
    std::cerr << "lumaren-sim: the simulated machine is busy (" << lastError << ")\n";
    return 1;
}
