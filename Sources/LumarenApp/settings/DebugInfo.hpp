#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/settings/DebugReport.hpp"
#include "Platform/SystemInfo.hpp"

namespace lumaren {

class DisplayInfo;

// Gathers the pieces of the diagnostic report: one line per display, the machine's model and
// processor, and the app's recent log lines.
namespace DebugInfo {

// How far back the report's log reaches.
inline constexpr double kLogWindow = 1800;

// "1920 × 1080 HiDPI, 60Hz"; none without a mode.
std::optional<std::string> modeText(const std::optional<DisplayMode>& mode);
DebugReport::Display display(const DisplayInfo& info);

// A named system control as text; none when it can't be read.
std::optional<std::string> sysctl(platform::SystemInfo& info, std::string_view name);
// The model and the processor, those known joined with ", "; empty when neither is.
std::string macModel(platform::SystemInfo& info);

struct RecentLog {
    std::vector<std::string> lines;  // "date [pid] category: message"
    bool allRuns = false;            // true: read from the log file, every run in it

    bool operator==(const RecentLog&) const = default;
};

// The app's lines of the last kLogWindow seconds before `now`: from the log file and its older
// generation (every run of the app), or, when the file can't be read, from `processLines`, the
// lines this process keeps in memory. Both are capped, so the result is bounded. Blocking: run
// it off the main loop.
RecentLog recentLog(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                    const std::vector<std::string>& processLines);
// The same on the app's own log (Log::filePath(), Log::processLines()) at the wall-clock time.
RecentLog recentLog();

}  // namespace DebugInfo

}  // namespace lumaren
