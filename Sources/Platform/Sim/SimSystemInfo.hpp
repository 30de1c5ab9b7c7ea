#pragma once

#include <memory>

#include "Platform/Sim/Facets.hpp"
#include "Platform/SystemInfo.hpp"

namespace lumaren::sim {

// The machine's facts from the world's system record. Fault "sys.control=absent" makes every
// control unreadable.
class SimSystemInfo final : public platform::SystemInfo {
public:
    explicit SimSystemInfo(const std::shared_ptr<Core>& core) : core_(core) {}
    std::optional<std::string> controlString(std::string_view name) override;
    std::string operatingSystemVersionString() override;
    platform::OSVersion operatingSystemVersion() override;

private:
    CoreRef core_;
};

}  // namespace lumaren::sim
