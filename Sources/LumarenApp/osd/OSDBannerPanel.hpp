#pragma once

#include <functional>
#include <limits>
#include <memory>

#include "LumarenApp/osd/BannerLook.hpp"
#include "LumarenApp/osd/BannerWindow.hpp"
#include "LumarenApp/osd/BezierCurve.hpp"
#include "LumarenApp/osd/OSDBannerModel.hpp"
#include "LumarenApp/osd/OSDGlass.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// What stands behind the body and the badge, built by the service. All empty: the plain
// scrim and the flat badge disc.
struct OSDBannerPanelBacking {
    OSDGlassTuning* tuning = nullptr;
    // The body's own backdrop, when there is no glass.
    std::unique_ptr<platform::BackdropLayer> backdrop;
    // The system's glass, on the 27 capsule.
    std::optional<OSDGlass> glass;
    // The badge disc's backdrop for an appearance (dark); none: a flat disc.
    std::function<std::unique_ptr<platform::BackdropLayer>(bool dark)> makeBadgeBackdrop;
};

// One banner's life on screen, as a plain state machine over its window: hidden, entering,
// shown (the hold runs), held (hovered), exiting. Every animation is a curve over the loop's
// clock, so alpha() and frame() can be read at any virtual time; a frame timer pushes them to
// the window only while something moves, and nothing is left scheduled once the banner hid.
// Frames are global and y down. Main loop.
class OSDBannerPanel {
public:
    struct Hooks {
        // The menu-bar panel is open: hovering is ignored.
        std::function<bool()> suppressed;
        // The hover began (true) or ended (false): the service lights or restarts the unlight.
        std::function<void(bool)> hoverChanged;
        // The close badge dismissed the banner.
        std::function<void(OSDBannerPanel&)> dismissed;
    };

    struct Timings {
        double entry;  // entryEnds after a reveal
        double firstInsetX, firstInsetY;
        double frameIn, alphaIn;
        double hold;
        double exitAlpha, exitFrame, exitInsetX, exitInsetY, exitRise, cleanUp;
        BezierCurve alphaInCurve, exitAlphaCurve, exitFrameCurve;
    };
    static Timings timings(BannerLook look, bool glass = false);

    static constexpr BezierCurve kFadeInCurve{0.4, 0.05, 0.2, 0.9};
    static constexpr BezierCurve kFadeOutCurve{0.2, 0.65, 0.35, 1.0};
    static constexpr BezierCurve kExitShrinkCurve{0.2, 0.4, 0.3, 1.0};
    static constexpr BezierCurve kBadgeInCurve{0.0, 0.0, 0.58, 1.0};
    static constexpr BezierCurve kGlassInCurve{0.3, 0.12, 0.3, 1.0};
    static constexpr BezierCurve kGlassGrowInCurve{0.0, 0.55, 0.25, 1.0};
    static constexpr BezierCurve kGlassSettleInCurve{0.25, 0.2, 0.45, 1.0};
    static constexpr BezierCurve kGlassBlurInCurve{0.4, 0.0, 0.5, 1.0};
    static constexpr BezierCurve kGlassOutCurve{0.15, 0.25, 0.3, 1.0};
    static constexpr BezierCurve kGlassWindowOutCurve{0.35, 0.25, 0.45, 1.0};
    static constexpr BezierCurve kGlassBendInCurve{0.05, 0.5, 0.3, 1.0};
    static constexpr BezierCurve kGlassAlphaInCurve{0.19, 0.26, 0.35, 1.0};
    // The capsule grows to full size in this long, from this much smaller.
    static constexpr double kGrowLength = 0.48;
    static constexpr double kGrowInterval = 1.0 / 120;
    // A glass view that has not built its layers is asked again this often, a turn apart.
    static constexpr int kGlassAttempts = 10;

    using Backing = OSDBannerPanelBacking;
    // How often the window is updated while something moves.
    static constexpr double kFrameInterval = 1.0 / 60;

    OSDBannerPanel(platform::MainLoop& loop, BannerLook look, Hooks hooks,
                   const BannerWindowFactory& makeWindow, bool reducedTransparency, bool dark,
                   Backing backing = {});
    ~OSDBannerPanel();
    OSDBannerPanel(const OSDBannerPanel&) = delete;
    OSDBannerPanel& operator=(const OSDBannerPanel&) = delete;

    OSDBannerModel& model() { return model_; }
    BannerWindow* window() { return window_.get(); }

    // Shows the banner at `frame` (or moves it there) and restarts the hold.
    void reveal(const platform::Rect& frame);
    void setHovering(bool hovering);
    // Starts the exit.
    void fadeOut();
    void cancelHide();
    // The close badge: stops hovering, hides at once and tells the service.
    void dismiss();

    // As of the loop's clock now.
    double alpha() const;
    platform::Rect frame() const;
    double badgeAlpha() const;
    bool exiting() const { return exiting_; }
    // On screen and not on its way out.
    bool isShowing() const { return alpha() > 0 && !exiting_; }
    bool acceptsInput() const { return acceptsInput_; }
    const platform::Rect& restFrame() const { return restFrame_; }
    // Whether any timer of this banner is still scheduled.
    bool hasPendingWork() const {
        return hideWork_.active() || cleanUpWork_.active() || frameTimer_.active() ||
               growTimer_.active() || glassRetry_.active();
    }

    // The system's appearance changed: the badge is toned again, its old backdrop removed.
    void appearanceChanged(bool dark);

    // What stands behind the body: the backdrop whose keep-alive runs (the own one, or the
    // glass view's tuned one), the glass, and the badge's backdrop.
    platform::BackdropLayer* backdrop() const { return backdrop_; }
    const OSDGlass* glass() const { return glass_ ? &*glass_ : nullptr; }
    platform::BackdropLayer* badgeBackdrop() const { return badgeBackdrop_.get(); }
    // The glass body in the window (y down), the content's scale and the faded layers'
    // opacities, as of now.
    GlassFrame glassFrame() const;

private:
    struct Tween {
        double from = 0, to = 0, begin = 0, duration = 0;
        BezierCurve curve = BezierCurve::linear();
        double at(double now) const;
        bool running(double now) const { return now < begin + duration; }
    };
    struct FrameTween {
        platform::Rect from, to;
        double begin = 0, duration = 0;
        BezierCurve curve = BezierCurve::linear();
        platform::Rect at(double now) const;
        bool running(double now) const { return now < begin + duration; }
    };

    void animateAlpha(double to, double duration, const BezierCurve& curve);
    void animateFrame(const platform::Rect& to, double duration, const BezierCurve& curve);
    void setFrameNow(const platform::Rect& frame);
    void stopAnimations();
    void scheduleHide();
    void setAcceptsInput(bool accepts);
    void fadeBadge(bool shown);
    void startFrames();
    void pushFrame();
    void retone(bool dark);
    void startKeepAlive();
    void growCapsule();
    void growStep();
    void showGlass(bool shown);
    void openGlass(bool shown, int attempt);
    std::vector<OSDGlassRamp::Leg> glassLegs(bool shown) const;
    std::vector<OSDGlassRamp::Leg> shimmerLegs(bool shown, const BezierCurve& curve) const;
    platform::Rect body() const;

    platform::MainLoop& loop_;
    const BannerLook look_;
    const Timings timings_;
    Hooks hooks_;
    OSDBannerModel model_;
    std::unique_ptr<BannerWindow> window_;
    Tween alpha_;
    FrameTween frame_;
    Tween badge_;
    platform::ScopedTimer hideWork_;
    platform::ScopedTimer cleanUpWork_;
    platform::AnimationTimer frameTimer_;
    platform::Rect restFrame_;
    double entryEnds_ = -std::numeric_limits<double>::infinity();
    bool exiting_ = false;
    bool acceptsInput_ = false;
    bool visible_ = false;
    const bool reduced_;
    // Behind the body and the badge.
    OSDGlassTuning* tuning_;
    std::unique_ptr<platform::BackdropLayer> ownBackdrop_;
    std::optional<OSDGlass> glass_;
    std::function<std::unique_ptr<platform::BackdropLayer>(bool)> makeBadgeBackdrop_;
    std::unique_ptr<platform::BackdropLayer> badgeBackdrop_;
    platform::BackdropLayer* backdrop_ = nullptr;
    // The glass: its grow, the faded content and rims, and the wait for its layers.
    platform::AnimationTimer growTimer_;
    platform::ScopedTimer glassRetry_;
    double growBegin_ = -std::numeric_limits<double>::infinity();
    Tween contentOpacity_;
    Tween rimOpacity_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
