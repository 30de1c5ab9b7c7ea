#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/osd/BezierCurve.hpp"
#include "Platform/BackdropEffects.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

// A glass backdrop's targets: inputs of its "glassBackground" filter (keys beginning with
// "input") and its own sampling scale ("backdropScale").
using GlassTargets = std::map<std::string, double>;

// The banner body's system glass on the 27 capsule: the glass view. What fades in with it (the
// content and the rims) and the bevel that grows with it are the panel's.
struct OSDGlass {
    std::unique_ptr<platform::GlassView> view;
};

// One running animation of a glass backdrop's targets, stepped 120 times a second.
class OSDGlassRamp {
public:
    struct Leg {
        std::string key;
        double to = 0;
        double duration = 0;
        // None: a curve that cannot be solved, so the leg runs linear.
        std::optional<BezierCurve> curve;
        double delay = 0;
    };
    static constexpr double kInterval = 1.0 / 120;

    OSDGlassRamp(platform::MainLoop& loop, platform::BackdropLayer& layer,
                 std::shared_ptr<GlassTargets> targets, std::vector<Leg> legs, GlassTargets from);

    void start();
    void step();
    void stop() { timer_.cancel(); }
    bool running() const { return timer_.active(); }
    const std::vector<Leg>& legs() const { return legs_; }

private:
    platform::MainLoop& loop_;
    platform::BackdropLayer& layer_;
    std::shared_ptr<GlassTargets> targets_;
    std::vector<Leg> legs_;
    GlassTargets from_;
    double begin_;
    platform::AnimationTimer timer_;
};

// The tuning of glass backdrops: every layer gets, once, a rewrite of the filter lists set on it
// that writes the fixed glass inputs and the layer's targets into its "glassBackground" filter;
// ramps animate the targets. Also the filters a banner builds its own backdrops from. Main loop.
class OSDGlassTuning {
public:
    OSDGlassTuning(platform::MainLoop& loop, platform::BackdropEffects* effects);
    ~OSDGlassTuning();

    // The targets a layer gets when it is first tuned.
    static const GlassTargets& defaultTargets();
    // The fixed inputs written into every tuned glass filter, in order.
    static const std::vector<std::pair<std::string, double>>& glassInputs();

    platform::BackdropEffects* effects() const { return effects_; }
    // The compositor's filter types, asked once.
    const std::vector<std::string>& filterTypes();
    // A filter of an offered type; none when the type (or every filter) is missing.
    std::optional<platform::BackdropFilter> makeFilter(const std::string& type);

    // The first layer (depth first) with a filter named "glassBackground".
    static platform::BackdropLayer* backdrop(const std::vector<platform::BackdropLayer*>& layers);
    // The filters with the glass filter rebuilt from the fixed inputs and the targets; unchanged
    // without filter types.
    static std::vector<platform::BackdropFilter> tunedFilters(
        const std::vector<std::string>& types, std::vector<platform::BackdropFilter> filters,
        const GlassTargets& targets);
    // Installs the rewrite on the layer unless it has one; false when it cannot.
    bool tune(platform::BackdropLayer& layer);
    // Finds and tunes the glass view's backdrop; none until the view built it.
    platform::BackdropLayer* tunedBackdrop(platform::GlassView& view);

    // Starts a ramp on the layer's targets; a running one on the layer stops where it is.
    void ramp(platform::BackdropLayer& layer, std::vector<OSDGlassRamp::Leg> legs);
    GlassTargets targets(const platform::BackdropLayer& layer) const;
    const OSDGlassRamp* rampOf(const platform::BackdropLayer& layer) const;
    // The layer goes away: its ramp and targets with it.
    void forget(const platform::BackdropLayer& layer);

private:
    std::shared_ptr<GlassTargets> targetsOf(platform::BackdropLayer& layer);

    platform::MainLoop& loop_;
    platform::BackdropEffects* effects_;
    std::optional<std::shared_ptr<const std::vector<std::string>>> types_;
    std::map<std::uint64_t, std::shared_ptr<GlassTargets>> targets_;
    std::map<std::uint64_t, std::unique_ptr<OSDGlassRamp>> ramps_;
};

}  // namespace lumaren
