#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vy {

// The closed catalogue of usage events the app may report. For each event it fixes which payload
// keys may leave the process and which values they may carry; `filtered` drops everything else.
enum class Events {
    app_launch,
    display_inventory,
    hidpi_enable,
    hidpi_disable,
    hidpi_restore,
    ddc_result,
    xdr_enable,
    xdr_disable,
    feedback_sent,
    update_check,
    setting_change,
    display_action,
    settings_open,
    panel_open,
};

inline constexpr std::array<Events, 14> kAllEvents = {
    Events::app_launch,    Events::display_inventory, Events::hidpi_enable,
    Events::hidpi_disable, Events::hidpi_restore,     Events::ddc_result,
    Events::xdr_enable,    Events::xdr_disable,       Events::feedback_sent,
    Events::update_check,  Events::setting_change,    Events::display_action,
    Events::settings_open, Events::panel_open,
};

inline constexpr std::string_view eventName(Events event) {
    constexpr std::array<std::string_view, 14> names = {
        "app_launch",     "display_inventory", "hidpi_enable",  "hidpi_disable", "hidpi_restore",
        "ddc_result",     "xdr_enable",        "xdr_disable",   "feedback_sent", "update_check",
        "setting_change", "display_action",    "settings_open", "panel_open",
    };
    return names[static_cast<std::size_t>(event)];
}

// The entries of `payload` (a JSON object) that `event` lets through, values unchanged. Anything
// that is not an object yields an empty object. Never fails.
nlohmann::json filtered(Events event, const nlohmann::json& payload);

// The message an event keeps: only "update_check" keeps "available", "up_to_date" or "failed".
std::string filteredMessage(Events event, const std::string& message);

}  // namespace vy
