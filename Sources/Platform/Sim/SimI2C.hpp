#pragma once

#include <map>
#include <mutex>
#include <random>
#include <string>

#include "Platform/I2C.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

// The framebuffers' I2C buses, with the simulated monitors on them. A send blocks on the
// machine's clock for the request's minimum reply delay plus 0.1 ms per byte on the wire.
class SimI2C final : public platform::I2C {
public:
    explicit SimI2C(const std::shared_ptr<Core>& core);

    tl::expected<platform::I2CInterface, platform::I2CError> busInterface(
        platform::RegistryEntry framebuffer, std::uint32_t bus) override;
    tl::expected<platform::I2CConnection, platform::I2CError> open(
        platform::I2CInterface bus) override;
    tl::expected<void, platform::I2CError> send(platform::I2CConnection connection,
                                                platform::I2CRequest& request) override;
    void close(platform::I2CConnection connection) override;

private:
    struct Exchange;
    void exchange(Core& core, platform::DisplayID display, std::uint32_t bus,
                  const platform::I2CRequest& request, Exchange& out);

    CoreRef core_;
    std::mutex mutex_;  // guards what follows; taken inside the world mutex, never around it
    std::map<platform::I2CConnection, platform::I2CInterface> connections_;
    platform::I2CConnection nextConnection_ = 1;
    std::mt19937_64 random_;
    std::map<std::string, double> settleUntil_;  // display key → monotonic time
};

}  // namespace lumaren::sim
