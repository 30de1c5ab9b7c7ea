#pragma once

#include <map>
#include <memory>

#include "Platform/DisplayTypes.hpp"
#include "Platform/EdrSurface.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

// Brightens a whole screen beyond its nominal maximum: one extended-range surface per display,
// whose single pixel the compositor multiplies over the screen. The surface is made when the
// display's factor first rises above 1.001, re-rendered on every factor change above 0.005 and
// every 0.2 s (extended-range content fades when it is not refreshed), and taken down on request
// or when its screen goes. Main loop only. Create it with std::make_shared: handlers and the
// timer hold it weakly.
class EDROverlayManager final : public std::enable_shared_from_this<EDROverlayManager> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::EdrSurface& surfaces;
        platform::Screens& screens;
    };

    static constexpr double kRefreshInterval = 0.2;
    static constexpr double kRevealDelay = 0.1;
    static constexpr double kMakeThreshold = 1.001;
    static constexpr double kRenderThreshold = 0.005;
    static constexpr int kMaxPendingPresents = 2;
    static constexpr double kPresentSilence = 1.0;  // seconds before the counter is reset

    explicit EDROverlayManager(Dependencies dependencies);
    ~EDROverlayManager();
    EDROverlayManager(const EDROverlayManager&) = delete;
    EDROverlayManager& operator=(const EDROverlayManager&) = delete;

    // Starts following screen changes; call once after creation.
    void start();

    // Whether the machine can draw extended-range content at all: without that no overlay is
    // ever made, and the built-in panel gets no extra light.
    bool canRender() { return surfaces_.hasDevice(); }
    // Shows `factor` (at least 1) on the display: true when the overlay shows it or none is
    // needed, false when one was needed but could not be made.
    bool setFactor(double factor, platform::DisplayID display);
    void removeOverlay(platform::DisplayID display);
    void renderAll();
    void removeAllOverlays();

    // For diagnostics and tests.
    bool hasOverlay(platform::DisplayID display) const { return overlays_.count(display) != 0; }
    std::optional<double> factor(platform::DisplayID display) const;
    std::size_t renderCount() const { return renders_; }

private:
    struct Overlay {
        platform::EdrSurfaceID surface = 0;
        double factor = 1.0;
        platform::TimerId timer = 0;
        bool revealed = false;
        int presentsPending = 0;
        double lastPresentActivity = 0;  // monotonic seconds
        bool renderPending = false;
    };

    bool makeOverlay(platform::DisplayID display);
    void render(platform::DisplayID display);
    void revealWindow(platform::DisplayID display);
    void screenParametersChanged();
    bool hasScreen(platform::DisplayID display);

    platform::MainLoop& loop_;
    platform::EdrSurface& surfaces_;
    platform::Screens& screens_;
    std::map<platform::DisplayID, Overlay> overlays_;
    std::size_t renders_ = 0;
    platform::Connection screenParameters_;
};

}  // namespace lumaren
