// The control server that answers lumarenctl, and the command-line tool's link.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// Wires the lumarenctl side on first use. The server receives a line, the reply object answers it
// by calling the services it was given, and the server sends back what the reply returns. The
// installer is separate and borrows the HiDPI service's privileged command runner.
LumarenControlServer& CompositionRoot::controlServer() {
    if (controlServer_) return *controlServer_;
    // Every service a command reaches; the preset store before the reply that lists it.
    auto& presets = presetService();
    // Braced initialisers run in the order written. Outside the demonstration, displayManager()
    // calls virtualDisplayService() when it first builds the list, so it must stay above the line
    // that reads virtualDisplays_.
    controlReply_ = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
        .displayManager = displayManager(),
        .brightness = brightnessService(),
        .screens = machine_->screens(),
        .defaults = defaults_,
        .brightnessBoost = &brightnessBoost(),
        .heldOff = &displayToggle().heldOffCalls(),
        .usage = usage_.get(),
        .windowServer = &machine_->windowServer(),
        .reconfigEvents = &reconfigEvents(),
        .gamma = &gammaService(),
        .presets = &presets,
        .virtualDisplays = virtualDisplays_.get(),
        .inputs = &inputSwitch(),
        .displayToggle = &displayToggle(),
        .newVirtualDisplayName = services().copy().text("Virtual Display"),
        .localized = [this](const std::string& english) { return services().copy().text(english); },
    });
    // Both callbacks hold a raw pointer to the reply, so controlReply_ must be set before this and
    // must outlive the server.
    controlServer_ = LumarenControlServer::create(
        loop_,
        [reply = controlReply_.get()](std::string line) { return reply->reply(std::move(line)); },
        std::nullopt, [reply = controlReply_.get()] { reply->finishConfirmations(); });
    return *controlServer_;
}

LumarenctlInstaller& CompositionRoot::lumarenctlInstaller() {
    if (!lumarenctlInstaller_)
        lumarenctlInstaller_ =
            std::make_unique<LumarenctlInstaller>(LumarenctlInstaller::Dependencies{
                .systemFiles = machine_->systemFiles(),
                .executePrivilegedCommand =
                    [this](std::string command) {
                        // The HiDPI service is made only when a privileged command is first run,
                        // not with the installer.
                        return hidpiService().executePrivilegedCommand(std::move(command));
                    },
                .bundle = vy::Bundle::main().bundleURL,
            });
    return *lumarenctlInstaller_;
}

}  // namespace lumaren
