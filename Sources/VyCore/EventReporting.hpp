#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "VyCore/Events.hpp"

namespace vy {

// Where services report usage events without knowing the sink. Reporting never fails, never
// waits for the network and shows nothing.
class EventReporting {
public:
    virtual ~EventReporting() = default;

    virtual void event(Events event, const std::string& message, const nlohmann::json& payload,
                       const std::vector<std::string>& tags) = 0;

    void event(Events e, const std::string& message = {},
               const nlohmann::json& payload = nlohmann::json::object()) {
        event(e, message, payload, {});
    }
};

}  // namespace vy
