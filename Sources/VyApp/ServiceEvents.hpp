#pragma once

#include <memory>
#include <mutex>

#include "Platform/Runtime/Clock.hpp"
#include "VyApp/UsageEvents.hpp"
#include "VyCore/EventReporting.hpp"

namespace vy {

// The app's usage reports: turns settings and actions into catalogue events for the usage
// statistics client. Until the services attach that client (and in the demonstration mode,
// where they never do) every report is dropped without a trace. Safe from any thread.
class ServiceEvents final : public UsageEvents {
public:
    // `clock` supplies the system uptime that action durations are measured on.
    explicit ServiceEvents(lumaren::platform::Clock& clock) : clock_(clock) {}

    // The sink (the usage statistics client), or null to drop reports again.
    void attach(std::shared_ptr<EventReporting> telemetry);

    void setting(const std::string& key, SettingValue value) override;
    void action(const std::string& name, bool success, double since) override;
    void event(Events event, const nlohmann::json& payload) override;

private:
    std::shared_ptr<EventReporting> sink() const;

    lumaren::platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<EventReporting> telemetry_;
};

}  // namespace vy
