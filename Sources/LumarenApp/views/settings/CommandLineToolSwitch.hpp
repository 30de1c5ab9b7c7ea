#pragma once

#include <memory>

#include "LumarenApp/control/LumarenctlInstaller.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The "Command Line Tool" switch's state and its one running task. A change starts an install
// or an uninstall; while it runs the switch is busy and further changes are ignored, so two
// tasks never race and the link always ends as the user's last accepted choice. When the task
// ends the switch shows the real state and the action is reported. One per app, shared by every
// general page that shows the switch. Main loop only.
class CommandLineToolSwitch {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        LumarenctlInstaller& installer;
        vy::UsageEvents* usage = nullptr;
    };

    explicit CommandLineToolSwitch(Dependencies dependencies);
    CommandLineToolSwitch(const CommandLineToolSwitch&) = delete;
    CommandLineToolSwitch& operator=(const CommandLineToolSwitch&) = delete;

    // Whether the link is in place, as last read; the switch shows it.
    const platform::Published<bool>& installed() const { return installed_; }
    // True while an install or uninstall runs.
    const platform::Published<bool>& busy() const { return busy_; }
    // The switch takes changes: no task runs, and a link can be made (the bundle's tool is
    // usable) or there is one to remove.
    bool isEnabled() const;

    // Reads the installation state again (not while a task runs: its end reads it).
    void refresh();
    // The user's change; false when it was ignored because a task runs.
    bool request(bool on);

private:
    platform::Task<void> run(bool on);

    platform::MainLoop& loop_;
    LumarenctlInstaller& installer_;
    vy::UsageEvents* const usage_;
    platform::Published<bool> installed_{false};
    platform::Published<bool> busy_{false};
    platform::TaskSet tasks_;
};

}  // namespace lumaren
