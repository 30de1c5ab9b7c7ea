#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// Moves displays in the global layout and picks the main display: the window server treats the
// display at (0, 0) as main, so both are one permanent transaction of origins, run off the main
// loop under a 10 s time-out. Main loop only; no stored state.
class ArrangementService final {
public:
    static constexpr double kTransactionTimeout = 10.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        // The queue the mode switches run their transactions on: arrangement transactions share
        // it, so one that completes after its time-out can't overwrite a newer layout.
        platform::SerialQueue& transactions;
        // Usage statistics; may be null.
        vy::UsageEvents* usage = nullptr;
        // The preset service: the layout was changed by hand. May be empty.
        std::function<void()> noteManualChange = {};
    };

    // One display's origin. Shifts are worked out in 64 bits; the window server takes 32.
    struct OriginEntry {
        platform::DisplayID id = platform::kNullDisplay;
        std::int64_t x = 0;
        std::int64_t y = 0;
        bool operator==(const OriginEntry&) const = default;
    };

    explicit ArrangementService(Dependencies dependencies);

    // Moves one display; nothing else moves.
    platform::Task<bool> setPosition(std::int64_t x, std::int64_t y, platform::DisplayID display);
    // Moves one display among `among`, keeping the main display at (0, 0).
    platform::Task<bool> setPosition(std::int64_t x, std::int64_t y, platform::DisplayID display,
                                     DisplayList among);
    // Makes `display` the main display; false when it is not in `among` or already main.
    // Reports "arrange" for an attempt, then "main_display" for the call.
    platform::Task<bool> setAsMainDisplay(platform::DisplayID display, DisplayList among);

    // The entries a drag among `among` applies.
    static std::vector<OriginEntry> dragEntries(std::int64_t x, std::int64_t y,
                                                platform::DisplayID display,
                                                const DisplayList& among);
    // The entries that make `display` main, or none when it is missing or already main.
    static std::optional<std::vector<OriginEntry>> mainEntries(platform::DisplayID display,
                                                               const DisplayList& among);

private:
    // The move itself, reporting only "arrange" (for an attempt).
    platform::Task<bool> performSetAsMainDisplayAction(platform::DisplayID display,
                                                       DisplayList among);
    platform::Task<bool> applyEntries(std::vector<OriginEntry> entries);
    platform::Task<bool> performApplyOriginsAction(std::vector<OriginEntry> entries);

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::SerialQueue& transactions_;
    vy::UsageEvents* const usage_;
    const std::function<void()> noteManualChange_;
};

}  // namespace lumaren
