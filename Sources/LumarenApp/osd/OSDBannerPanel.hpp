#pragma once

#include <functional>
#include <limits>
#include <memory>

#include "BannerLook.hpp"
#include "BannerWindow.hpp"
#include "BezierCurve.hpp"
#include "MainLoop.hpp"
#include "OSDBannerModel.hpp"

namespace lumaren {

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
        double entry;            // entryEnds after a reveal
        double firstInsetX, firstInsetY;
        double frameIn, alphaIn;
        double hold;
        double exitAlpha, exitFrame, exitInsetX, exitInsetY, exitRise, cleanUp;
    };
    static Timings timings(BannerLook look);

    static constexpr BezierCurve kFadeInCurve{0.4, 0.05, 0.2, 0.9};
    static constexpr BezierCurve kFadeOutCurve{0.2, 0.65, 0.35, 1.0};
    static constexpr BezierCurve kExitShrinkCurve{0.2, 0.4, 0.3, 1.0};
    static constexpr BezierCurve kBadgeInCurve{0.0, 0.0, 0.58, 1.0};
    // How often the window is updated while something moves.
    static constexpr double kFrameInterval = 1.0 / 60;

    OSDBannerPanel(platform::MainLoop& loop, BannerLook look, Hooks hooks,
                   const BannerWindowFactory& makeWindow, bool reducedTransparency, bool dark);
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
        return hideWork_.active() || cleanUpWork_.active() || frameTimer_.active();
    }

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
    platform::ScopedTimer frameTimer_;
    platform::Rect restFrame_;
    double entryEnds_ = -std::numeric_limits<double>::infinity();
    bool exiting_ = false;
    bool acceptsInput_ = false;
    bool visible_ = false;
};

}  // namespace lumaren
