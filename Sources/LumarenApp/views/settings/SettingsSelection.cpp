/*
 * Picks the starting page from the stored defaults, using the default page for a non-string value.
 */
#include "LumarenApp/views/settings/SettingsSelection.hpp"

namespace lumaren {

SettingsSelection::SettingsSelection(const platform::UserDefaults& defaults) {
    const auto stored = defaults.object(kPageKey);
    page.set(stored.is_string() ? stored.get<std::string>() : std::string(kDefaultPage));
}

}  // namespace lumaren
