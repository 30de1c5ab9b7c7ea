// The compositor's backdrop effects: absent in the default world, listed and logged when the
// world switches them on, and taken apart piece by piece by faults.
#include "Platform/Sim/SimBackdropEffects.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

// Only one setting differs from sim::defaultWorld(), so whatever these tests see beyond the
// default machine comes from system.backdropEffects alone.
sim::World withEffects() {
    auto w = sim::defaultWorld();
    w.system.backdropEffects = true;
    return w;
}

// The order of the members matters: machine is built on the loop's clock and fx refers into
// machine. Declared this way, loop is constructed first and destroyed last.
struct BackdropEffectsTest : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), withEffects()};
    platform::BackdropEffects& fx = machine.backdropEffects();
};

}  // namespace

TEST(BackdropEffectsDefault, AbsentSoEveryProbeFails) {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    auto& fx = machine.backdropEffects();
    EXPECT_TRUE(fx.filterTypes().empty());
    EXPECT_EQ(fx.makeBackdrop({{0, 0}, {10, 10}}), nullptr);
    EXPECT_EQ(fx.makeGlassView({{0, 0}, {10, 10}}), nullptr);
    EXPECT_FALSE(fx.offersShapes());
    EXPECT_EQ(machine.worldJson()["system"]["backdropEffects"], false);
}

// Each filter list set on a backdrop is logged as it lands, after the layer's rewrite; the
// rewrite goes on once.
TEST_F(BackdropEffectsTest, FilterListsAreLoggedThroughTheRewrite) {
    EXPECT_NE(std::find(fx.filterTypes().begin(), fx.filterTypes().end(), "glassBackground"),
              fx.filterTypes().end());
    auto layer = fx.makeBackdrop({{0, 0}, {292, 64}});
    ASSERT_TRUE(layer);
    // The starting scale and awareness are pinned before the rewrite goes on, so that the 0.5
    // checked further down can come only from it.
    EXPECT_EQ(layer->scale(), 1.0);
    EXPECT_EQ(layer->windowServerAware(), false);
    const platform::BackdropFilter blur{"gaussianBlur", "gaussianBlur", {{"inputRadius", 2.0}}};
    layer->setFilters({blur});
    // Installing the rewrite does not run it; the next setFilters does. It gets the layer and its
    // own copy of the list, and the list it returns is the one the layer keeps.
    EXPECT_TRUE(layer->installRewrite([](platform::BackdropLayer& self, auto filters) {
        self.setScale(0.5);
        filters.push_back(
            {"colorAdd", "colorAdd", {{"inputColor", platform::FilterColor{0.1, 1}}}});
        return filters;
    }));
    // Had this second rewrite replaced the first, the list would pass unchanged and the size below
    // would be 1, not 2.
    EXPECT_FALSE(layer->installRewrite([](platform::BackdropLayer&, auto f) { return f; }));
    // Setting the layer's own list again sends it through the rewrite: one blur goes in, blur and
    // colorAdd come out.
    layer->setFilters(layer->filters());
    EXPECT_EQ(layer->filters().size(), 2u);
    EXPECT_EQ(layer->scale(), 0.5);
    const auto logged = machine.events().ofKind("glass.filters");
    // One entry for each setFilters call: the first holds the blur alone, the second also has
    // colorAdd at index 1.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0]["filters"][0]["inputs"]["inputRadius"], 2.0);
    EXPECT_EQ(logged[1]["filters"][1]["type"], "colorAdd");
    EXPECT_EQ(logged[1]["filters"][1]["inputs"]["inputColor"]["white"], 0.1);
    EXPECT_EQ(machine.events().ofKind("glass.rewrite").size(), 1u);
    // show lists what lives now; a layer that goes is no longer listed.
    auto shown = nlohmann::json::parse(machine.run({"show"}).output);
    ASSERT_EQ(shown["live"]["backdrops"].size(), 1u);
    EXPECT_EQ(shown["live"]["backdrops"][0]["rewrite"], true);
    layer.reset();
    EXPECT_TRUE(machine.backdropJson().empty());
}

// The glass view builds its backdrop (with the system's glass filter) on its first layout.
TEST_F(BackdropEffectsTest, GlassViewBuildsItsBackdropOnLayout) {
    // The fault covers two layouts, so the first two calls give one layer and the third gives two.
    ASSERT_TRUE(machine.setFault("glass.viewLayers=never", "count:2"));
    auto view = fx.makeGlassView({{30, 30}, {292, 64}});
    ASSERT_TRUE(view);
    EXPECT_EQ(view->layoutLayers().size(), 1u);
    EXPECT_EQ(view->layoutLayers().size(), 1u);
    const auto layers = view->layoutLayers();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1]->filters().at(0).name, "glassBackground");
    // A later layout returns the same backdrop by pointer instead of building another.
    EXPECT_EQ(view->layoutLayers()[1], layers[1]);
}

TEST_F(BackdropEffectsTest, FaultsTakePiecesAway) {
    // Each row has one false, at the piece its fault removes; the three trues check that the other
    // pieces survive.
    const struct {
        const char* fault;
        bool types, backdrop, shapes, view;
    } cases[] = {
        {"glass.filters=absent", false, true, true, true},
        {"glass.backdrop=absent", true, false, true, true},
        {"glass.shapes=absent", true, true, false, true},
        {"glass.view=absent", true, true, true, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(machine.setFault(c.fault)) << c.fault;
        EXPECT_EQ(!fx.filterTypes().empty(), c.types) << c.fault;
        auto layer = fx.makeBackdrop({{0, 0}, {18, 18}});
        EXPECT_EQ(layer != nullptr, c.backdrop) << c.fault;
        EXPECT_EQ(fx.offersShapes(), c.shapes) << c.fault;
        if (layer) {
            EXPECT_EQ(layer->addShape({"@0", {{0, 0}, {18, 18}}, 9}), c.shapes) << c.fault;
        }
        EXPECT_EQ(fx.makeGlassView({{0, 0}, {18, 18}}) != nullptr, c.view) << c.fault;
        // Without this the faults would pile up: filterTypes() would still be empty in the second
        // row, which expects it filled.
        machine.clearFault("all");
    }
}
