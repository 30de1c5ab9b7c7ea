// A stand-in for the app in end-to-end tests and benchmarks: the real control server on a real
// main loop, answering from a script instead of from the app's services.
//
//   lumaren-control-testserver <script.json>
//
// The script: {"replies": {"<command>": {"line": "...", "delay": 0.5, "raw": false}},
//              "default": "<line>", "log": "<file>"}
// A reply line gets its newline appended unless "raw" is true. Every request line received is
// appended to "log". Prints "ready" once the socket listens.
#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "LumarenControlModel.hpp"
#include "LumarenControlServer.hpp"
#include "QtMainLoop.hpp"

using namespace lumaren;
using nlohmann::json;

namespace {

struct Script {
    json replies = json::object();
    std::string defaultLine = "{\"ok\":true}";
    std::string log;
};

platform::Task<std::string> scripted(const Script* script, std::string line) {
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
        if (const double delay = it->value("delay", 0.0); delay > 0)
            co_await platform::sleepFor(delay);
    }
    if (!raw) reply += "\n";
    co_return reply;
}

}  // namespace

int main(int argc, char** argv) {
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
