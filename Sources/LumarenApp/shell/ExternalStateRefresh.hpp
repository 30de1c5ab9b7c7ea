#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// Keeps what the open panel shows in step with changes made outside the app: brightness moved
// with a monitor's own buttons or by the system, True Tone, Night Shift and the appearance.
// Every display is read once when the panel opens; at each tick of the open panel's poll (the
// panel's own timer, once a second), the system's effects and every visible external display
// are read again, except for 3 s after a manual brightness change and, for the brightness,
// while auto-brightness runs. A display's poll read is never started while its previous one is
// still out, so a monitor that stalls or fails gets no queue of reads in front of the user's
// own changes. Main loop only.
class ExternalStateRefresh {
public:
    static constexpr double kManualHoldBack = 3.0;

    struct Dependencies {
        platform::MainLoop& loop;
        // Reads a display's brightness (not animated); `ended`, when given, runs on the main
        // loop once the read is over however it went.
        std::function<void(std::shared_ptr<DisplayInfo>, std::function<void()> ended)>
            readBrightness;
        // Wall time (seconds since the epoch) of the last manual brightness change.
        std::function<std::optional<double>()> lastManualAdjustDate;
        std::function<bool()> autoBrightnessEnabled;
        // Re-reads True Tone, Night Shift and the appearance.
        std::function<void()> refreshEffects;
        // The panel is shown, exists and is not fully transparent.
        std::function<bool()> panelVisible;
        // Every display of the list, the built-in one included.
        std::function<DisplayList()> displays;
        // The panel's displays, without the app's own virtual displays.
        std::function<DisplayList()> visibleDisplays;
    };

    explicit ExternalStateRefresh(Dependencies dependencies);
    ~ExternalStateRefresh();
    ExternalStateRefresh(const ExternalStateRefresh&) = delete;
    ExternalStateRefresh& operator=(const ExternalStateRefresh&) = delete;

    // The panel opened: the effects, then every display's brightness, each read on its own.
    void refreshExternalState();
    // One tick of the open panel's poll.
    void pollExternalState();

    // Displays whose poll read has not ended yet.
    const std::set<platform::DisplayID>& pollReadsOut() const { return pollReadsOut_; }

private:
    struct Alive {};

    Dependencies d_;
    std::set<platform::DisplayID> pollReadsOut_;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace lumaren
