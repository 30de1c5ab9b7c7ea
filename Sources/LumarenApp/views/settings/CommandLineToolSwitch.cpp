#include "LumarenApp/views/settings/CommandLineToolSwitch.hpp"

#include "VyApp/UsageNames.hpp"

namespace lumaren {

CommandLineToolSwitch::CommandLineToolSwitch(Dependencies d)
    : loop_(d.loop), installer_(d.installer), usage_(d.usage) {
    installed_.set(installer_.isInstalled());
}

bool CommandLineToolSwitch::isEnabled() const {
    if (busy_.get()) return false;
    // Without a usable tool in the bundle a link can still be removed, not made.
    return installer_.isAvailable() || installed_.get();
}

void CommandLineToolSwitch::refresh() {
    if (busy_.get()) return;
    installed_.set(installer_.isInstalled());
}

bool CommandLineToolSwitch::request(bool on) {
    if (busy_.get()) return false;
    busy_.set(true);
    tasks_.start(loop_, run(on));
    return true;
}

platform::Task<void> CommandLineToolSwitch::run(bool on) {
    const double start = loop_.uptime();
    if (on)
        co_await installer_.install();
    else
        co_await installer_.uninstall();
    // The real state, not the requested one: a refused prompt leaves the switch where it was.
    installed_.set(installer_.isInstalled());
    busy_.set(false);
    if (usage_) usage_->action(vy::ActionName::cliInstall, on == installed_.get(), start);
}

}  // namespace lumaren
