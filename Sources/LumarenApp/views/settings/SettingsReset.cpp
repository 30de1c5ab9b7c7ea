#include "LumarenApp/views/settings/SettingsReset.hpp"

namespace lumaren {

std::vector<std::string> SettingsReset::keysToRemove(const platform::UserDefaults& defaults) {
    std::vector<std::string> out;
    for (const auto& key : defaults.keys())
        if (key.starts_with(kPrefix) && key != kKept) out.push_back(key);
    return out;
}

void SettingsReset::removeKeys(platform::UserDefaults& defaults) {
    for (const auto& key : keysToRemove(defaults)) defaults.removeObject(key);
}

void SettingsReset::run() {
    if (!stepAdded_) {
        stepAdded_ = true;
        auto& defaults = d_.defaults;
        d_.addConfirmedQuitStep([armed = armed_, &defaults] {
            if (*armed) removeKeys(defaults);
        });
    }
    // Armed until the question, which may still be up when this returns, is answered: a
    // confirmed quit runs its steps, a declined one leaves the app running with every key in
    // place.
    if (!d_.terminate) return;
    *armed_ = true;
    d_.terminate([armed = armed_] { *armed = false; });
}

}  // namespace lumaren
