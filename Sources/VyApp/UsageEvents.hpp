#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "VyCore/Events.hpp"

namespace vy {

// How the app reports what the user did. Modules depend on this and nothing else of the service
// layer; the running app hands them its ServiceEvents. Reporting never fails, never blocks on
// the network and shows nothing; before the services start (and in the demonstration mode)
// it does nothing at all.
class UsageEvents {
public:
    // A setting's new value: a Boolean, an integer or a floating-point number.
    using SettingValue = std::variant<bool, std::int64_t, double>;

    virtual ~UsageEvents() = default;

    // A changed setting: "setting_change" with {"key", "value"}.
    virtual void setting(const std::string& key, SettingValue value) = 0;
    // A finished user action: "display_action" with its outcome and duration. `since` is the
    // system uptime (platform Clock::uptime) read just before the action began.
    virtual void action(const std::string& name, bool success, double since) = 0;
    // Any other event of the catalogue with its payload (for example "display_inventory",
    // "ddc_result", "panel_open", "settings_open"). The catalogue decides what leaves.
    virtual void event(Events event, const nlohmann::json& payload = nlohmann::json::object()) = 0;
};

}  // namespace vy
