#pragma once

// The power facet of the simulated machine: the power assertions. Internal to the simulator.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Power.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The power assertions of this process: they go with it, so they live here only.
struct PowerAssertions {
    struct Assertion {
        std::string type;
        int level = 0;
        std::string name;
    };
    std::mutex mutex;
    std::map<platform::PowerAssertionID, Assertion> held;
    platform::PowerAssertionID next = 1;
    // One of type `type` at level 255 is held.
    bool holds(const std::string& type);
};

class SimPower final : public platform::Power {
public:
    SimPower(const std::shared_ptr<Core>& core, std::shared_ptr<PowerAssertions> assertions)
        : core_(core), assertions_(std::move(assertions)) {}
    tl::expected<platform::PowerAssertionID, platform::PowerError> createAssertion(
        const std::string& type, int level, const std::string& name) override;
    void releaseAssertion(platform::PowerAssertionID id) override;

private:
    CoreRef core_;
    std::shared_ptr<PowerAssertions> assertions_;
};

}  // namespace lumaren::sim
