#pragma once

#include <optional>
#include <string>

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

// Plain reads of the system's files, by the system's own paths ("/Library/…").
class SystemFiles {
public:
    virtual ~SystemFiles() = default;
    virtual bool exists(const std::string& path) = 0;
    // The whole file; none when it is missing or can't be read.
    virtual std::optional<std::string> readFile(const std::string& path) = 0;
};

}  // namespace lumaren::platform
