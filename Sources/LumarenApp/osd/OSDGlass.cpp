/*
 * Writes tuned values into the glass filters of backdrop layers and animates them. tune installs a
 * rewrite on a layer that reads a shared map of targets; changing the map and setting the layer's
 * own filters again makes new values take effect. A ramp does this from a repeating timer. Maps
 * and ramps are kept by layer id, and a ramp holds a plain reference to its layer, so forget has
 * to be called before the layer is destroyed.
 */
#include "LumarenApp/osd/OSDGlass.hpp"

#include <algorithm>
#include <set>

namespace lumaren {

namespace {

constexpr const char* kGlassFilter = "glassBackground";

}  // namespace

OSDGlassRamp::OSDGlassRamp(platform::MainLoop& loop, platform::BackdropLayer& layer,
                           std::shared_ptr<GlassTargets> targets, std::vector<Leg> legs,
                           GlassTargets from)
    : loop_(loop),
      layer_(layer),
      targets_(std::move(targets)),
      legs_(std::move(legs)),
      from_(std::move(from)),
      begin_(loop.now()) {}

void OSDGlassRamp::start() {
    // The timer exists before the first step, so that step can cancel it when the legs are already
    // finished.
    timer_ = platform::AnimationTimer(loop_, loop_.repeating(kInterval, [this] { step(); }));
    step();
}

void OSDGlassRamp::step() {
    // Values are computed from the elapsed time and the starting copy, not from the previous step,
    // so late ticks do not stretch the ramp.
    const double elapsed = loop_.now() - begin_;
    auto targets = *targets_;
    auto work = from_;
    std::set<std::string> seen;
    bool done = true;
    // Legs of one key must be listed in time order. Take a key at 0 with linear legs to 10 over
    // 0.2 s, then to 4 over 0.1 s with delay 0.2. At 0.1 s the first writes 5 and the second is
    // skipped; at 0.25 s the second starts from 10, overwrites the first and gives 7.
    for (const auto& leg : legs_) {
        const auto known = work.find(leg.key);
        // A key with no known value starts at its destination and so does not move.
        const double start = known != work.end() ? known->second : leg.to;
        // Legs of one key chain: before a later leg begins, the earlier one's value stands.
        if (elapsed >= leg.delay || !seen.contains(leg.key)) {
            const double t = leg.duration > 0
                                 ? std::min(1.0, std::max(0.0, elapsed - leg.delay) / leg.duration)
                                 : 1.0;
            // The system's solver works in single precision.
            const double eased =
                leg.curve ? double(float(leg.curve->valueAt(double(float(t))))) : t;
            targets[leg.key] = start + (leg.to - start) * eased;
        }
        work[leg.key] = leg.to;
        seen.insert(leg.key);
        if (elapsed < leg.delay + leg.duration) done = false;
    }
    *targets_ = std::move(targets);
    // The layer's rewrite tunes its filters again with the new targets.
    layer_.setFilters(layer_.filters());
    // Cancelled after the write, so the final values have reached the layer. An empty list of legs
    // ends here on the first step.
    if (done) timer_.cancel();
}

OSDGlassTuning::OSDGlassTuning(platform::MainLoop& loop, platform::BackdropEffects* effects)
    : loop_(loop), effects_(effects) {}

OSDGlassTuning::~OSDGlassTuning() = default;

const GlassTargets& OSDGlassTuning::defaultTargets() {
    static const GlassTargets targets = {
        {"inputBlurRadius", 0.95},
        {"inputInnerRefractionAmount", 0},
        {"inputFaceOpacity", 0},
        {"inputInnerRefractionHeight", 0},
        {"inputKeyFillHighlightAmount", 0},
        {"backdropScale", 1.0},
    };
    return targets;
}

const std::vector<std::pair<std::string, double>>& OSDGlassTuning::glassInputs() {
    static const std::vector<std::pair<std::string, double>> inputs = {
        {"inputRefractionOpacity", 1.0},      {"inputBlurOpacity0", 0.8},
        {"inputInnerRefractionHeight", 14.0}, {"inputFaceColorMatrixWhite", 0.79},
        {"inputFaceColorMatrixBlack", 0.073}, {"inputFaceColorMatrixSaturation", 1.4},
    };
    return inputs;
}

// An empty answer is kept too, so it is not asked for again.
const std::vector<std::string>& OSDGlassTuning::filterTypes() {
    if (!types_)
        types_ = std::make_shared<const std::vector<std::string>>(
            effects_ ? effects_->filterTypes() : std::vector<std::string>{});
    return **types_;
}

std::optional<platform::BackdropFilter> OSDGlassTuning::makeFilter(const std::string& type) {
    const auto& types = filterTypes();
    if (std::find(types.begin(), types.end(), type) == types.end()) return std::nullopt;
    // The name repeats the type; backdrop and tunedFilters find the glass filter by that name.
    return platform::BackdropFilter{.type = type, .name = type, .inputs = {}};
}

platform::BackdropLayer* OSDGlassTuning::backdrop(
    const std::vector<platform::BackdropLayer*>& layers) {
    for (auto* layer : layers) {
        if (!layer) continue;
        for (const auto& f : layer->filters())
            if (f.name == kGlassFilter) return layer;
    }
    return nullptr;
}

std::vector<platform::BackdropFilter> OSDGlassTuning::tunedFilters(
    const std::vector<std::string>& types, std::vector<platform::BackdropFilter> filters,
    const GlassTargets& targets) {
    if (types.empty() || std::find(types.begin(), types.end(), kGlassFilter) == types.end())
        return filters;
    for (auto& filter : filters) {
        if (filter.name != kGlassFilter) continue;
        // A fresh glass filter with the old one's inputs, then ours on top.
        platform::BackdropFilter fresh{
            .type = kGlassFilter, .name = kGlassFilter, .inputs = filter.inputs};
        for (const auto& [key, value] : glassInputs()) fresh.inputs[key] = value;
        // Targets win over the fixed inputs: inputInnerRefractionHeight is 14 there but 0 in the
        // default targets, so 0 is written. backdropScale lacks the prefix and stays out of the
        // filter. Writing by key makes a second pass over a tuned list harmless.
        for (const auto& [key, value] : targets)
            if (key.starts_with("input")) fresh.inputs[key] = value;
        filter = std::move(fresh);
    }
    return filters;
}

std::shared_ptr<GlassTargets> OSDGlassTuning::targetsOf(platform::BackdropLayer& layer) {
    auto& slot = targets_[layer.id()];
    if (!slot) slot = std::make_shared<GlassTargets>();
    return slot;
}

bool OSDGlassTuning::tune(platform::BackdropLayer& layer) {
    if (layer.hasRewrite()) return true;
    // Fills types_, which the next line dereferences.
    filterTypes();
    const auto types = *types_;
    const auto targets = targetsOf(layer);
    // The closure shares ownership of the types and targets and does not capture this, so it does
    // not depend on the tuning object's lifetime.
    return layer.installRewrite(
        [types, targets](platform::BackdropLayer& self, std::vector<platform::BackdropFilter> fs) {
            const auto scale = targets->find("backdropScale");
            const double wanted = scale != targets->end() ? scale->second : 1.0;
            if (const auto now = self.scale(); now && *now != wanted) self.setScale(wanted);
            return tunedFilters(*types, std::move(fs), *targets);
        });
}

platform::BackdropLayer* OSDGlassTuning::tunedBackdrop(platform::GlassView& view) {
    auto* layer = backdrop(view.layoutLayers());
    if (!layer) return nullptr;
    const auto targets = targetsOf(*layer);
    // Defaults go only into an empty map, so a repeated call keeps values a ramp has set. They are
    // written after tune succeeds; a failed attempt leaves the map empty and the next one still
    // counts as fresh.
    const bool fresh = targets->empty();
    if (!tune(*layer)) return nullptr;
    if (fresh) *targets = defaultTargets();
    layer->setFilters(layer->filters());
    return layer;
}

void OSDGlassTuning::ramp(platform::BackdropLayer& layer, std::vector<OSDGlassRamp::Leg> legs) {
    if (auto it = ramps_.find(layer.id()); it != ramps_.end()) it->second->stop();
    const auto targets = targetsOf(layer);
    // The copy of the current targets becomes the starting point, so a ramp that replaces a
    // running one continues from the values reached. Keys without a leg stay where they stopped.
    auto ramp = std::make_unique<OSDGlassRamp>(loop_, layer, targets, std::move(legs), *targets);
    auto& slot = ramps_[layer.id()];
    slot = std::move(ramp);
    slot->start();
}

GlassTargets OSDGlassTuning::targets(const platform::BackdropLayer& layer) const {
    auto it = targets_.find(layer.id());
    return it == targets_.end() ? GlassTargets{} : *it->second;
}

// A finished ramp stays stored until it is replaced or forgotten, so a result does not mean it is
// running.
const OSDGlassRamp* OSDGlassTuning::rampOf(const platform::BackdropLayer& layer) const {
    auto it = ramps_.find(layer.id());
    return it == ramps_.end() ? nullptr : it->second.get();
}

// Meant for a layer that is going away. On a layer that stays, the installed rewrite would go on
// reading the old map while targetsOf creates a new one.
void OSDGlassTuning::forget(const platform::BackdropLayer& layer) {
    ramps_.erase(layer.id());
    targets_.erase(layer.id());
}

}  // namespace lumaren
