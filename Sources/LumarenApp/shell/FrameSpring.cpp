/*
 * Animates one value with a spring driven by a main-loop timer. FrameLink turns timer firings into
 * frame times; FrameSpring::tick measures the real gap since the previous tick, adds it, capped,
 * to the simulated time and evaluates the curve there instead of integrating step by step. start()
 * makes no link, so warm() is needed for ticks to arrive, and the link keeps ticking after a
 * flight ends unless it is paused.
 */
#include "LumarenApp/shell/FrameSpring.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "LumarenApp/views/foundation/SpringCurve.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& frameSpringLog() {
    static const platform::Log l("panelcanvas");
    return l;
}

std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

FrameLink::FrameLink(platform::MainLoop& loop, double framesPerSecond,
                     std::function<void(const FrameTimes&)> tick)
    : loop_(loop),
      fps_(framesPerSecond > 0 && std::isfinite(framesPerSecond) ? framesPerSecond : 60.0),
      tick_(std::move(tick)) {
    timer_ = platform::ScopedTimer(loop_, loop_.repeating(period(), [this] { fire(); }));
}

FrameLink::~FrameLink() = default;

void FrameLink::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    // A paused link costs nothing: its timer goes and comes back on resuming.
    if (paused)
        timer_.cancel();
    else
        timer_ = platform::ScopedTimer(loop_, loop_.repeating(period(), [this] { fire(); }));
}

void FrameLink::fire() {
    if (paused_ || !tick_) return;
    const double now = loop_.uptime();
    tick_({now, now + period()});
}

FrameSpring::FrameSpring(platform::MainLoop& loop) : loop_(loop) {}

void FrameSpring::warm(double framesPerSecond) {
    if (link_) return;
    link_ = std::make_unique<FrameLink>(loop_, framesPerSecond,
                                        [this](const FrameTimes& frame) { tick(frame); });
}

void FrameSpring::retarget(double framesPerSecond) {
    // A new link starts out running, so the pause state is carried across.
    const bool paused = link_ && link_->isPaused();
    link_.reset();
    warm(framesPerSecond);
    link_->setPaused(paused);
}

void FrameSpring::start(double from, double to) {
    from_ = from;
    target_ = to;
    // Settling and stop() zero the velocity, so only a flight that interrupts another begins with
    // speed.
    v0_ = velocity_;
    t_ = 0;
    // Without this reset the first gap would reach back to before the flight.
    lastTick_ = mediaTime();
    active_ = true;
    if (!flying_.held()) flying_ = platform::Motion::Token::start();
}

void FrameSpring::stop() {
    active_ = false;
    velocity_ = 0;
    flying_.release();
}

// The panel's resize spring, in the closed form every animator of the app shares.
double FrameSpring::position(double from, double target, double v0, double t) {
    return kPanelResize.at(t, from, target, v0).value;
}

double FrameSpring::velocityAt(double from, double target, double v0, double t) {
    return kPanelResize.at(t, from, target, v0).velocity;
}

void FrameSpring::tick(const FrameTimes& frame) {
    const double now = mediaTime();
    const double gap = now - lastTick_;
    lastTick_ = now;
    if (!active_) return;
    const double gapMs = gap * 1000;
    // A gap of 0.1 s advances the flight by only 0.021 s, so a stall delays the motion instead of
    // making it jump.
    t_ += std::min(gap, kMaxStep);
    const double x = position(from_, target_, v0_, t_);
    if (std::abs(x - target_) < kSettleDistance) {
        // The flight is closed before the callbacks run, so onSettle can start the next one
        // without its state being overwritten.
        active_ = false;
        velocity_ = 0;
        flying_.release();
        if (onTick) onTick(target_);
        frameSpringLog().notice("settle gap=", oneDecimal(gapMs), "ms");
        if (onSettle) onSettle();
        return;
    }
    // Stored before onTick, so a start() made from that callback picks up the current speed.
    velocity_ = velocityAt(from_, target_, v0_, t_);
    const double c0 = mediaTime();
    if (onTick) onTick(x);
    const double c1 = mediaTime();
    const double p = frame.targetTimestamp - frame.timestamp;
    // At 60 frames per second the period is about 16.7 ms, so a gap above roughly 28.3 ms is
    // logged as a miss.
    const double periodMs = p > 0 && p < 0.05 ? p * 1000 : kFallbackPeriodMs;
    if (gapMs > 1.7 * periodMs)
        frameSpringLog().notice("miss gap=", oneDecimal(gapMs), "ms period=", oneDecimal(periodMs),
                                "ms x=", oneDecimal(x), " cost=", oneDecimal((c1 - c0) * 1000),
                                "ms");
}

}  // namespace lumaren
