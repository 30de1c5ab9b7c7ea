#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/DisplayTypes.hpp"

namespace lumaren::platform {

// A grey as the compositor's filters take it.
struct FilterColor {
    double white = 0;
    double alpha = 1;
    bool operator==(const FilterColor&) const = default;
};

using FilterValue = std::variant<double, bool, std::string, FilterColor>;

// One compositing filter of a backdrop: its type, its name (the type unless renamed) and its
// inputs by key.
struct BackdropFilter {
    std::string type;
    std::string name;
    std::map<std::string, FilterValue> inputs;
    bool operator==(const BackdropFilter&) const = default;
};

// The rounded rectangle a backdrop's refraction follows, in a container of its own whose name
// the refraction filter refers to.
struct RefractionShape {
    std::string container;
    Rect frame;
    double cornerRadius = 0;
};

// A layer that samples what lies behind a window and runs it through its filters. Main loop.
class BackdropLayer {
public:
    virtual ~BackdropLayer() = default;

    // Stable for the layer's life, never 0.
    virtual std::uint64_t id() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    // The sampling scale and the window-server-aware switch; none when the layer lacks them.
    virtual std::optional<double> scale() = 0;
    virtual void setScale(double scale) = 0;
    virtual std::optional<bool> windowServerAware() = 0;
    virtual void setWindowServerAware(bool on) = 0;

    virtual std::vector<BackdropFilter> filters() = 0;
    // Sets the filter list; a rewrite installed on the layer turns it into what is set.
    virtual void setFilters(std::vector<BackdropFilter> filters) = 0;

    // Rewrites every filter list set on this layer from now on. One per layer: false (and
    // nothing installed) when the layer already has one.
    using FilterRewrite =
        std::function<std::vector<BackdropFilter>(BackdropLayer&, std::vector<BackdropFilter>)>;
    virtual bool installRewrite(FilterRewrite rewrite) = 0;
    virtual bool hasRewrite() = 0;

    // Adds the refraction's shape; false when the compositor has no shape layers.
    virtual bool addShape(const RefractionShape& shape) = 0;

    // The barely visible endless opacity change that keeps the compositor sampling the layer.
    virtual void setKeepAlive(bool on) = 0;
    virtual bool keepAlive() = 0;
};

// The system's glass view: a frosted, refracting body whose layers (a backdrop among them) it
// builds itself. Main loop.
class GlassView {
public:
    virtual ~GlassView() = default;
    virtual void setVariant(int variant) = 0;
    virtual void setDarkAppearance(bool dark) = 0;
    virtual void setFrame(const Rect& frame) = 0;
    virtual void setCornerRadius(double radius) = 0;
    virtual void setAlpha(double alpha) = 0;
    // Lays the view out and hands its layers, depth first; empty until the view built them.
    virtual std::vector<BackdropLayer*> layoutLayers() = 0;
};

// What the compositor offers behind a window: backdrop layers with their filters, shapes for
// refraction, and the system's glass view. A system without them answers empty and none, and
// the caller falls back to plain drawing. Main loop.
class BackdropEffects {
public:
    virtual ~BackdropEffects() = default;
    // The filter types there are; empty when the compositor has no filters.
    virtual std::vector<std::string> filterTypes() = 0;
    // A new backdrop layer at `frame` (window coordinates); none without backdrop layers.
    virtual std::unique_ptr<BackdropLayer> makeBackdrop(const Rect& frame) = 0;
    // Whether backdrops take refraction shapes.
    virtual bool offersShapes() = 0;
    // A glass view that takes variants; none when the system has none.
    virtual std::unique_ptr<GlassView> makeGlassView(const Rect& frame) = 0;
};

}  // namespace lumaren::platform
