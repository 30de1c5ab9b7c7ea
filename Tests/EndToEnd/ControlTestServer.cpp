// A stand-in for the app in end-to-end tests and benchmarks: the real control server on a real
// main loop, answering from a script instead of from the app's services.
//
//   lumaren-control-testserver <script.json>
//
// The script: {"replies": {"<command>": {"line": "...", "hold": true, "raw": false}},
//              "default": "<line>", "log": "<file>"}
// A reply line gets its newline appended unless "raw" is true. A held reply waits until the
// server gets SIGUSR1 (at most a minute), which lets every held reply go, then and later: the
// test decides when, once it has seen what it waits for. Every request line received is
// appended to "log". Prints "ready" once the socket listens.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "Platform/Runtime/QtMainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"

using namespace lumaren;
using nlohmann::json;

namespace {

struct Script {
    json replies = json::object();
    std::string defaultLine = "{\"ok\":true}";
    std::string log;
    bool released = false;
    platform::Signal<> release;
};

platform::Task<std::string> scripted(Script* script, std::string line) {
    if (!script->log.empty()) std::ofstream(script->log, std::ios::app | std::ios::binary) << line;
    const auto request = control::LumarenControlRequest::decode(line);
    if (!request)
        co_return control::LumarenControlModel::encode(
            control::LumarenControlResponse::failure("invalid request"));
    const std::string command(control::toText(request->command));
    std::string reply = script->defaultLine;
    bool raw = false;
    if (const auto it = script->replies.find(command); it != script->replies.end()) {
        reply = it->value("line", reply);
        raw = it->value("raw", false);
        if (it->value("hold", false) && !script->released)
            co_await platform::waitFor(script->release, 60);
    }
    if (!raw) reply += "\n";
    co_return reply;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken by a descriptor the loop watches, never by a handler.
    sigset_t releasing;
    sigemptyset(&releasing);
    sigaddset(&releasing, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &releasing, nullptr);
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <script.json>\n", argv[0]);
        return 2;
    }
    Script script;
    std::ifstream in(argv[1]);
    const json j = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    script.replies = j.value("replies", json::object());
    script.defaultLine = j.value("default", script.defaultLine);
    script.log = j.value("log", std::string());

    platform::QtMainLoop loop;
    const int releases = signalfd(-1, &releasing, SFD_CLOEXEC | SFD_NONBLOCK);
    if (releases < 0) {
        std::printf("error: no signal descriptor\n");
        return 1;
    }
    QSocketNotifier released(releases, QSocketNotifier::Read);
    QObject::connect(&released, &QSocketNotifier::activated, [&script, releases] {
        signalfd_siginfo info;
        while (read(releases, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        script.released = true;
        script.release.emit();
    });
    auto server = LumarenControlServer::create(
        loop, [&script](std::string line) { return scripted(&script, std::move(line)); });
    if (auto started = server->start(); !started) {
        std::printf("error: %s\n", started.error().description().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const int code = app.exec();
    server->stop();
    return code;
}
