/*
 * Records settings, actions and events in three lists, which a test reads back and compares. One
 * mutex guards the lists, so reports may come from other threads while the test looks. Order is
 * kept within a list, but not between the three.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "VyApp/UsageEvents.hpp"

namespace lumaren::testing {

// A usage-event sink for tests of the modules that report: keeps every call as it was made.
// Link the test with vyapp_usage.
class RecordingUsageEvents final : public vy::UsageEvents {
public:
    // Equality is defaulted member by member, so a test can compare a whole list with the expected
    // one.
    struct Setting {
        std::string key;
        SettingValue value;
        bool operator==(const Setting&) const = default;
    };
    struct Action {
        std::string name;
        bool success;
        double since;
        bool operator==(const Action&) const = default;
    };
    struct Event {
        vy::Events event;
        nlohmann::json payload;
        bool operator==(const Event&) const = default;
    };

    void setting(const std::string& key, SettingValue value) override {
        std::lock_guard lock(mutex_);
        settings_.push_back({key, value});
    }
    void action(const std::string& name, bool success, double since) override {
        std::lock_guard lock(mutex_);
        actions_.push_back({name, success, since});
    }
    void event(vy::Events event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload});
    }

    // Returns a copy made under the lock; later reports don't change it.
    std::vector<Setting> settings() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    std::vector<Action> actions() const {
        std::lock_guard lock(mutex_);
        return actions_;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::vector<Setting> settings_;
    std::vector<Action> actions_;
    std::vector<Event> events_;
};

}  // namespace lumaren::testing
