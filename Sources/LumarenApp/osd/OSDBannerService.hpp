#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "LumarenApp/osd/BannerLook.hpp"
#include "LumarenApp/osd/BannerWindow.hpp"
#include "LumarenApp/osd/OSDBannerPanel.hpp"
#include "LumarenApp/osd/StatusItemAnchor.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Screens.hpp"
#include "Platform/WindowList.hpp"

namespace lumaren {

// The app's own on-screen display: one banner per display, placed under the status item (or
// right-aligned, or centred over a full-screen window), lighting the status item while a banner
// is up, and turning drags on its slider into changes through `onSlide`. Geometry is worked out
// in screen space (y up) and converted once to global y-down frames for the windows. Main loop.
class OSDBannerService {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::Screens& screens;
        BannerLook look;
        // The on-screen window list (full-screen check) and reduce transparency; none: no
        // full-screen windows, transparency on.
        platform::WindowList* windows = nullptr;
        // The menu-bar panel is open.
        std::function<bool()> suppressed;
        // The dark appearance.
        std::function<bool()> dark;
        // Builds a banner's window; none draws nothing (the state machine still runs).
        BannerWindowFactory makeWindow;
        // The compositor's backdrops, filters and glass view; none (or a compositor without
        // them): the plain scrim and the flat badge disc.
        platform::BackdropEffects* effects = nullptr;
    };

    // The banner window's size and its body.
    struct Metrics {
        double bodyWidth, bodyHeight, margin;
    };
    static Metrics metrics(BannerLook look);
    static constexpr double kWindowInset = 30;
    // A segmented banner that shows moves its level in this long, easing in and out.
    static constexpr double kLevelAnimation = 0.13;

    explicit OSDBannerService(Dependencies deps);
    ~OSDBannerService();

    // `level` in percent; clamped to 0...100, a non-finite one shows nothing.
    void show(double level, OSDImage image, platform::DisplayID display);
    void hideVisible();
    void dismissed(OSDBannerPanel& panel);
    void light();
    // The system's appearance changed: every banner is toned again.
    void appearanceChanged();

    // Set by the app shell.
    StatusItemAnchor* statusItem = nullptr;
    std::function<void(bool)> setHighlight;
    std::function<void(platform::DisplayID, OSDImage, double)> onSlide;

    // The banner window's frame in screen space (y up).
    platform::Rect frame(const platform::ScreenDescription& screen,
                         std::optional<double> anchorMidX);
    std::optional<double> anchorMidX(const platform::ScreenDescription& screen);
    bool showsFullScreenWindow(const platform::ScreenDescription& screen);

    // Screen space (y up, origin at the first screen's bottom-left) to global y down.
    platform::Rect toGlobal(const platform::Rect& screenRect) const;

    // The banner's backdrops, built from the compositor's filters. Each is none when a filter,
    // the backdrop layer or the shape layers it needs are missing.
    std::optional<platform::BackdropFilter> makeFilter(const std::string& type);
    // Multiply, add and saturate: the scrim's tone laid over what lies behind.
    std::optional<std::vector<platform::BackdropFilter>> makeToneFilters();
    // The glass filter that refracts along the body's rounded rectangle, its shape added to
    // `backdrop`.
    std::optional<platform::BackdropFilter> makeRefraction(platform::BackdropLayer& backdrop,
                                                           const platform::Rect& frame);
    std::unique_ptr<platform::BackdropLayer> makeBackdrop(
        const platform::Rect& frame, double blur, const std::vector<platform::BackdropFilter>& tone,
        bool refract);
    // The body's own backdrop: blur, tone and refraction.
    std::unique_ptr<platform::BackdropLayer> makeBackdrop(const platform::Rect& frame);
    std::unique_ptr<platform::BackdropLayer> makeBadgeBackdrop(const platform::Rect& frame,
                                                               bool dark);
    OSDGlassTuning& glassTuning() { return tuning_; }

    OSDBannerPanel* panel(platform::DisplayID display);
    std::size_t panelCount() const { return panels_.size(); }
    bool unlightPending() const { return unlightWork_.active(); }
    BannerLook look() const { return look_; }

private:
    std::optional<platform::ScreenDescription> screen(platform::DisplayID display);
    void noteFirstScreen(const std::vector<platform::ScreenDescription>& screens);
    void prunePanels(const std::vector<platform::ScreenDescription>& screens);
    void dropPanelsIfTransparencyChanged();
    bool reducedTransparency() const;
    std::unique_ptr<OSDBannerPanel> makePanel();

    platform::MainLoop& loop_;
    platform::Screens& screens_;
    const BannerLook look_;
    platform::WindowList* windows_;
    std::function<bool()> suppressed_;
    std::function<bool()> dark_;
    BannerWindowFactory makeWindow_;
    platform::BackdropEffects* effects_;
    OSDGlassTuning tuning_;
    std::map<platform::DisplayID, std::unique_ptr<OSDBannerPanel>> panels_;
    bool builtReduced_;
    double firstScreenHeight_ = 0;
    platform::ScopedTimer unlightWork_;
    struct Cached {
        bool value;
        double at;
    };
    std::map<platform::DisplayID, Cached> fullScreenCache_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
