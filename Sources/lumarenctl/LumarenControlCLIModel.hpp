#pragma once

// The words of one lumarenctl call, turned into a request, a help text, the version, a skill
// action or a usage error. Pure string work: no input, output or socket.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ControlProtocol/LumarenControlRequest.hpp"

namespace lumarenctl::LumarenControlCLIModel {

using Words = std::vector<std::string>;
using lumaren::control::LumarenControlRequest;

enum class Group { display, brightness, hdr, image, preset, virtual_ };

inline constexpr std::array<Group, 6> allGroups = {
    Group::display, Group::brightness, Group::hdr, Group::image, Group::preset, Group::virtual_};

std::string_view rawValue(Group group);
std::optional<Group> groupNamed(std::string_view word);

struct Entry {
    Group group;
    std::string usage;    // command words, then argument names such as <display>
    std::string summary;  // one line, no final full stop
    std::string detail;   // possibly empty; lines separated by line breaks

    // The command words: the usage up to its first argument name.
    Words words() const;
    // (command, arguments): the usage split at its first argument name.
    std::pair<std::string, std::string> columns() const;
};

struct OtherRow {
    std::string usage;
    std::string arguments;
    std::string summary;
};

const std::vector<Entry>& entries();
const std::vector<OtherRow>& otherRows();

struct ParseResult {
    enum class Kind { request, help, installSkill, usageError, version, showSkill };
    Kind kind = Kind::usageError;
    LumarenControlRequest request;  // request
    std::string text;               // help: the text; installSkill: the agent; usageError: message

    static ParseResult makeRequest(LumarenControlRequest r) {
        return {Kind::request, std::move(r), {}};
    }
    static ParseResult makeHelp(std::string text) { return {Kind::help, {}, std::move(text)}; }
    static ParseResult makeUsageError(std::string m) {
        return {Kind::usageError, {}, std::move(m)};
    }
};

std::optional<ParseResult> helpRequest(const Words& words);
std::optional<ParseResult> skillRequest(const Words& words);
std::optional<LumarenControlRequest> matchedRequest(const Words& words);

std::optional<LumarenControlRequest> imageRequest(const Words& words);
std::optional<LumarenControlRequest> virtualRequest(const Words& words);
std::optional<LumarenControlRequest> connectionRequest(const Words& words);
std::optional<LumarenControlRequest> rotationRequest(const Words& words);
std::optional<LumarenControlRequest> virtualOptions(const Words& options,
                                                    LumarenControlRequest::Command command,
                                                    std::optional<std::string> selector);

// All of the above in order; nothing matched gives the usage error.
ParseResult parse(const Words& words);

std::string usageMessage(const Words& words);

const std::string& help();
std::string help(Group group);
std::string help(const Entry& entry);

// (command width, arguments width) of a table of help rows.
std::pair<std::size_t, std::size_t> columnWidths(
    const std::vector<std::pair<std::string, std::string>>& rows);

inline constexpr const char* skillUsage =
    "usage: lumarenctl skill show or lumarenctl skill install claude|codex";

// Agent word → skill folder under the home folder.
const std::map<std::string, std::string>& skillFolders();

// Word shapes.
std::optional<double> number(std::string_view word);
std::optional<std::int64_t> integer(std::string_view word);

// ---- Replies ----

enum class ResponseResult { success, failure, invalid };
ResponseResult classify(std::string_view line);

// Seconds the tool waits for the reply of a command.
int receiveTimeout(LumarenControlRequest::Command command);
// What to say when the reply of a command that may already have acted is lost.
std::optional<std::string> lostReplyMessage(LumarenControlRequest::Command command);

}  // namespace lumarenctl::LumarenControlCLIModel
