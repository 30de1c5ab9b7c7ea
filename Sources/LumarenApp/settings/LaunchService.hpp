#pragma once

#include <functional>

#include "Platform/LoginItems.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// The app as a login item. Callers read isEnabled() after a change instead of trusting the
// result, so the setting always shows what the system did.
class LaunchService {
public:
    // How long a change made off the main loop waits for the system before the status is read
    // all the same.
    static constexpr double kTimeout = 2.0;

    explicit LaunchService(platform::LoginItems& items) : items_(items) {}

    // True when the system took the change; a refusal is dropped without a word. They can block:
    // never on the main loop (change() makes them off it).
    bool enable() { return items_.registerApp().has_value(); }
    bool disable() { return items_.unregisterApp().has_value(); }
    bool isEnabled() { return items_.status() == platform::LoginItemStatus::enabled; }
    // An enabled entry that starts another program (a moved or installed copy), which has to be
    // written again for this one.
    bool startsAnotherProgram() { return isEnabled() && !items_.namesThisProgram(); }

    // enable() or disable() off the main loop; then `done` runs on `loop` with isEnabled(), read
    // once the system answered, or after kTimeout when it has not (the status as it is then).
    void change(platform::MainLoop& loop, bool on, std::function<void(bool enabled)> done) {
        platform::CGHelpers::runWithTimeout<bool>(
            loop, kTimeout, false, [this, on] { return on ? enable() : disable(); },
            [this, done = std::move(done)](bool) { done(isEnabled()); });
    }

private:
    platform::LoginItems& items_;
};

}  // namespace lumaren
