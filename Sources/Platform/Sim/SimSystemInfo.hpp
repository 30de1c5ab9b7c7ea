#pragma once

#include "SystemInfo.hpp"

namespace lumaren::sim {

class Core;

// The machine's facts from the world's system record. Fault "sys.control=absent" makes every
// control unreadable.
class SimSystemInfo final : public platform::SystemInfo {
public:
    explicit SimSystemInfo(Core& core) : core_(core) {}
    std::optional<std::string> controlString(std::string_view name) override;
    std::string operatingSystemVersionString() override;

private:
    Core& core_;
};

}  // namespace lumaren::sim
