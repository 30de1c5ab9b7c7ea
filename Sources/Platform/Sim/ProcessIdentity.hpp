#pragma once

#include <sys/types.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace lumaren::sim {

// A process as the machine records an owner: its pid and its start time (clock ticks since
// boot, from /proc/<pid>/stat), so a reused pid is never mistaken for the owner.
struct ProcessIdentity {
    std::int64_t pid = 0;
    std::uint64_t startTime = 0;

    static ProcessIdentity current();
    static std::optional<ProcessIdentity> of(pid_t pid);
    // Running and not a zombie, with the same start time.
    bool isAlive() const;

    bool operator==(const ProcessIdentity&) const = default;
    auto operator<=>(const ProcessIdentity&) const = default;
};

void to_json(nlohmann::json& j, const ProcessIdentity& p);
void from_json(const nlohmann::json& j, ProcessIdentity& p);

}  // namespace lumaren::sim
