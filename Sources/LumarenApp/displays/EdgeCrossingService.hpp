#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "LumarenApp/displays/EdgeCrossing.hpp"
#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/Input.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// Lets the cursor cross between displays whose edges don't line up: pushed against the part of
// an edge with no neighbour, toward a display that touches that edge elsewhere, it is moved onto
// the nearest point of that display, and pushing straight back soon after returns it. The
// settings store switches it on and off ("lumaren.crossDisplayGaps"). Main loop.
class EdgeCrossingService final : public EdgeCrossingCalls,
                                  public std::enable_shared_from_this<EdgeCrossingService> {
public:
    // Mouse moved only: drags are not watched.
    static constexpr std::uint64_t kMouseMovedMask = std::uint64_t{1} << platform::kEventMouseMoved;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::WindowServer& windowServer;
        platform::Screens& screens;
        platform::Input& input;
    };

    static std::shared_ptr<EdgeCrossingService> create(Dependencies dependencies);
    ~EdgeCrossingService() override;

    void setEnabled(bool enabled);
    // Installs the monitors and the screen observer; nothing when they are installed.
    void start() override;
    // Removes them and forgets the jump; the bounds stay as read.
    void stop() override;

    // One mouse-moved event.
    void handle(const platform::InputEvent& event);

    bool started() const { return !monitors_.empty(); }
    const std::vector<platform::Rect>& displayBounds() const { return displayBounds_; }
    const std::optional<EdgeReturn>& lastJump() const { return lastJump_; }

    // Reads the active displays' bounds and forgets the jump.
    void refreshBounds();

private:
    explicit EdgeCrossingService(Dependencies dependencies);
    void warp(platform::Point to);

    platform::MainLoop& loop_;
    platform::WindowServer& ws_;
    platform::Screens& screens_;
    platform::Input& input_;
    std::vector<std::shared_ptr<platform::EventMonitor>> monitors_;
    platform::Connection screenObserver_;
    std::vector<platform::Rect> displayBounds_;
    std::optional<EdgeReturn> lastJump_;
};

}  // namespace lumaren
