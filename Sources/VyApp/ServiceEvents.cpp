/*
 * Passes settings, actions and other events on to whichever sink is attached. A report first
 * copies the shared pointer under the lock and then calls the sink with the lock released. An
 * attach on another thread therefore can't destroy the sink in mid-call, and a slow sink holds up
 * nobody waiting for the mutex.
 */
#include "VyApp/ServiceEvents.hpp"

#include <cmath>

namespace vy {

void ServiceEvents::attach(std::shared_ptr<EventReporting> telemetry) {
    std::lock_guard lock(mutex_);
    telemetry_ = std::move(telemetry);
}

std::shared_ptr<EventReporting> ServiceEvents::sink() const {
    std::lock_guard lock(mutex_);
    return telemetry_;
}

void ServiceEvents::setting(const std::string& key, SettingValue value) {
    const auto telemetry = sink();
    if (!telemetry) return;
    // The visit keeps the stored type, so a Boolean arrives as JSON true and not as 1.
    nlohmann::json v = std::visit([](auto x) { return nlohmann::json(x); }, value);
    telemetry->event(Events::setting_change, "", {{"key", key}, {"value", std::move(v)}}, {});
}

void ServiceEvents::action(const std::string& name, bool success, double since) {
    const auto telemetry = sink();
    if (!telemetry) return;
    // Uptime is in seconds: from 2.0 to 3.2345 is reported as 1234 ms, the fraction cut off.
    const double ms = std::trunc((clock_.uptime() - since) * 1000.0);
    // Converting a double beyond the int64 range is undefined, so such a value becomes 0; NaN
    // fails the comparison and ends there too.
    const auto duration = std::fabs(ms) < 9.2e18 ? static_cast<std::int64_t>(ms) : std::int64_t{0};
    telemetry->event(Events::display_action, "",
                     {{"action", name},
                      {"result", success ? "ok" : "failed"},
                      {"reason_code", success ? "ok" : "operation_failed"},
                      {"duration_ms", duration}},
                     {});
}

void ServiceEvents::event(Events event, const nlohmann::json& payload) {
    if (const auto telemetry = sink()) telemetry->event(event, "", payload, {});
}

}  // namespace vy
