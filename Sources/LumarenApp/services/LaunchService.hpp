#pragma once

#include "LoginItems.hpp"

namespace lumaren {

// The app as a login item. Callers read isEnabled() after a change instead of trusting the
// result, so the setting always shows what the system did.
class LaunchService {
public:
    explicit LaunchService(platform::LoginItems& items) : items_(items) {}

    // True when the system took the change; a refusal is dropped without a word.
    bool enable() { return items_.registerApp().has_value(); }
    bool disable() { return items_.unregisterApp().has_value(); }
    bool isEnabled() { return items_.status() == platform::LoginItemStatus::enabled; }
    // An enabled entry that starts another program (a moved or installed copy) is written again
    // for this one. True when it was rewritten.
    bool followThisProgram() {
        if (!isEnabled() || items_.namesThisProgram()) return false;
        return enable();
    }

private:
    platform::LoginItems& items_;
};

}  // namespace lumaren
