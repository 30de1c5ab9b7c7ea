#pragma once

#include <QString>
#include <functional>
#include <string>

#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// What every row of the panel is handed: the main loop its animations run on, the panel-open
// guard its clicks consult, and the string catalogue its texts come from.
struct RowContext {
    platform::MainLoop* loop = nullptr;
    // Absent where there is no panel (a settings page): clicks always act.
    const PanelOpenGuard* guard = nullptr;
    // A localizable key to its text; absent: the key itself.
    std::function<std::string(const std::string&)> localize;

    QString text(const std::string& key) const {
        return QString::fromStdString(localize ? localize(key) : key);
    }
    // Whether a click now may act (the panel's tap guard).
    bool tapAllowed() const { return !guard || guard->allowsTap(loop->uptime()); }
};

}  // namespace lumaren
