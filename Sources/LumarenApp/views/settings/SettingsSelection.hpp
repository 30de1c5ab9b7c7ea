#pragma once

#include <string>

#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/UserDefaults.hpp"

namespace lumaren {

// The settings window's selected page (a sidebar row's identifier), shared by the window's view
// and the controller's show(tab:).
class SettingsSelection {
public:
    static constexpr const char* kPageKey = "lumaren.settingsPage";
    static constexpr const char* kDefaultPage = "general";

    // Starts at the stored page, or "general" when none (or no string) is stored; writes nothing.
    explicit SettingsSelection(const platform::UserDefaults& defaults);

    platform::Published<std::string> page;
};

}  // namespace lumaren
