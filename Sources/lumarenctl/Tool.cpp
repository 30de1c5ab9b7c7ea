/*
 * Carries one call of the tool from its arguments to its exit code. Invocation first splits off
 * the output switch, then run() has the remaining words parsed and acts on the kind of result.
 * Help, version, skill actions and usage errors are settled without touching the socket. A request
 * goes through send(), which opens and closes the connection, and exchange(), which sends one
 * line, reads one line and turns it into output. The methods return the exit code, so a result
 * passes straight back up to the caller.
 */
#include "lumarenctl/Tool.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "ControlProtocol/LumarenControlSocket.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "lumarenctl/AgentSkill.hpp"
#include "lumarenctl/BundleInfo.hpp"
#include "lumarenctl/ControlClient.hpp"
#include "lumarenctl/LumarenControlCLIModel.hpp"
#include "lumarenctl/LumarenControlText.hpp"

namespace lumarenctl {

namespace {

using lumaren::control::LumarenControlRequest;
using lumaren::control::LumarenControlResponse;
namespace CLI = LumarenControlCLIModel;

// write() may take only part of the bytes, so the rest is offered again, and a call interrupted by
// a signal is repeated. Any other error, or a write of nothing, ends the loop instead of spinning.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

class Invocation {
public:
    // The switch may stand anywhere: "lumarenctl --json list" and "lumarenctl list --json" both
    // leave the single word "list". The program name is not kept as a word.
    Invocation(int argc, const char* const* argv) {
        for (int i = 0; i < argc; ++i) {
            const std::string_view arg = argv[i];
            if (arg == "--json") jsonOutput_ = true;
            if (i > 0 && arg != "--json") words_.emplace_back(arg);
        }
    }

    int run() {
        const auto parsed = CLI::parse(words_);
        using Kind = CLI::ParseResult::Kind;
        switch (parsed.kind) {
            case Kind::help:
                return print(parsed.text + "\n");
            case Kind::version:
                return print("lumarenctl " + BundleInfo::bundledVersion() + "\n");
            case Kind::showSkill:
                return print(std::string(AgentSkill::text()));
            case Kind::installSkill: {
                // For this kind the text holds the agent's word, not a message.
                auto file = AgentSkill::install(lumaren::platform::Paths::home(), parsed.text);
                if (!file) return fail(file.error().message, 1);
                return print("Installed " + file->string() + "\n");
            }
            case Kind::usageError:
                return fail(parsed.text, 2);
            case Kind::request:
                return send(parsed.request);
        }
        return fail("unknown parse result", 2);
    }

private:
    // Adds no line break, so callers append one where their text lacks it.
    int print(const std::string& text) {
        writeAll(STDOUT_FILENO, text);
        return 0;
    }

    // Returns the given code, so that a caller can report and leave in one statement.
    int fail(const std::string& message, int code) {
        // The tool's own failures go to standard error in both forms; only the app's own refusal
        // line goes to standard output.
        if (jsonOutput_)
            writeAll(STDERR_FILENO, lumaren::control::LumarenControlModel::encode(
                                        LumarenControlResponse::failure(message)));
        else
            // Refusal texts can carry names a user stored: no control characters on the terminal.
            writeAll(STDERR_FILENO, "error: " + LumarenControlText::printable(message) + "\n");
        return code;
    }

    int send(const LumarenControlRequest& request) {
        const auto& path = lumaren::control::LumarenControlSocket::path();
        if (!path) return fail(ControlClient::untrusted, 1);
        // The wait depends on the command, so the timeout is chosen when the connection is made.
        auto fd = ControlClient::connectToLumaren(*path, CLI::receiveTimeout(request.command));
        if (!fd) return fail(fd.error().message, 1);
        // exchange() never closes the descriptor on its early returns; the single close() below
        // serves every outcome.
        const int code = exchange(request, *fd);
        close(*fd);
        return code;
    }

    int exchange(const LumarenControlRequest& request, int fd) {
        auto encoded = request.encoded();
        if (!encoded) return fail("request could not be encoded", 1);
        // The line break ends the frame: without it the reader at the other end would go on
        // waiting for more.
        if (auto sent = ControlClient::send(*encoded + "\n", fd); !sent)
            return fail(sent.error().message, 1);
        auto line = ControlClient::receive(fd);
        if (!line) {
            // The request has already been sent, so the command may have taken effect although no
            // reply came. Where there is a message for that case, it replaces the plain read
            // error.
            const auto lost = CLI::lostReplyMessage(request.command);
            return fail(lost ? *lost : line.error().message, 1);
        }
        switch (CLI::classify(*line)) {
            case CLI::ResponseResult::success:
                if (jsonOutput_) return print(*line);
                return printText(*line, request.command);
            case CLI::ResponseResult::failure:
                if (jsonOutput_) {
                    writeAll(STDOUT_FILENO, *line);
                    return 3;
                }
                // Both dereferences rely on classify() having found a refusal in this same line,
                // so the case must stay behind that check.
                return fail(*LumarenControlResponse::decode(*line)->error, 3);
            case CLI::ResponseResult::invalid:
                break;
        }
        return fail("server returned invalid response", 1);
    }

    // Call only with a line that classify() has accepted, as the decoded reply is used without a
    // test. An empty text prints nothing, not even a line break.
    int printText(const std::string& line, LumarenControlRequest::Command command) {
        const auto text =
            LumarenControlText::render(*LumarenControlResponse::decode(line), command);
        if (!text.empty()) writeAll(STDOUT_FILENO, text + "\n");
        return 0;
    }

    // Chooses between raw JSON and text for replies, and the form in which fail() reports.
    bool jsonOutput_ = false;
    std::vector<std::string> words_;
};

}  // namespace

int run(int argc, const char* const* argv) {
    return Invocation(argc, argv).run();
}

}  // namespace lumarenctl
