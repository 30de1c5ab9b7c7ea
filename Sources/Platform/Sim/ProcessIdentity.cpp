/*
 * Identifies a process by its pid and the start time read from /proc. Each lookup reads the stat
 * line afresh, so isAlive compares the recorded start time with what the system reports now.
 */
#include "Platform/Sim/ProcessIdentity.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Sim/WorldInteger.hpp"

namespace lumaren::sim {

namespace {

struct StatLine {
    char state = '?';
    std::uint64_t startTime = 0;
};

std::optional<StatLine> readStat(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const auto close = line.rfind(')');
    // A name such as "a) b" would shift every field if the line were split from its start.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    StatLine stat;
    fields >> stat.state;
    // Fields 4 to 21 come before the start time (field 22).
    std::string skip;
    // The state was field 3, so 18 fields are skipped here and the next read is the start time.
    for (int i = 4; i <= 21; ++i) fields >> skip;
    if (!(fields >> stat.startTime)) return std::nullopt;
    return stat;
}

}  // namespace

ProcessIdentity ProcessIdentity::current() {
    ProcessIdentity self;
    self.pid = getpid();
    // When the stat line can't be read, the start time stays 0.
    if (auto stat = readStat(self.pid)) self.startTime = stat->startTime;
    return self;
}

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid) {
    auto stat = readStat(pid);
    if (!stat) return std::nullopt;
    return ProcessIdentity{pid, stat->startTime};
}

bool ProcessIdentity::isAlive() const {
    auto stat = readStat(pid);
    // A zombie still has a stat line, so its state has to be tested too. A reused pid fails on the
    // start time.
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->startTime == startTime;
}

void to_json(nlohmann::json& j, const ProcessIdentity& p) {
    j = nlohmann::json{{"pid", p.pid}, {"start", p.startTime}};
}

void from_json(const nlohmann::json& j, ProcessIdentity& p) {
    readInteger(j.at("pid"), p.pid);
    readInteger(j.at("start"), p.startTime);
}

}  // namespace lumaren::sim
