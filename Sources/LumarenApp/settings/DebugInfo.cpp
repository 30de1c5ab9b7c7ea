/*
 * Turns the machine's facts and the app's log into the pieces of a diagnostic report. Log text
 * passes line by line through one Collector, which drops lines that are too old or belong to
 * another subsystem and rewrites the rest. The older generation is fed before the current file, so
 * the lines keep the order in which they were written; when the current file can't be read, the
 * lines held in memory take the same path. The time window is applied by comparing stamps as text,
 * so the cutoff has to be formatted exactly like the log's own stamps.
 */
#include "LumarenApp/settings/DebugInfo.hpp"

#include <cstdio>
#include <ctime>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/RefreshRateFormat.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "VyCore/Text.hpp"

namespace lumaren::DebugInfo {

namespace {

constexpr std::size_t kStampLength = 23;  // "yyyy-MM-dd HH:mm:ss.SSS"

// The local time stamp of the log's lines.
std::string stamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // to_time_t may round or truncate, so the time is floored first: 12.999 s has to give second
    // 12 with ".999", not 13.
    const std::time_t t = system_clock::to_time_t(floor<seconds>(time));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000;
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

// Checks the shape only, not the ranges: month 99 passes. Text after the stamp is not looked at.
bool isStamp(std::string_view s) {
    if (s.size() < kStampLength) return false;
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const char c = s[i];
        const bool digit = c >= '0' && c <= '9';
        switch (i) {
            case 4:
            case 7:
                if (c != '-') return false;
                break;
            case 10:
                if (c != ' ') return false;
                break;
            case 13:
            case 16:
                if (c != ':') return false;
                break;
            case 19:
                if (c != '.') return false;
                break;
            default:
                if (!digit) return false;
        }
    }
    return true;
}

// Collects the report's lines: each log line of ours stamped at or after `since` becomes
// "date [pid] category: message"; a line without a stamp continues the message before it.
class Collector {
public:
    // `since` must be a full stamp in the log's format, because add() compares it character by
    // character.
    explicit Collector(std::string since) : since_(std::move(since)) {}

    void add(std::string_view line) {
        if (!isStamp(line)) {
            if (keeping_ && !lines_.empty()) {
                lines_.back() += '\n';
                lines_.back() += line;
            }
            return;
        }
        // Reset before the checks below, so that every early return also drops the unstamped lines
        // that follow the rejected one.
        keeping_ = false;
        // Fixed width with the largest unit first makes text order equal time order:
        // "09:59:59.999" sorts before "10:00:00.000" on the same day.
        if (line.compare(0, kStampLength, since_) < 0) return;
        // "<stamp> [<pid>] [<subsystem>:<category>] <level>: <message>"
        std::string_view rest = line.substr(kStampLength);
        if (!rest.starts_with(" [")) return;
        // The search starts after the opening " [". For " [412] [" the match is at 5, the pid is
        // the 3 characters from 2, and the subsystem starts at 8.
        const auto pidEnd = rest.find("] [", 2);
        if (pidEnd == std::string_view::npos) return;
        const std::string_view pid = rest.substr(2, pidEnd - 2);
        rest = rest.substr(pidEnd + 3);
        const std::string_view subsystem = platform::Log::kSubsystem;
        // The length is tested before the character after the name is read; the colon rules out a
        // longer subsystem name that only begins with ours.
        if (!rest.starts_with(subsystem) || rest.size() <= subsystem.size() ||
            rest[subsystem.size()] != ':')
            return;
        rest = rest.substr(subsystem.size() + 1);
        const auto categoryEnd = rest.find("] ");
        if (categoryEnd == std::string_view::npos) return;
        const std::string_view category = rest.substr(0, categoryEnd);
        rest = rest.substr(categoryEnd + 2);
        // The first ": " ends the level, so later colons stay in the message. Without one the line
        // is kept with an empty message.
        const auto levelEnd = rest.find(": ");
        const std::string_view message =
            levelEnd == std::string_view::npos ? std::string_view() : rest.substr(levelEnd + 2);
        std::string out;
        // The 6 are the added characters " [", "] " and ": ".
        out.reserve(kStampLength + pid.size() + category.size() + message.size() + 6);
        out.append(line.substr(0, kStampLength)).append(" [").append(pid).append("] ");
        out.append(category).append(": ").append(message);
        lines_.push_back(std::move(out));
        keeping_ = true;
    }

    // Splits at line feeds; a last line without one still counts, and a final line feed adds no
    // empty line. With `firstMayBeCut` everything up to the first line feed is skipped, which is
    // the whole text when there is none.
    void addText(std::string_view text, bool firstMayBeCut) {
        std::size_t start = 0;
        if (firstMayBeCut) {
            const auto lf = text.find('\n');
            start = lf == std::string_view::npos ? text.size() : lf + 1;
            // What follows the cut may continue a message that was lost, so it must not be
            // attached to the last line of an earlier text.
            keeping_ = false;
        }
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            add(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // Moves the lines out, so call it once, after the last text.
    std::vector<std::string> take() { return std::move(lines_); }

private:
    const std::string since_;
    std::vector<std::string> lines_;
    // Whether the last stamped line was kept. It survives from one addText() to the next, so a
    // message may continue in the following text.
    bool keeping_ = false;
};

}  // namespace

std::optional<std::string> modeText(const std::optional<DisplayMode>& mode) {
    if (!mode) return std::nullopt;
    return std::to_string(mode->width) + " \u00D7 " + std::to_string(mode->height) +
           (mode->isHiDPI ? " HiDPI" : "") + ", " + RefreshRateFormat::label(mode->refreshRate);
}

DebugReport::Display display(const DisplayInfo& info) {
    return {info.name.get(),   info.isBuiltin.get(), info.isMain.get(),
            info.vendorNumber, info.modelNumber,     modeText(info.currentDisplayMode.get())};
}

std::optional<std::string> sysctl(platform::SystemInfo& info, std::string_view name) {
    auto value = info.controlString(name);
    if (!value) return std::nullopt;
    // The bytes before the first zero byte, as UTF-8.
    if (const auto zero = value->find('\0'); zero != std::string::npos) value->resize(zero);
    // Text that decoding would change is not valid UTF-8 and counts as unreadable.
    if (value->empty() || vy::Text::decodeUTF8(*value) != *value) return std::nullopt;
    return value;
}

std::string macModel(platform::SystemInfo& info) {
    std::string out;
    for (const char* name : {"hw.model", "machdep.cpu.brand_string"})
        if (auto value = sysctl(info, name)) out += (out.empty() ? "" : ", ") + *value;
    return out;
}

RecentLog recentLog(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                    const std::vector<std::string>& processLines) {
    using namespace std::chrono;
    Collector collector(
        stamp(now - duration_cast<system_clock::duration>(duration<double>(kLogWindow))));
    // Each generation ends near the cap; a file grown far past it by someone else gives only
    // its end, so the report stays bounded.
    constexpr std::size_t kReadLimit = 2 * platform::Log::kMaxFileBytes;
    // Read first because it decides the source: the older generation is tried only when this
    // succeeds, and its absence is no failure.
    const auto current = platform::FileIO::readTail(file, kReadLimit);
    if (!current) {
        for (const auto& line : processLines) collector.addText(line, false);
        return {collector.take(), false};
    }
    auto older = file;
    older += ".1";
    // A result as long as the limit is taken as cut at its start, even if the file is exactly that
    // long.
    if (const auto bytes = platform::FileIO::readTail(older, kReadLimit))
        collector.addText(*bytes, bytes->size() == kReadLimit);
    collector.addText(*current, current->size() == kReadLimit);
    return {collector.take(), true};
}

RecentLog recentLog() {
    return recentLog(platform::Log::filePath(), std::chrono::system_clock::now(),
                     platform::Log::processLines());
}

}  // namespace lumaren::DebugInfo
