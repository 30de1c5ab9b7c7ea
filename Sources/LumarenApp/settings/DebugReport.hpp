#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaren {

// The plain-text diagnostic report a user pastes into a bug report: versions, the displays and
// the recent log. A pure function of its inputs. Every UUID in the log lines becomes a short
// alias ("uuid-1", "uuid-2", …) numbered in order of appearance, so device identities stay out
// of the report while lines about the same device can still be matched.
namespace DebugReport {

struct Display {
    std::string name;
    bool isBuiltin = false;
    bool isMain = false;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::optional<std::string> mode;  // already formatted; none without a current mode

    bool operator==(const Display&) const = default;
};

std::string text(const std::string& lumaren, const std::string& macOS, const std::string& mac,
                 const std::vector<Display>& displays, const std::vector<std::string>& log,
                 bool allRuns);

}  // namespace DebugReport

}  // namespace lumaren
