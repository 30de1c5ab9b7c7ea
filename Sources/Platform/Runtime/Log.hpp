#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lumaren::platform {

enum class LogLevel { debug = 0, info, notice, error, fault };

// The app's log: subsystem "com.orlvane.lumaren", one category per component. A line reads
// "<local time> [<pid>] [<subsystem>:<category>] <level>: <message>". Lines go to
// stderr (unless LUMAREN_LOG_STDERR=0; LUMAREN_LOG_LEVEL sets the least level shown there) and
// to a file that the diagnostic report reads back. Safe from any thread.
class Log {
public:
    static constexpr const char* kSubsystem = "com.orlvane.lumaren";

    explicit Log(std::string category) : category_(std::move(category)) {}

    template <class... A>
    void debug(const A&... parts) const {
        write(LogLevel::debug, concat(parts...));
    }
    template <class... A>
    void info(const A&... parts) const {
        write(LogLevel::info, concat(parts...));
    }
    template <class... A>
    void notice(const A&... parts) const {
        write(LogLevel::notice, concat(parts...));
    }
    template <class... A>
    void error(const A&... parts) const {
        write(LogLevel::error, concat(parts...));
    }
    template <class... A>
    void fault(const A&... parts) const {
        write(LogLevel::fault, concat(parts...));
    }

    // Writes one line. Control characters of `message` are written escaped (printable()).
    void write(LogLevel level, const std::string& message) const;
    const std::string& category() const { return category_; }

    // The log file: $XDG_STATE_HOME/lumaren/log/app.log unless set otherwise.
    static std::filesystem::path filePath();
    static void setFilePath(std::filesystem::path path);
    // The newest `maxLines` lines of the file (and of its previous generation when needed).
    static std::vector<std::string> readBack(std::size_t maxLines);

    static constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

    // `text` as a line shows it: a line feed, carriage return or tab as \n, \r, \t; another
    // control character below 0x20, DEL and a byte that is not part of valid UTF-8 as \xHH; a
    // C1 control (U+0080 to U+009F) as \u00HH. Printable text, backslashes and every other
    // character included, is unchanged.
    static std::string printable(std::string_view text);

    // This process's newest lines (without their line feeds), kept in memory up to
    // kProcessLinesBytes, for when the file can't be read back.
    static std::vector<std::string> processLines();
    static constexpr std::size_t kProcessLinesBytes = 1024 * 1024;

private:
    template <class... A>
    static std::string concat(const A&... parts) {
        std::ostringstream out;
        (out << ... << parts);
        return out.str();
    }

    std::string category_;
};

}  // namespace lumaren::platform
