/*
 * Keeps the login item as one file and holds no copy of its state, so each question reads the disk
 * again. Registering builds the text from the program path and writes it, unregistering removes
 * the file, and status parses whatever is there. The check for this program builds the same Exec
 * value as registering does and compares the two, so both must go on using one escaping routine.
 * Fault switches are asked before the file is touched, and events are recorded only after the file
 * work succeeded.
 */
#include <sstream>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/Facets.hpp"

// The login item is a real XDG autostart entry: the desktop session starts what it names when
// the user logs in. Only the fault switches and the event log come from the simulated machine.
namespace lumaren::sim {

using platform::LoginItemError;
using platform::LoginItemStatus;

namespace {

// The Exec value for one program path: always quoted, with the escapes of the desktop entry
// format (inside quotes, then for the string value, and "%" that would start a field code).
std::optional<std::string> execValue(const std::string& program) {
    // The path /opt/a$b 50% comes out as "/opt/a\\$b 50%%", quotes included. One backslash in the
    // path becomes four in the file.
    std::string quoted = "\"";
    for (const char c : program) {
        // A line break would end the Exec line and let the rest of the path be read as further
        // lines of the entry, so such a path has no value at all.
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        if (c == '\\')
            quoted += "\\\\\\\\";  // escaped inside the quotes, and that again for the string
        else if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

SimLoginItems::SimLoginItems(const std::shared_ptr<Core>& core, std::filesystem::path program)
    : core_(core), program_(std::move(program)) {}

std::filesystem::path SimLoginItems::entryFile() {
    return platform::Paths::configHome() / "autostart" / "lumaren.desktop";
}

std::optional<std::string> SimLoginItems::entryText(const std::filesystem::path& program) {
    const auto exec = execValue(program.string());
    if (!exec) return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lumaren\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n";
}

// Reads the entry strictly: a malformed line makes the whole entry count as not enabled. Empty
// text does too, as it never shows the Desktop Entry group.
bool SimLoginItems::entryEnabled(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line, group;
    bool sawEntry = false, hidden = false;
    while (std::getline(in, line)) {
        // getline leaves the \r of a CRLF line end, which would otherwise stay in the value and
        // turn "true" into another word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (line[first] == '[') {
            // Only blanks may follow the closing bracket, so "[Desktop Entry] x" is malformed.
            const auto close = line.find(']', first);
            if (close == std::string::npos ||
                line.find_first_not_of(" \t", close + 1) != std::string::npos)
                return false;
            group = line.substr(first + 1, close - first - 1);
            if (group == "Desktop Entry") sawEntry = true;
            continue;
        }
        const auto eq = line.find('=');
        // Every other line must be a key with "=" inside some group; one ahead of the first group
        // is malformed.
        if (eq == std::string::npos || group.empty()) return false;
        auto key = line.substr(first, eq - first);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        auto value = line.substr(eq + 1);
        // For an empty or all-blank value the search gives npos, and the erase then clears the
        // whole value.
        value.erase(0, value.find_first_not_of(" \t"));
        // Hidden counts only in the main group, so the same key in a later group switches nothing
        // off. Once seen as true, a later false doesn't undo it.
        if (group == "Desktop Entry" && key == "Hidden" && value == "true") hidden = true;
    }
    return sawEntry && !hidden;
}

tl::expected<void, LoginItemError> SimLoginItems::registerApp() {
    auto core = core_.lock();
    if (!core)
        return tl::unexpected(
            LoginItemError{LoginItemError::Kind::failed, "the login item could not be registered"});
    if (const auto hit = core->fault("login.register")) {
        // The block comes before the outcome is chosen, so it applies to a refusal and a failure
        // alike. Any other kind of fault goes on to the real write.
        core->block(*hit);
        if (hit->value.kind == FaultValue::Kind::refuse)
            return tl::unexpected(
                LoginItemError{LoginItemError::Kind::refused, "the system refused the login item"});
        if (hit->value.kind == FaultValue::Kind::fail)
            return tl::unexpected(LoginItemError{LoginItemError::Kind::failed,
                                                 "the login item could not be registered"});
    }
    // Built before the disk is touched, so a path that can't be written leaves an existing entry
    // as it was.
    const auto text = entryText(program_);
    if (!text)
        return tl::unexpected(
            LoginItemError{LoginItemError::Kind::failed,
                           "the app's path can't be written into an autostart entry"});
    const auto file = entryFile();
    if (auto dir = platform::Paths::ensurePrivateDirectory(file.parent_path(), false); !dir)
        return tl::unexpected(
            LoginItemError{LoginItemError::Kind::failed, dir.error().description()});
    if (auto ok = platform::FileIO::writeAtomically(file, *text, 0644); !ok)
        return tl::unexpected(LoginItemError{LoginItemError::Kind::failed,
                                             "can't write " + file.string() + ": " + ok.error()});
    core->events.record("login.register", {{"file", file.string()}, {"exec", program_.string()}});
    return {};
}

tl::expected<void, LoginItemError> SimLoginItems::unregisterApp() {
    auto core = core_.lock();
    if (!core)
        return tl::unexpected(
            LoginItemError{LoginItemError::Kind::failed, "the login item could not be removed"});
    if (const auto hit = core->fault("login.unregister");
        hit && hit->value.kind == FaultValue::Kind::fail)
        return tl::unexpected(
            LoginItemError{LoginItemError::Kind::failed, "the login item could not be removed"});
    const auto file = entryFile();
    std::error_code ec;
    // The error_code form doesn't throw, and a file that is already gone is no error to it.
    // Unregistering twice therefore succeeds twice.
    std::filesystem::remove(file, ec);
    if (ec)
        return tl::unexpected(LoginItemError{
            LoginItemError::Kind::failed, "can't remove " + file.string() + ": " + ec.message()});
    core->events.record("login.unregister", {{"file", file.string()}});
    return {};
}

LoginItemStatus SimLoginItems::status() {
    auto core = core_.lock();
    if (!core) return LoginItemStatus::notRegistered;
    // The simulated approval state wins over the file, whether or not an entry exists.
    if (const auto hit = core->fault("login.status");
        hit && hit->value.kind == FaultValue::Kind::value && hit->value.text == "requiresApproval")
        return LoginItemStatus::requiresApproval;
    const auto text = platform::FileIO::read(entryFile());
    if (!text) return LoginItemStatus::notRegistered;
    return entryEnabled(*text) ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

// Tells whether the entry starts this very program, by comparing the text after "Exec=" exactly.
// An unquoted path or blanks around "=" don't match, even if the entry would start the same
// program. The first Exec line in the main group decides, and Hidden plays no part.
bool SimLoginItems::namesThisProgram() {
    const auto text = platform::FileIO::read(entryFile());
    const auto exec = execValue(program_.string());
    if (!text || !exec) return false;
    std::istringstream in{*text};
    std::string line, group;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            group = line;
            continue;
        }
        if (group == "[Desktop Entry]" && line.starts_with("Exec=")) return line.substr(5) == *exec;
    }
    return false;
}

}  // namespace lumaren::sim
