#pragma once

#include <memory>

#include "Platform/Osd.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The on-screen display service: records every connection and message, draws nothing. With
// "osd=absent" the service's end does not speak the protocol.
class SimOsd final : public platform::Osd {
public:
    explicit SimOsd(const std::shared_ptr<Core>& core) : core_(core) {}
    std::unique_ptr<platform::OsdConnection> connect() override;

private:
    CoreRef core_;
};

}  // namespace lumaren::sim
