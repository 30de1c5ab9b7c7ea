// The banner's glass on a machine whose compositor has backdrop effects: the backdrops it
// builds, the tuning of the glass view's backdrop, the ramps of its targets and the capsule's
// grow, on virtual time; and the fallbacks where a piece is missing.
#include <variant>

#include "LumarenApp/OsdTestSupport.hpp"

namespace lumaren {
namespace {

using namespace osdtest;
using platform::BackdropFilter;
using platform::FilterColor;
using Leg = OSDGlassRamp::Leg;

sim::World withEffects() {
    auto w = sim::defaultWorld();
    w.system.backdropEffects = true;
    return w;
}

double number(const BackdropFilter& f, const std::string& key) {
    return std::get<double>(f.inputs.at(key));
}
FilterColor colour(const BackdropFilter& f, const std::string& key) {
    return std::get<FilterColor>(f.inputs.at(key));
}

struct GlassTest : OsdFixture {
    GlassTest() { machine = std::make_unique<sim::Machine>(loop.clock(), withEffects()); }

    OSDBannerService& make(BannerLook look, bool reduced = false) {
        machine->setReduceTransparency(reduced);
        return makeBanner(look);
    }
    // The glass view's backdrop, as the sim made it.
    std::size_t liveLayers() { return machine->backdropJson().size(); }
};

// The tone filters lay the scrim over what lies behind: multiply by 1 - alpha, add white x
// alpha, then saturate.
TEST_F(GlassTest, ToneFilters) {
    const struct {
        BannerLook look;
        bool reduced;
        double white, alpha, saturation;
    } cases[] = {
        {kLook26, false, 0.355, 0.343, 1.917808219178082},
        {kLook27, false, 0.386, 0.325, 1.917808219178082},
        {kLook26, true, 0.135, 0.753, 1.65},
    };
    for (const auto& c : cases) {
        auto& service = make(c.look, c.reduced);
        const auto tone = service.makeToneFilters();
        ASSERT_TRUE(tone);
        ASSERT_EQ(tone->size(), 3u);
        EXPECT_EQ((*tone)[0].type, "multiplyColor");
        EXPECT_NEAR(colour((*tone)[0], "inputColor").white, 1 - c.alpha, 1e-12);
        EXPECT_EQ(colour((*tone)[0], "inputColor").alpha, 1);
        EXPECT_EQ((*tone)[1].type, "colorAdd");
        EXPECT_NEAR(colour((*tone)[1], "inputColor").white, c.white * c.alpha, 1e-12);
        EXPECT_EQ((*tone)[2].type, "colorSaturate");
        EXPECT_EQ(number((*tone)[2], "inputAmount"), c.saturation);
    }
}

// The body's own backdrop: half-scale sampling, blur by look, the tone, then the refraction
// along the body's rounded rectangle.
TEST_F(GlassTest, OwnBackdropOfTheBody) {
    const struct {
        BannerLook look;
        bool reduced;
        double blur;
    } cases[] = {{kLook26, false, 1}, {kLook27, true, 20}};
    for (const auto& c : cases) {
        auto& service = make(c.look, c.reduced);
        service.show(50, OSDImage::brightness, k4K);
        auto* panel = service.panel(k4K);
        ASSERT_TRUE(panel->backdrop());
        EXPECT_FALSE(panel->glass());
        auto* layer = panel->backdrop();
        EXPECT_EQ(layer->scale(), 0.5);
        EXPECT_EQ(layer->windowServerAware(), true);
        const auto filters = layer->filters();
        ASSERT_EQ(filters.size(), 5u);
        EXPECT_EQ(filters[0].type, "gaussianBlur");
        EXPECT_EQ(number(filters[0], "inputRadius"), c.blur);
        EXPECT_EQ(std::get<bool>(filters[0].inputs.at("inputNormalizeEdges")), true);
        EXPECT_EQ(filters[4].name, "glassBackground");
        EXPECT_EQ(std::get<std::string>(filters[4].inputs.at("inputSourceSublayerName")), "@0");
        EXPECT_EQ(number(filters[4], "inputInnerRefractionAmount"), -80);
        EXPECT_EQ(number(filters[4], "inputInnerRefractionHeight"), 20);
        EXPECT_EQ(number(filters[4], "inputRefractionDistance0"), -1);
        EXPECT_EQ(number(filters[4], "inputFaceOpacity"), 0);
        // The keep-alive runs while the banner is up and is gone after the exit.
        EXPECT_TRUE(layer->keepAlive());
        loop.advance(3);
        EXPECT_FALSE(layer->keepAlive());
        EXPECT_EQ(loop.pendingCount(), 0u);
        banner.reset();
    }
    EXPECT_EQ(liveLayers(), 0u);
}

// Each missing piece drops only what needs it; without filters there is no backdrop at all and
// the window draws the plain scrim.
TEST_F(GlassTest, FallbacksWhenPiecesAreMissing) {
    const struct {
        const char* fault;
        bool backdrop;
        std::size_t filters;
    } cases[] = {
        {"glass.shapes=absent", true, 4},
        {"glass.backdrop=absent", false, 0},
        {"glass.filters=absent", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(machine->setFault(c.fault));
        auto& service = make(kLook26);
        service.show(50, OSDImage::brightness, k4K);
        auto* layer = service.panel(k4K)->backdrop();
        EXPECT_EQ(layer != nullptr, c.backdrop);
        if (layer) {
            EXPECT_EQ(layer->filters().size(), c.filters);
        }
        banner.reset();
        machine->clearFault("all");
    }
}

TEST_F(GlassTest, BadgeBackdrop) {
    auto& service = make(kLook26);
    for (const bool dark : {false, true}) {
        auto bd = service.makeBadgeBackdrop({{0, 0}, {18, 18}}, dark);
        ASSERT_TRUE(bd);
        const auto filters = bd->filters();
        ASSERT_EQ(filters.size(), 3u);
        EXPECT_EQ(number(filters[0], "inputRadius"), 8);
        EXPECT_EQ(colour(filters[1], "inputColor").white, dark ? 0.636 : 0.562);
        EXPECT_EQ(colour(filters[2], "inputColor").white, dark ? 0.012 : 0.539);
    }
    // An appearance change re-tones the badge: the old backdrop goes, one new one stands.
    service.show(50, OSDImage::brightness, k4K);
    auto* panel = service.panel(k4K);
    ASSERT_TRUE(panel->badgeBackdrop());
    const auto before = panel->badgeBackdrop()->id();
    const auto layers = liveLayers();
    machine->screenEffects().setDarkLegacy(true);
    service.appearanceChanged();
    ASSERT_TRUE(panel->badgeBackdrop());
    EXPECT_NE(panel->badgeBackdrop()->id(), before);
    EXPECT_EQ(colour(panel->badgeBackdrop()->filters()[1], "inputColor").white, 0.636);
    EXPECT_EQ(liveLayers(), layers);
    // The segmented capsule has no badge; reduce transparency gives an opaque disc, no backdrop.
    banner.reset();
    make(kLookSegmented).show(50, OSDImage::brightness, k4K);
    EXPECT_FALSE(banner->panel(k4K)->badgeBackdrop());
    banner.reset();
    make(kLook26, true).show(50, OSDImage::brightness, k4K);
    EXPECT_FALSE(banner->panel(k4K)->badgeBackdrop());
}

// The rewrite keeps every other filter, copies the glass filter's inputs and writes the fixed
// inputs, then the layer's input targets, over them; the scale follows "backdropScale".
TEST_F(GlassTest, TunedFilters) {
    const std::vector<std::string> types{"gaussianBlur", "glassBackground"};
    const BackdropFilter blur{"gaussianBlur", "gaussianBlur", {{"inputRadius", 3.0}}};
    const BackdropFilter glass{
        "glassBackground", "glassBackground", {{"inputFaceOpacity", 1.0}, {"inputOwn", 7.0}}};
    const GlassTargets targets{
        {"inputFaceOpacity", 0.5}, {"inputInnerRefractionHeight", 3.0}, {"backdropScale", 0.45}};
    const auto tuned = OSDGlassTuning::tunedFilters(types, {blur, glass}, targets);
    ASSERT_EQ(tuned.size(), 2u);
    EXPECT_EQ(tuned[0], blur);
    EXPECT_EQ(number(tuned[1], "inputOwn"), 7);
    EXPECT_EQ(number(tuned[1], "inputFaceOpacity"), 0.5);
    // A target wins over a fixed input of the same key.
    EXPECT_EQ(number(tuned[1], "inputInnerRefractionHeight"), 3);
    EXPECT_EQ(number(tuned[1], "inputFaceColorMatrixSaturation"), 1.4);
    EXPECT_EQ(number(tuned[1], "inputBlurOpacity0"), 0.8);
    EXPECT_FALSE(tuned[1].inputs.contains("backdropScale"));
    // Without filter types nothing changes.
    EXPECT_EQ(OSDGlassTuning::tunedFilters({}, {glass}, targets)[0], glass);
}

// The glass view's backdrop is found by its glass filter, tuned once, and starts from the
// default targets.
TEST_F(GlassTest, TunedBackdropOnce) {
    OSDGlassTuning tuning(loop, &machine->backdropEffects());
    auto view = machine->backdropEffects().makeGlassView({{30, 30}, {292, 64}});
    ASSERT_TRUE(view);
    auto* layer = tuning.tunedBackdrop(*view);
    ASSERT_TRUE(layer);
    EXPECT_EQ(tuning.targets(*layer), OSDGlassTuning::defaultTargets());
    const auto f = layer->filters()[0];
    EXPECT_EQ(number(f, "inputBlurRadius"), 0.95);
    EXPECT_EQ(number(f, "inputRefractionOpacity"), 1.0);
    EXPECT_EQ(number(f, "inputInnerRefractionHeight"), 0);
    EXPECT_EQ(tuning.tunedBackdrop(*view), layer);
    EXPECT_EQ(events("glass.rewrite").size(), 1u);
    // The rewrite was applied once per set: the inputs are not written twice over anything.
    EXPECT_EQ(layer->filters()[0], f);
}

// Legs of one key chain; a delayed first leg holds its start; a curve that cannot be solved runs
// linear; the ramp ends after its longest leg.
TEST_F(GlassTest, RampLegs) {
    OSDGlassTuning tuning(loop, &machine->backdropEffects());
    auto view = machine->backdropEffects().makeGlassView({{30, 30}, {292, 64}});
    auto* layer = tuning.tunedBackdrop(*view);
    ASSERT_TRUE(layer);
    const BezierCurve curve{0.3, 0.12, 0.3, 1.0};
    tuning.ramp(*layer, {
                            {"inputBlurRadius", 0.3, 0.06, curve, 0},
                            {"inputBlurRadius", 0.95, 0.45, curve, 0.18},
                            {"inputFaceOpacity", 0.8, 0.4, std::nullopt, 0},
                            {"inputNew", 4, 0.1, curve, 0.5},
                        });
    auto at = [&](const char* key) { return tuning.targets(*layer).at(key); };
    // At once: the delayed leg's key holds its start (its own end, the layer had none).
    EXPECT_EQ(at("inputNew"), 4);
    loop.advance(0.1);
    EXPECT_NEAR(at("inputBlurRadius"), 0.3, 1e-9);
    EXPECT_NEAR(at("inputFaceOpacity"), 0.2, 0.01);
    loop.advance(0.07);
    // Before 0.18 s the first leg's end stands.
    EXPECT_NEAR(at("inputBlurRadius"), 0.3, 1e-9);
    loop.advance(0.2);
    const double mid = at("inputBlurRadius");
    EXPECT_GT(mid, 0.3);
    EXPECT_LT(mid, 0.95);
    EXPECT_TRUE(tuning.rampOf(*layer)->running());
    loop.advance(0.3);
    EXPECT_NEAR(at("inputBlurRadius"), 0.95, 1e-9);
    EXPECT_NEAR(at("inputFaceOpacity"), 0.8, 1e-9);
    EXPECT_FALSE(tuning.rampOf(*layer)->running());
    EXPECT_EQ(loop.pendingCount(), 0u);
    // The filter carries the targets.
    EXPECT_NEAR(number(layer->filters()[0], "inputFaceOpacity"), 0.8, 1e-9);

    // A new ramp mid-way stops the old one and starts from where it got to.
    tuning.ramp(*layer, {{"inputFaceOpacity", 0, 1, std::nullopt, 0}});
    loop.advance(0.5);
    const double reached = at("inputFaceOpacity");
    EXPECT_NEAR(reached, 0.4, 0.01);
    tuning.ramp(*layer, {{"inputFaceOpacity", 1, 1, std::nullopt, 0}});
    loop.advance(0.5);
    EXPECT_NEAR(at("inputFaceOpacity"), reached + (1 - reached) * 0.5, 0.01);
    loop.advance(1);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// With the system glass on the 27 capsule: the window stands at its frame, the capsule grows
// from 38 x 8 smaller to full size in 0.48 s with its top edge fixed, the content scales with
// it, and the glass ramps open; the exit takes the glass timings.
TEST_F(GlassTest, GlassRevealGrowsAndRamps) {
    auto& service = make(kLook27);
    service.show(50, OSDImage::brightness, k4K);
    auto* panel = service.panel(k4K);
    ASSERT_TRUE(panel->glass());
    EXPECT_EQ(events("glass.variant").at(0)["variant"], 2);
    const auto rest = panel->restFrame();
    EXPECT_EQ(panel->frame(), rest);
    const platform::Rect body{{30, 30}, {292, 64}};
    auto g = panel->glassFrame();
    EXPECT_EQ(g.body, (platform::Rect{{30 + 19, 30}, {292 - 38, 64 - 8}}));
    EXPECT_NEAR(g.contentScale, (292.0 - 38) / 292, 1e-12);
    EXPECT_EQ(g.rimOpacity, 0);
    EXPECT_EQ(g.contentOpacity, 0);
    loop.advance(0.24);
    g = panel->glassFrame();
    const double t = OSDBannerPanel::kGlassGrowInCurve.valueAt(0.5);
    EXPECT_NEAR(g.body.size.width, 292 - 38 * (1 - t), 0.05);
    EXPECT_EQ(g.body.origin.y, body.origin.y);
    EXPECT_NEAR(g.body.origin.x + g.body.size.width / 2, body.origin.x + 146, 1e-9);
    EXPECT_EQ(panel->alpha(), 1);  // in 0.02 s
    EXPECT_GT(g.contentOpacity, 0);
    loop.advance(0.25);
    EXPECT_EQ(panel->glassFrame().body, body);
    EXPECT_EQ(panel->glassFrame().contentScale, 1);

    // The glass view's backdrop is the panel's, with its keep-alive, and ramped open.
    auto* layer = panel->backdrop();
    ASSERT_TRUE(layer);
    EXPECT_TRUE(layer->keepAlive());
    auto& tuning = service.glassTuning();
    // The shimmer: the sampling scale settles down to 0.45 by 0.5 s, and back to 1 by 0.7 s.
    EXPECT_LT(*layer->scale(), 0.5);
    loop.advance(0.48);  // 0.97 s: open
    EXPECT_EQ(*layer->scale(), 1.0);
    const auto open = tuning.targets(*layer);
    EXPECT_NEAR(open.at("inputInnerRefractionAmount"), -75, 1e-9);
    EXPECT_NEAR(open.at("inputInnerRefractionHeight"), 15, 1e-9);
    EXPECT_NEAR(open.at("inputFaceOpacity"), 0.88, 1e-9);
    EXPECT_NEAR(open.at("inputKeyFillHighlightAmount"), 0.4, 1e-9);
    EXPECT_NEAR(open.at("inputBlurRadius"), 0.95, 1e-9);
    EXPECT_FALSE(tuning.rampOf(*layer)->running());
    // The filter as the compositor has it: the fixed inputs under the targets.
    const auto f = layer->filters()[0];
    EXPECT_NEAR(number(f, "inputFaceOpacity"), 0.88, 1e-9);
    EXPECT_EQ(number(f, "inputFaceColorMatrixWhite"), 0.79);
    loop.advance(0.02);  // the hold ran out, the exit began
    ASSERT_TRUE(panel->exiting());
    // The exit: 0.5 s, the glass closing and the frame inset 18 x 4, 4 pt up.
    loop.advance(0.5);
    EXPECT_EQ(panel->alpha(), 0);
    EXPECT_EQ(panel->frame(), (platform::Rect{{rest.origin.x + 18, rest.origin.y + 4 - 4},
                                              {rest.size.width - 36, rest.size.height - 8}}));
    EXPECT_NEAR(tuning.targets(*layer).at("inputFaceOpacity"), 0, 1e-9);
    EXPECT_EQ(panel->glassFrame().contentOpacity, 0);
    loop.advance(0.1);
    EXPECT_FALSE(layer->keepAlive());
    EXPECT_FALSE(panel->hasPendingWork());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// Reduce transparency, an older look or a missing glass view: no glass, the own backdrop.
TEST_F(GlassTest, NoGlassWithoutTheViewOrWithReducedTransparency) {
    const struct {
        BannerLook look;
        bool reduced;
        const char* fault;
    } cases[] = {
        {kLook26, false, nullptr}, {kLook27, true, nullptr}, {kLook27, false, "glass.view=absent"}};
    for (const auto& c : cases) {
        if (c.fault) {
            ASSERT_TRUE(machine->setFault(c.fault));
        }
        auto& service = make(c.look, c.reduced);
        service.show(50, OSDImage::brightness, k4K);
        EXPECT_FALSE(service.panel(k4K)->glass());
        EXPECT_TRUE(service.panel(k4K)->backdrop());
        banner.reset();
        machine->clearFault("all");
    }
}

// A glass view that has not built its layers is asked again on the next turns, ten times at
// most; a hidden glass is not retried.
TEST_F(GlassTest, GlassLayersAreWaitedForTenTurns) {
    for (const auto& [count, found] : {std::pair{"count:5", true}, std::pair{"count:20", false}}) {
        SCOPED_TRACE(count);
        ASSERT_TRUE(machine->setFault("glass.viewLayers=never", count));
        auto& service = make(kLook27);
        service.show(50, OSDImage::brightness, k4K);
        loop.advance(0.01);
        auto* panel = service.panel(k4K);
        EXPECT_EQ(panel->backdrop() != nullptr, found);
        loop.advance(3);
        EXPECT_FALSE(panel->hasPendingWork());
        banner.reset();
        machine->clearFault("all");
    }
}

}  // namespace
}  // namespace lumaren
