/*
 * Simulates backdrop layers by keeping their state in a registry that the factory, the glass views
 * and the layers share, and by recording changes as events instead of drawing. A layer adds its
 * entry under a fresh id when it is built and erases it when it is destroyed, so the JSON listing
 * shows what lives at that moment. Changes and reads go through the entry under the registry's
 * mutex. Whether a piece is on offer depends first on the world's backdropEffects switch and then
 * on faults.
 */
#include "Platform/Sim/SimBackdropEffects.hpp"

#include <atomic>

#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

namespace {

// Shared by all registries in the process, so an id is not reused when a second machine is made.
// It is atomic because no registry's mutex covers it.
std::atomic<std::uint64_t> nextLayer{1};

// A colour turns into an object with white and alpha; the other alternatives rely on the JSON
// library's own conversion, so a new alternative without one needs its own branch here.
nlohmann::json valueJson(const platform::FilterValue& v) {
    return std::visit(
        [](const auto& x) -> nlohmann::json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, platform::FilterColor>)
                return {{"white", x.white}, {"alpha", x.alpha}};
            else
                return x;
        },
        v);
}

}  // namespace

// Keeps the filters in list order. One filter with inputBlurRadius 2.0 becomes a one-element array
// whose object holds type, name and inputs {"inputBlurRadius": 2.0}.
nlohmann::json filtersJson(const std::vector<platform::BackdropFilter>& filters) {
    auto out = nlohmann::json::array();
    for (const auto& f : filters) {
        nlohmann::json inputs = nlohmann::json::object();
        for (const auto& [key, value] : f.inputs) inputs[key] = valueJson(value);
        out.push_back({{"type", f.type}, {"name", f.name}, {"inputs", std::move(inputs)}});
    }
    return out;
}

// What lives now: the layers and their state, shared with the layers themselves.
struct SimBackdropEffects::Registry {
    struct Entry {
        std::string owner;  // "backdrop" or "glass view"
        platform::Rect frame;
        // Empty means the layer has no such property at all, which differs from a default value:
        // the setters leave an empty one empty. The same holds for windowServerAware.
        std::optional<double> scale;
        std::optional<bool> windowServerAware;
        std::vector<platform::BackdropFilter> filters;
        std::vector<platform::RefractionShape> shapes;
        // Only mirrors that a rewrite is installed, for the listing; the function itself stays in
        // the layer.
        bool rewrite = false;
        bool keepAlive = false;
    };
    // Guards the map and the contents of its entries. It is not recursive.
    std::mutex mutex;
    std::map<std::uint64_t, Entry> layers;
};

namespace {

using Registry = SimBackdropEffects::Registry;

Registry::Entry entry(std::string owner, platform::Rect frame, std::optional<double> scale,
                      std::optional<bool> windowServerAware) {
    Registry::Entry e;
    e.owner = std::move(owner);
    e.frame = frame;
    e.scale = scale;
    e.windowServerAware = windowServerAware;
    return e;
}

class SimBackdropLayer final : public platform::BackdropLayer {
    // Runs f on this layer's entry with the registry locked, so f must not call a layer method
    // that locks again: that would deadlock. Without an entry it does nothing.
    template <class F>
    void edit(F&& f) {
        std::lock_guard lock(registry_->mutex);
        if (auto it = registry_->layers.find(id_); it != registry_->layers.end()) f(it->second);
    }
    // Returns by value, so the result is a copy that stays valid after the lock is released. The
    // entry must exist, as at() throws otherwise; it does from the end of the constructor until
    // the destructor.
    template <class F>
    auto read(F&& f) {
        std::lock_guard lock(registry_->mutex);
        return f(registry_->layers.at(id_));
    }

public:
    SimBackdropLayer(CoreRef core, std::shared_ptr<Registry> registry, Registry::Entry entry,
                     bool shapes)
        : core_(std::move(core)),
          registry_(std::move(registry)),
          id_(nextLayer++),
          shapes_(shapes) {
        // Uses the member, since the parameter has already been moved from.
        std::lock_guard lock(registry_->mutex);
        registry_->layers[id_] = std::move(entry);
    }
    ~SimBackdropLayer() override {
        {
            // The inner scope ends the lock before the event is recorded, so the registry is not
            // held while the core is at work.
            std::lock_guard lock(registry_->mutex);
            registry_->layers.erase(id_);
        }
        if (auto core = core_.lock()) core->events.record("glass.remove", {{"layer", id_}});
    }

    std::uint64_t id() const override { return id_; }

    void setFrame(const platform::Rect& frame) override {
        edit([&](Registry::Entry& e) { e.frame = frame; });
    }
    std::optional<double> scale() override {
        return read([](const Registry::Entry& e) { return e.scale; });
    }
    // Takes effect only on a layer built with a scale: a backdrop's 1.0 becomes 0.5 after
    // setScale(0.5), while a glass view's root layer stays without one.
    void setScale(double scale) override {
        edit([&](Registry::Entry& e) {
            if (e.scale) e.scale = scale;
        });
    }
    std::optional<bool> windowServerAware() override {
        return read([](const Registry::Entry& e) { return e.windowServerAware; });
    }
    void setWindowServerAware(bool on) override {
        edit([&](Registry::Entry& e) {
            if (e.windowServerAware) e.windowServerAware = on;
        });
    }

    std::vector<platform::BackdropFilter> filters() override {
        return read([](const Registry::Entry& e) { return e.filters; });
    }

    void setFilters(std::vector<platform::BackdropFilter> filters) override {
        // The rewrite runs outside the lock: it reads and sets the layer itself.
        if (rewrite_) filters = rewrite_(*this, std::move(filters));
        // Copied, not moved, because the event below logs the same list. What is stored and logged
        // is the list after the rewrite.
        edit([&](Registry::Entry& e) { e.filters = filters; });
        if (auto core = core_.lock())
            core->events.record("glass.filters",
                                {{"layer", id_}, {"filters", filtersJson(filters)}});
    }

    // A layer takes one rewrite for its whole life; a second one, or an empty function, is refused
    // and changes nothing. Filters set earlier are not passed through it, so it first acts on the
    // next setFilters.
    bool installRewrite(FilterRewrite rewrite) override {
        if (rewrite_ || !rewrite) return false;
        rewrite_ = std::move(rewrite);
        edit([](Registry::Entry& e) { e.rewrite = true; });
        if (auto core = core_.lock()) core->events.record("glass.rewrite", {{"layer", id_}});
        return true;
    }
    bool hasRewrite() override { return bool(rewrite_); }

    // Whether shapes are accepted was fixed when the layer was built. Both layers of a glass view
    // refuse them.
    bool addShape(const platform::RefractionShape& shape) override {
        if (!shapes_) return false;
        edit([&](Registry::Entry& e) { e.shapes.push_back(shape); });
        return true;
    }

    void setKeepAlive(bool on) override {
        edit([&](Registry::Entry& e) { e.keepAlive = on; });
    }
    bool keepAlive() override {
        return read([](const Registry::Entry& e) { return e.keepAlive; });
    }

private:
    CoreRef core_;
    std::shared_ptr<Registry> registry_;
    const std::uint64_t id_;
    const bool shapes_;
    FilterRewrite rewrite_;
};

// The glass view builds a plain root layer and, on a layout, its backdrop with the system's own
// glass filter.
class SimGlassView final : public platform::GlassView {
public:
    // The root layer exists from the start, with an empty frame and neither scale nor
    // windowServerAware.
    SimGlassView(CoreRef core, std::shared_ptr<Registry> registry, platform::Rect frame)
        : core_(std::move(core)), registry_(std::move(registry)), frame_(frame) {
        root_ = std::make_unique<SimBackdropLayer>(
            core_, registry_, entry("glass view", {}, std::nullopt, std::nullopt), false);
    }

    void setVariant(int variant) override {
        if (auto core = core_.lock()) core->events.record("glass.variant", {{"variant", variant}});
    }
    void setDarkAppearance(bool) override {}
    // The backdrop fills the view, so it takes the size but not the origin: a view at (100, 50)
    // sized 300x200 gives it (0, 0) and 300x200. Before the first layout only frame_ changes, and
    // the backdrop is later built from it.
    void setFrame(const platform::Rect& frame) override {
        frame_ = frame;
        if (backdrop_) backdrop_->setFrame({{0, 0}, frame.size});
    }
    void setCornerRadius(double) override {}
    void setAlpha(double) override {}

    // Builds the backdrop on the first successful call and returns the same two layers from then
    // on. The view owns them, so the pointers must not outlive it. While the fault hits, only the
    // root comes back and the next call tries again; once the backdrop exists the fault is no
    // longer asked.
    std::vector<platform::BackdropLayer*> layoutLayers() override {
        if (!backdrop_) {
            auto core = core_.lock();
            if (!core) return {};
            if (core->fault("glass.viewLayers")) return {root_.get()};
            backdrop_ = std::make_unique<SimBackdropLayer>(
                core_, registry_, entry("glass view", {{0, 0}, frame_.size}, 1.0, true), false);
            // Going through setFilters, not the entry, makes the system's filter show up as a
            // glass.filters event too.
            backdrop_->setFilters(
                {platform::BackdropFilter{.type = "glassBackground",
                                          .name = "glassBackground",
                                          .inputs = {{"inputBlurRadius", 2.0},
                                                     {"inputFaceOpacity", 1.0},
                                                     {"inputRefractionOpacity", 0.5},
                                                     {"inputInnerRefractionAmount", -40.0},
                                                     {"inputInnerRefractionHeight", 10.0}}}});
        }
        return {root_.get(), backdrop_.get()};
    }

private:
    CoreRef core_;
    std::shared_ptr<Registry> registry_;
    platform::Rect frame_;
    std::unique_ptr<SimBackdropLayer> root_;
    // Declared after the root, so it is destroyed first and its glass.remove event comes before
    // the root's.
    std::unique_ptr<SimBackdropLayer> backdrop_;
};

}  // namespace

// The registry is shared so that layers handed out can outlive this object.
SimBackdropEffects::SimBackdropEffects(const std::shared_ptr<Core>& core)
    : core_(core), registry_(std::make_shared<Registry>()) {}

SimBackdropEffects::~SimBackdropEffects() = default;

const std::vector<std::string>& SimBackdropEffects::offeredTypes() {
    static const std::vector<std::string> types = {
        "colorAdd",        "colorMatrix",   "colorSaturate", "gaussianBlur",
        "glassBackground", "multiplyColor", "variableBlur",
    };
    return types;
}

// The world's switch comes first: with effects off, no fault is looked up. A null piece asks about
// the switch alone. Only a fault of kind absent takes the piece away; any other kind leaves it on
// offer.
bool SimBackdropEffects::on(const char* piece) {
    auto core = core_.lock();
    if (!core) return false;
    if (!core->read([](const World& w, const Layout&) { return w.system.backdropEffects; }))
        return false;
    if (!piece) return true;
    auto hit = core->fault(piece);
    return !(hit && hit->value.kind == FaultValue::Kind::absent);
}

std::vector<std::string> SimBackdropEffects::filterTypes() {
    if (!on("glass.filters")) return {};
    return offeredTypes();
}

// Gives null when backdrops are not on offer. Shape support is asked once here and kept by the
// layer, so a later glass.shapes fault does not affect layers already made.
std::unique_ptr<platform::BackdropLayer> SimBackdropEffects::makeBackdrop(
    const platform::Rect& frame) {
    if (!on("glass.backdrop")) return nullptr;
    return std::make_unique<SimBackdropLayer>(core_, registry_,
                                              entry("backdrop", frame, 1.0, false), offersShapes());
}

bool SimBackdropEffects::offersShapes() {
    return on("glass.shapes");
}

std::unique_ptr<platform::GlassView> SimBackdropEffects::makeGlassView(
    const platform::Rect& frame) {
    if (!on("glass.view")) return nullptr;
    return std::make_unique<SimGlassView>(core_, registry_, frame);
}

// The map is sorted by id and ids only grow, so layers appear in the order they were numbered. The
// lock is held throughout, which makes the list one consistent snapshot. A layer without a scale
// has no "scale" key.
nlohmann::json SimBackdropEffects::liveJson() {
    auto out = nlohmann::json::array();
    std::lock_guard lock(registry_->mutex);
    for (const auto& [id, e] : registry_->layers) {
        nlohmann::json layer{
            {"layer", id},
            {"owner", e.owner},
            {"frame",
             {e.frame.origin.x, e.frame.origin.y, e.frame.size.width, e.frame.size.height}},
            {"filters", filtersJson(e.filters)},
            {"shapes", e.shapes.size()},
            {"rewrite", e.rewrite},
            {"keepAlive", e.keepAlive}};
        if (e.scale) layer["scale"] = *e.scale;
        out.push_back(std::move(layer));
    }
    return out;
}

}  // namespace lumaren::sim
