/*
 * Hands out numbered power assertions and keeps them in a table that is shared through a pointer,
 * guarded by its own mutex. The table is changed under the mutex and the event recorded once it is
 * released.
 */
#include "Platform/Sim/SimPower.hpp"

#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

// Takes the mutex itself, so the caller must not already hold it.
bool PowerAssertions::holds(const std::string& type) {
    std::lock_guard lock(mutex);
    for (const auto& [id, a] : held)
        if (a.type == type && a.level == platform::kAssertionLevelOn) return true;
    return false;
}

tl::expected<platform::PowerAssertionID, platform::PowerError> SimPower::createAssertion(
    const std::string& type, int level, const std::string& name) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(platform::PowerError{});
    if (auto hit = core->fault("power.create"); hit && hit->value.kind == FaultValue::Kind::fail) {
        core->events.record("power.assert", {{"type", type}, {"name", name}, {"result", "fail"}});
        // A fault without a code of its own (0) is reported as -1.
        return tl::unexpected(platform::PowerError{hit->value.code ? hit->value.code : -1});
    }
    platform::PowerAssertionID id = 0;
    {
        std::lock_guard lock(assertions_->mutex);
        id = assertions_->next++;
        // When the counter wraps to 0 it goes on at 1, so 0 is not handed out as an id.
        if (assertions_->next == 0) assertions_->next = 1;
        assertions_->held[id] = {type, level, name};
    }
    core->events.record("power.assert",
                        {{"id", id}, {"type", type}, {"level", level}, {"name", name}});
    return id;
}

void SimPower::releaseAssertion(platform::PowerAssertionID id) {
    bool released = false;
    {
        std::lock_guard lock(assertions_->mutex);
        // An unknown or already released id erases nothing and leaves no event.
        released = assertions_->held.erase(id) > 0;
    }
    if (auto core = core_.lock(); core && released)
        core->events.record("power.release", {{"id", id}});
}

}  // namespace lumaren::sim
