#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace lumaren::platform {

// What running a script with administrator rights gave.
struct AdminScriptResult {
    enum class Outcome {
        succeeded,   // the command ran and exited 0
        notCreated,  // no script object could be made from the source
        failed,      // an error: refused, cancelled, or the command failed
    };
    Outcome outcome = Outcome::succeeded;
    // With `failed`: the system's message, none when the error carried no text.
    std::optional<std::string> message;
};

// The system's scripting host, asked to run a shell command with administrator rights: it shows
// the password prompt, one at a time. Blocking until the prompt is answered and the command
// ran: never call it on the main loop.
class AdminShell {
public:
    virtual ~AdminShell() = default;
    virtual AdminScriptResult runPrivileged(const std::string& source) = 0;
};

// Plain operations on the system's files, as the user, by the system's own paths
// ("/Library/…"). Writes in the system's folders usually need administrator rights: they then
// fail, and the caller falls back to the administrator shell.
class SystemFiles {
public:
    virtual ~SystemFiles() = default;
    virtual bool exists(const std::string& path) = 0;
    // The whole file; none when it is missing or can't be read.
    virtual std::optional<std::string> readFile(const std::string& path) = 0;
    // The destination of the symbolic link at `path`, as written; none when there is no link.
    virtual std::optional<std::string> readLink(const std::string& path) = 0;
    // Makes a symbolic link at `path` to `destination` (taken as it is). Fails, with the
    // system's reason, when something is at `path` already, its folder is missing, or the
    // user may not write there.
    virtual tl::expected<void, std::string> createSymbolicLink(const std::string& path,
                                                               const std::string& destination) = 0;
    // Removes the file or link at `path` (a link itself, not what it points to).
    virtual tl::expected<void, std::string> removeItem(const std::string& path) = 0;
};

}  // namespace lumaren::platform
