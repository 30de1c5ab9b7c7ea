// Extra Brightness, its overlay and HDR switching, on the simulated machine and virtual time.

#include <cmath>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/brightness/EDROverlayManager.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren::brightnesstest {
namespace {

// The brightness service with the real Extra Brightness beside it, each calling the other.
struct Boost : BrightnessFixture {
    struct OverlayLink final : BrightnessOverlayCalls {
        BrightnessBoostService* boost = nullptr;
        void syncOverlay(DisplayInfo& display) override {
            if (boost) boost->syncOverlay(display);
        }
    };
    struct BrightnessLink final : BoostBrightnessCalls {
        BrightnessService* service = nullptr;
        platform::MainLoop* loop = nullptr;
        void cancelAnimation(DisplayID d) override { service->cancelAnimation(d); }
        void applyLatestSoftwareBrightness(double p, DisplayID d) override {
            service->applyLatestSoftwareBrightness(p, d);
        }
        void setHDRSoftwareDimming(bool on, DisplayID d) override {
            routings.push_back(loop->clock().monotonic());
            service->setHDRSoftwareDimming(on, d);
        }
        bool isHDRSoftwareDimming(DisplayID d) override { return service->routeState(d).hdrDimmed; }
        std::vector<double> routings;  // when Extra Brightness set a display's HDR route
        void reapplyRouteBrightness(DisplayID d) override { service->reapplyRouteBrightness(d); }
    };
    OverlayLink overlayLink;
    BrightnessLink brightnessLink;
    std::shared_ptr<EDROverlayManager> overlays;
    std::shared_ptr<BrightnessBoostService> boost;

    void SetUp() override {
        auto& m = machine();
        ddc = std::make_unique<DDCService>(DDCService::Platform{
            m.registry(), m.i2c(), m.windowServer(), m.nativeBrightness(), loop.clock()});
        service = std::make_shared<BrightnessService>(BrightnessService::Dependencies{
            loop, m.windowServer(), m.registry(), m.nativeBrightness(), *defaults, notifications,
            *ddc, accessor, nullptr, BrightnessNeighbours{&overlayLink, &fakes, &fakes, &usage},
            false});
        context = std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, m.windowServer(), m.screens(), *defaults, nullptr, service.get(), false});
        overlays = std::make_shared<EDROverlayManager>(
            EDROverlayManager::Dependencies{loop, m.edrSurface(), m.screens()});
        overlays->start();
        boost = std::make_shared<BrightnessBoostService>(BrightnessBoostService::Dependencies{
            .loop = loop,
            .screens = m.screens(),
            .windowServer = m.windowServer(),
            .panel = &m.panelPrefs(),
            .defaults = *defaults,
            .displays = accessor,
            .overlays = overlays.get(),
            .usage = &usage,
        });
        brightnessLink.service = service.get();
        brightnessLink.loop = &loop;
        boost->setBrightnessCalls(&brightnessLink);
        overlayLink.boost = boost.get();
        boost->start();
    }
    void TearDown() override {
        overlayLink.boost = nullptr;
        boost.reset();
        overlays.reset();
        BrightnessFixture::TearDown();
    }

    bool run(platform::Task<bool> task, double seconds) {
        std::optional<bool> out;
        [](platform::Task<bool> t, std::optional<bool>& o) -> platform::Task<void> {
            o = co_await std::move(t);
        }(std::move(task), out)
                                                                  .detach(loop);
        loop.advance(seconds);
        EXPECT_TRUE(out.has_value());
        return out.value_or(false);
    }
    double current(DisplayID d) {
        for (const auto& s : machine().screens().screens())
            if (s.displayNumber == d) return s.edrCurrent;
        return -1;
    }
    std::string flagKey(DisplayID d) { return "lumaren.BoostEnabled." + display(d)->displayUUID(); }
    bool flag(DisplayID d) { return defaults->boolForKey(flagKey(d)); }
    double now() { return loop.clock().monotonic(); }
    // The machine's records of one kind, with their time on the virtual clock.
    std::vector<std::pair<double, nlohmann::json>> records(const std::string& kind) {
        std::vector<std::pair<double, nlohmann::json>> out;
        for (const auto& e : machine().events().ofKind(kind))
            out.emplace_back(e["t"].get<double>() - platform::ManualClock::kDefaultWallStart, e);
        return out;
    }
    // The HDR switches the app itself made on the monitor: true for on.
    std::vector<bool> appHDRSwitches() {
        std::vector<bool> out;
        for (const auto& [t, e] : records("hdr.set"))
            if (e["source"] == "app") out.push_back(e["on"].get<bool>());
        return out;
    }
    std::vector<std::string> actionNames() {
        std::vector<std::string> out;
        for (const auto& a : usage.actions()) out.push_back(a.name);
        return out;
    }
};

TEST(BoostRules, MaximumOverlayFactorAndGammaLevel) {
    using S = BrightnessBoostService;
    EXPECT_FALSE(S::boostMaximum(1.05));
    for (const auto& [p, m] : {std::pair{1.0501, 105.0}, {1.5, 150.0}, {2.5, 200.0}})
        EXPECT_EQ(S::boostMaximum(p), m) << p;
    struct Case {
        double b, m, p, c, factor;
    };
    for (const auto& c : {Case{150, 200, 4, 4, 2.0}, Case{150, 200, 4, 1.0, 1.12},
                          Case{100, 200, 4, 4, 1.0}, Case{150, 200, 1.05, 4, 1.0}})
        EXPECT_NEAR(S::overlayFactor(c.b, c.m, c.p, c.c), c.factor, 1e-9) << c.b << " " << c.c;
    EXPECT_NEAR(S::gammaBoostLevel(200, 200), 187.786, 1e-3);
    EXPECT_EQ(S::gammaBoostLevel(100, 200), 100.0);
    EXPECT_EQ(S::gammaBoostLevel(40, 200), 100.0);
}

TEST_F(Boost, OverlayFactorsAreShownAsTheManagerPromises) {
    EXPECT_TRUE(overlays->setFactor(1.0, 1));
    EXPECT_TRUE(overlays->setFactor(1.001, 1));
    EXPECT_FALSE(overlays->hasOverlay(1));
    const auto resting = platform::Motion::running();
    EXPECT_TRUE(overlays->setFactor(1.002, 1));
    EXPECT_EQ(overlays->factor(1), 1.0);
    EXPECT_EQ(platform::Motion::running(), resting + 1) << "no rest before the overlay shows";
    EXPECT_TRUE(overlays->setFactor(0.5, 1));
    EXPECT_EQ(overlays->factor(1), 1.0);
    EXPECT_TRUE(overlays->setFactor(1.2, 1));
    EXPECT_EQ(overlays->factor(1), 1.2);
    overlays->setFactor(1.5, 1);
    loop.advance(0.05);
    const auto renders = overlays->renderCount();
    overlays->setFactor(1.504, 1);
    EXPECT_EQ(overlays->renderCount(), renders);
    EXPECT_EQ(overlays->factor(1), 1.5);
    loop.advance(0.2);  // the next tick renders, still 1.500
    EXPECT_EQ(platform::Motion::running(), resting);
    const auto ticked = overlays->renderCount();
    EXPECT_GT(ticked, renders);
    EXPECT_EQ(records("edr.surface").back().second["factor"], 1.5);
    overlays->setFactor(1.506, 1);
    EXPECT_EQ(overlays->renderCount(), ticked + 1);
    // No screen, no overlay.
    EXPECT_FALSE(overlays->setFactor(1.5, 99));
}

TEST_F(Boost, PresentsStallingHoldRendersBack) {
    ASSERT_TRUE(machine().setFault("edr.presentStall"));
    overlays->setFactor(1.2, 1);
    overlays->setFactor(1.3, 1);
    const auto renders = overlays->renderCount();
    overlays->setFactor(1.4, 1);  // two pending: held back
    EXPECT_EQ(overlays->renderCount(), renders);
    loop.advance(1.1);  // silence for 1 s resets the counter on the next tick
    EXPECT_GT(overlays->renderCount(), renders);
}

TEST_F(Boost, Eligibility) {
    auto builtin = display(1), uhd = display(2), fhd = display(3);
    EXPECT_TRUE(boost->isEligible(*builtin));
    EXPECT_TRUE(boost->isEligible(*uhd));  // HDR modes
    EXPECT_FALSE(boost->isEligible(*fhd));
    uhd->vendorNumber = 0xEEEE;
    EXPECT_FALSE(boost->isEligible(*uhd));
    builtin->isOnline.set(false);
    EXPECT_FALSE(boost->isEligible(*builtin));
}

TEST_F(Boost, TheBuiltinPanelGrowsAndItsOverlayFollowsTheHeadroom) {
    auto builtin = display(1);
    builtin->brightness.set(100);
    std::vector<double> maxima;
    auto watch = builtin->maxBrightness.subscribe([&](const double& v) {
        if (v != 100) maxima.push_back(v);
    });
    EXPECT_TRUE(run(boost->setEnabled(true, builtin), 0.25));
    EXPECT_EQ(maxima.size(), 25u);
    EXPECT_EQ(builtin->maxBrightness.get(), 200);
    EXPECT_TRUE(flag(1));

    service->setBrightness(150, builtin, false);
    EXPECT_NEAR(*overlays->factor(1), 1.12, 1e-9);
    loop.advance(1.5);  // 16 ms polls follow the ramp to the potential
    EXPECT_NEAR(*overlays->factor(1), std::sqrt(3.2), 0.006);
    EXPECT_NEAR(current(1), 3.2, 1e-9);
    EXPECT_TRUE(boost->headroomPollRunning());
}

TEST_F(Boost, SwitchingOffCollapsesAndTheOverlayGoesTwoSecondsLater) {
    auto builtin = display(1);
    builtin->brightness.set(100);
    run(boost->setEnabled(true, builtin), 0.3);
    service->setBrightness(150, builtin, false);
    loop.advance(0.5);
    service->setBrightness(80, builtin, false);
    std::vector<double> maxima;
    auto watch = builtin->maxBrightness.subscribe([&](const double& v) {
        if (v != 200) maxima.push_back(v);
    });
    EXPECT_TRUE(run(boost->setEnabled(false, builtin), 0.4));
    EXPECT_EQ(maxima.size(), 43u);
    EXPECT_EQ(builtin->maxBrightness.get(), 100);
    EXPECT_EQ(builtin->brightness.get(), 80);
    EXPECT_TRUE(overlays->hasOverlay(1));
    loop.advance(2.0);
    EXPECT_FALSE(overlays->hasOverlay(1));
    loop.advance(1.0);  // nothing boosted or flagged: the poll ends
    EXPECT_FALSE(boost->headroomPollRunning());

    // Switched on again within the 2 s: the overlay stays.
    run(boost->setEnabled(true, builtin), 0.3);
    service->setBrightness(150, builtin, false);
    run(boost->setEnabled(false, builtin), 0.5);
    run(boost->setEnabled(true, builtin), 2.5);
    EXPECT_TRUE(overlays->hasOverlay(1));
}

TEST_F(Boost, TheMonitorIsPutIntoHDRFirstAndBackWhenItNeverGetsHeadroom) {
    auto uhd = display(2);
    EXPECT_TRUE(run(boost->setEnabled(true, uhd), 2.3));
    EXPECT_TRUE(boost->isHDREnabled(*uhd));
    EXPECT_EQ(uhd->maxBrightness.get(), 200);  // potential 2.5 in HDR
    EXPECT_TRUE(defaults->boolForKey("lumaren.BoostSwitchedHDR." + uhd->displayUUID()));

    // Off again: the collapse, then HDR back, as the service had switched it on.
    EXPECT_TRUE(run(boost->setEnabled(false, uhd), 0.8));
    EXPECT_FALSE(boost->isHDREnabled(*uhd));
    EXPECT_FALSE(flag(2));
}

TEST_F(Boost, HDRThatComesTooLateIsSwitchedBackAndNothingIsStored) {
    ASSERT_TRUE(machine().setFault("panel.hdr@ext4k=delay:3"));
    auto uhd = display(2);
    EXPECT_FALSE(run(boost->setEnabled(true, uhd), 2.1));
    EXPECT_FALSE(boost->isHDREnabled(*uhd));
    EXPECT_FALSE(defaults->objectExists("lumaren.BoostEnabled." + uhd->displayUUID()));
}

TEST_F(Boost, AMonitorWithoutAUUIDIsNeverSwitched) {
    ASSERT_TRUE(machine().setFault("ws.uuid@ext4k=absent"));
    auto uhd = display(2);
    EXPECT_FALSE(run(boost->setEnabled(true, uhd), 2.1));
    EXPECT_FALSE(boost->isHDREnabled(*uhd));
}

TEST_F(Boost, AnExpectedUUIDMatchesWhateverItsCase) {
    auto uhd = display(2);
    std::string lower = uhd->displayUUID();
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(boost->hdrState(*uhd, lower), false);
    EXPECT_TRUE(run(boost->setHDREnabled(true, uhd, lower), 0.1));
    EXPECT_TRUE(boost->isHDREnabled(*uhd));
}

TEST_F(Boost, ASecondHDRRequestDuringTheFirstsWaitWins) {
    auto uhd = display(2);
    run(boost->setHDREnabled(true, uhd, std::nullopt), 0.1);
    std::optional<bool> first, second;
    [](BrightnessBoostService& b, std::shared_ptr<DisplayInfo> d,
       std::optional<bool>& o) -> platform::Task<void> {
        o = co_await b.setHDREnabled(false, d, std::nullopt);
    }(*boost, uhd, first)
                                      .detach(loop);
    loop.advance(0.1);
    [](BrightnessBoostService& b, std::shared_ptr<DisplayInfo> d,
       std::optional<bool>& o) -> platform::Task<void> {
        o = co_await b.setHDREnabled(true, d, std::nullopt);
    }(*boost, uhd, second)
                                      .detach(loop);
    loop.advance(0.5);
    EXPECT_EQ(first, false);
    EXPECT_EQ(second, true);
    EXPECT_TRUE(boost->isHDREnabled(*uhd));
}

TEST_F(Boost, HeadroomLostForOneAndAHalfSecondsSwitchesTheMonitorOff) {
    auto uhd = display(2);
    ASSERT_TRUE(run(boost->setEnabled(true, uhd), 2.1));
    loop.advance(1.5);  // the monitor went to HDR for good
    machine().run({"hdr", "ext4k", "off"});
    loop.advance(1.2 + 1.4);
    EXPECT_TRUE(flag(2));
    loop.advance(1.0);
    EXPECT_FALSE(flag(2));
}

// A boosted monitor on software gamma brought back to 40 shows 40, not the full light a stray
// gamma boost of 100 would leave.
TEST_F(Boost, BelowOneHundredTheRoutesOwnGammaStands) {
    auto uhd = display(2);
    ASSERT_TRUE(run(boost->setEnabled(true, uhd), 2.1));
    loop.advance(0.5);
    service->setBrightness(150, uhd, false);
    loop.advance(0.5);
    EXPECT_NEAR(gammaTop(2), std::pow(BrightnessBoostService::kGammaBoostBase, 0.5), 1e-3);
    service->setBrightness(40, uhd, false);
    loop.advance(0.5);
    EXPECT_NEAR(gammaTop(2), 0.4, 1e-3);
}

// The potential headroom decides, and for the built-in panel a device that can draw the
// overlay's light; in the demonstration mode only being built in does.
TEST_F(Boost, EligibilityFollowsThePotentialHeadroomTheDeviceAndTheDemonstrationMode) {
    struct Case {
        double builtinPotential;
        bool demo;
        DisplayID display;
        bool eligible;
        bool device = true;
    };
    for (const auto& c :
         {Case{1.05, false, 1, false}, Case{1.0501, false, 1, true}, Case{1.0, false, 1, false},
          Case{3.2, false, 1, false, false}, Case{3.2, true, 1, true}, Case{3.2, true, 2, false},
          Case{1.0, true, 1, true}}) {
        auto w = sim::defaultWorld();
        w.findKey("int")->screen.edrPotential = c.builtinPotential;
        sim::Machine other(loop.clock(), w);
        if (!c.device) {
            ASSERT_TRUE(other.setFault("edr.device=absent"));
        }
        EDROverlayManager otherOverlays({loop, other.edrSurface(), other.screens()});
        auto service =
            std::make_shared<BrightnessBoostService>(BrightnessBoostService::Dependencies{
                .loop = loop,
                .screens = other.screens(),
                .windowServer = other.windowServer(),
                .panel = &other.panelPrefs(),
                .defaults = *defaults,
                .displays = accessor,
                .overlays = &otherOverlays,
                .demoMode = c.demo,
            });
        EXPECT_EQ(service->isEligible(*display(c.display)), c.eligible)
            << "p " << c.builtinPotential << (c.demo ? " demo " : " ") << c.display
            << (c.device ? "" : " no device");
    }
}

// 16 ms polls follow the climbing headroom for 3 s after the overlay first brightens, 500 ms
// polls after that. The climb is stretched to 10 s so that every poll finds a new headroom.
TEST_F(Boost, TheOverlayFollowsTheHeadroomEvery16msForThreeSecondsThenEvery500ms) {
    ASSERT_TRUE(machine().setFault("screens.edrRamp@int=delay:10"));
    auto builtin = display(1);
    builtin->brightness.set(100);
    ASSERT_TRUE(run(boost->setEnabled(true, builtin), 0.25));
    const double start = now();
    service->setBrightness(150, builtin, false);
    loop.advance(6.0);
    // The times the overlay showed a new factor.
    std::vector<double> changes;
    double last = 0;
    for (const auto& [t, e] : records("edr.surface"))
        if (e["op"] == "present" && e["factor"].get<double>() != last) {
            changes.push_back(t - start);
            last = e["factor"].get<double>();
        }
    ASSERT_GT(changes.size(), 10u);
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const double gap = changes[i] - changes[i - 1];
        if (changes[i] > 0.5 && changes[i] < 2.9) {
            EXPECT_LT(gap, 0.1) << changes[i];
        }
        if (changes[i - 1] > 3.6) {
            EXPECT_NEAR(gap, 0.5, 1e-6) << changes[i];
        }
    }
    EXPECT_GT(changes.back(), 5.0);
    EXPECT_NEAR(*overlays->factor(1), std::sqrt(current(1)), 0.05);
}

// At 100 of 100 there is nothing to collapse: the overlay left from before goes 2 s later, and
// once nothing is boosted or flagged the poll ends until a boosted display needs it again.
TEST_F(Boost, SwitchingOffAtOneHundredOfOneHundredRunsNoSteps) {
    auto builtin = display(1);
    builtin->brightness.set(100);
    overlays->setFactor(1.2, 1);
    defaults->setBool(flagKey(1), true);
    int changes = 0;
    auto watch = builtin->maxBrightness.subscribe([&](const double&) { ++changes; });
    const int before = changes;
    EXPECT_TRUE(run(boost->setEnabled(false, builtin), 0.01));
    EXPECT_FALSE(boost->isCollapsing(1));
    loop.advance(1.9);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(builtin->brightness.get(), 100);
    EXPECT_TRUE(overlays->hasOverlay(1));
    loop.advance(0.2);
    EXPECT_FALSE(overlays->hasOverlay(1));
    EXPECT_FALSE(flag(1));

    builtin->maxBrightness.set(200);
    boost->syncOverlay(*builtin);
    EXPECT_TRUE(boost->headroomPollRunning());
    builtin->maxBrightness.set(100);
    loop.advance(1.1);
    EXPECT_FALSE(boost->headroomPollRunning());
}

// The monitor refuses HDR, or takes longer than the 2 s wait: no Extra Brightness, nothing
// stored, and the monitor stays (or goes back) in SDR.
TEST_F(Boost, AMonitorThatDoesNotReachHDRInTimeStaysOff) {
    for (const char* fault : {"panel.hdr@ext4k=refuse", "panel.hdr@ext4k=delay:3"}) {
        SCOPED_TRACE(fault);
        ASSERT_TRUE(machine().setFault(fault));
        auto uhd = display(2);
        EXPECT_FALSE(run(boost->setEnabled(true, uhd), 2.1));
        EXPECT_FALSE(boost->isHDREnabled(*uhd));
        EXPECT_FALSE(defaults->objectExists(flagKey(2)));
        EXPECT_FALSE(defaults->objectExists("lumaren.BoostSwitchedHDR." + uhd->displayUUID()));
        EXPECT_EQ(uhd->maxBrightness.get(), 100);
        machine().clearFault("all");
        loop.advance(5);
        EXPECT_FALSE(boost->isHDREnabled(*uhd));
    }
    EXPECT_EQ(actionNames(), (std::vector<std::string>{"xdr", "xdr"}));
    for (const auto& a : usage.actions()) EXPECT_FALSE(a.success);
}

// HDR switched off while Extra Brightness is on: Extra Brightness goes first, without taking HDR
// back itself; HDR follows once the collapse is over and 200 ms more have passed.
TEST_F(Boost, SwitchingHDROffWhileBoostedCollapsesFirst) {
    auto uhd = display(2);
    ASSERT_TRUE(run(boost->setEnabled(true, uhd), 2.1));
    service->setBrightness(150, uhd, false);
    loop.advance(0.5);
    const auto actionsBefore = usage.actions().size();
    const double start = now();
    const double since = loop.uptime();
    EXPECT_TRUE(run(boost->setHDREnabled(false, uhd, std::nullopt), 1.0));

    const auto actions = usage.actions();
    using Action = lumaren::testing::RecordingUsageEvents::Action;
    ASSERT_EQ(actions.size(), actionsBefore + 2);
    EXPECT_EQ(actions[actionsBefore], (Action{"xdr", true, since}));
    EXPECT_EQ(actions[actionsBefore + 1], (Action{"hdr", true, since}));
    EXPECT_EQ(appHDRSwitches(), (std::vector<bool>{true, false}));
    double off = -1;
    for (const auto& [t, e] : records("hdr.set"))
        if (e["source"] == "app" && e["on"] == false) off = t - start;
    // The collapse takes 0.35 s, seen in 50 ms looks, then 200 ms.
    EXPECT_GE(off, 0.35 + 0.2 - 1e-6);
    EXPECT_LE(off, 0.40 + 0.2 + 1e-6);
    EXPECT_FALSE(flag(2));
    EXPECT_EQ(uhd->maxBrightness.get(), 100);
    EXPECT_EQ(uhd->brightness.get(), 100);
    EXPECT_FALSE(defaults->objectExists("lumaren.BoostSwitchedHDR." + uhd->displayUUID()));
}

// A burst of screen changes puts the stored state back once, 1 s after the last of them.
TEST_F(Boost, ABurstOfScreenChangesReappliesOnceASecondAfterTheLast) {
    auto builtin = display(1);
    display(2);
    loop.advance(2);
    defaults->setBool(flagKey(1), true);
    brightnessLink.routings.clear();
    const auto paramsBefore = records("screens.params").size();
    for (const char* step : {"unplug", "plug", "unplug"}) {
        ASSERT_EQ(machine().run({step, "ext1080"}).status, 0) << step;
        loop.advance(0.4);
    }
    const auto params = records("screens.params");
    ASSERT_GE(params.size(), paramsBefore + 3);
    const double lastChange = params.back().first;
    loop.advance(lastChange + 0.99 - now());
    EXPECT_TRUE(brightnessLink.routings.empty());
    EXPECT_EQ(builtin->maxBrightness.get(), 100);
    loop.advance(0.02);
    ASSERT_EQ(brightnessLink.routings.size(), 1u);
    EXPECT_NEAR(brightnessLink.routings[0], lastChange + 1.0, 1e-6);
    EXPECT_EQ(builtin->maxBrightness.get(), 200);
    loop.advance(3);
    EXPECT_EQ(brightnessLink.routings.size(), 1u);
}

// An external display that stays flagged without headroom for 1.5 s goes off; HDR goes back
// only when Extra Brightness had switched it on and it is still on.
struct HeadroomLoss {
    const char* name;
    bool hdrByUser;  // the monitor was in HDR before Extra Brightness went on
    bool stillOn;    // HDR is switched on again, but the monitor does not show it yet
    bool hdrAfterwards;
    std::vector<bool> appSwitches;
    long hdrActions;
};

void PrintTo(const HeadroomLoss& c, std::ostream* out) {
    *out << c.name;
}

struct BoostHeadroomLoss : Boost, ::testing::WithParamInterface<HeadroomLoss> {};

TEST_P(BoostHeadroomLoss, SwitchesOffAndRevertsOnlyItsOwnHDR) {
    const auto c = GetParam();
    auto uhd = display(2);
    if (c.hdrByUser) {
        ASSERT_EQ(machine().run({"hdr", "ext4k", "on"}).status, 0);
        loop.advance(1.3);
    }
    ASSERT_TRUE(run(boost->setEnabled(true, uhd), 2.1));
    loop.advance(1.5);
    // The system's settings take the monitor out of HDR: its headroom goes 1.2 s later.
    ASSERT_EQ(machine().run({"hdr", "ext4k", "off"}).status, 0);
    loop.advance(1.3);
    if (c.stillOn) {
        // The HDR switch puts it back on, and the monitor takes its time to show it.
        ASSERT_TRUE(machine().setFault("panel.hdr@ext4k=delay:30"));
        EXPECT_TRUE(run(boost->setHDREnabled(true, uhd, std::nullopt), 0.01));
    }
    loop.advance(1.3);
    EXPECT_TRUE(flag(2));
    loop.advance(2.0);
    EXPECT_FALSE(flag(2));
    EXPECT_EQ(uhd->maxBrightness.get(), 100);
    EXPECT_EQ(boost->isHDREnabled(*uhd), c.hdrAfterwards);
    EXPECT_EQ(appHDRSwitches(), c.appSwitches);
    const auto names = actionNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "hdr"), c.hdrActions);
    EXPECT_EQ(names.back(), "xdr");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoostHeadroomLoss,
    ::testing::Values(HeadroomLoss{"ItsOwnHDRStillOn", false, true, false, {true, true, false}, 2},
                      HeadroomLoss{"ItsOwnHDRSwitchedOff", false, false, false, {true}, 0},
                      HeadroomLoss{"TheUsersHDR", true, true, true, {true}, 1}),
    [](const ::testing::TestParamInfo<HeadroomLoss>& info) {
        return std::string(info.param.name);
    });

// The poll's walk waits while a monitor's HDR goes back; a display that left the list meanwhile
// is passed over, not switched off on stale information.
TEST_F(Boost, TheHeadroomPollSkipsADisplayThatLeftDuringItsWalk) {
    auto uhd = display(2);
    auto fhd = display(3);
    ASSERT_TRUE(run(boost->setEnabled(true, uhd), 2.1));
    loop.advance(1.5);
    ASSERT_EQ(machine().run({"hdr", "ext4k", "off"}).status, 0);
    auto potential = [&] {
        for (const auto& sc : machine().screens().screens())
            if (sc.displayNumber == 2) return sc.edrPotential;
        return 0.0;
    };
    for (int i = 0; i < 200 && potential() > 1.05; ++i) loop.advance(0.01);
    ASSERT_LE(potential(), 1.05);
    // The 4K lost its headroom just now; the 1080 is flagged without headroom from now on too,
    // and HDR is switched back on while the 4K takes its time to show it.
    defaults->setBool(flagKey(3), true);
    ASSERT_TRUE(machine().setFault("panel.hdr@ext4k=delay:30"));
    boost->setHDREnabled(true, uhd, std::nullopt).detach(loop);
    // One pass finds both without headroom; 1.5 s on, the 4K goes off first, and its HDR goes
    // back while the walk waits.
    for (int i = 0; i < 300 && flag(2); ++i) loop.advance(0.01);
    ASSERT_FALSE(flag(2));
    ASSERT_TRUE(boost->isCollapsing(2));
    accessor.displays.erase(std::find(accessor.displays.begin(), accessor.displays.end(), fhd));
    loop.advance(1.0);
    EXPECT_EQ(appHDRSwitches(), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(defaults->boolForKey("lumaren.BoostEnabled." + fhd->displayUUID()));
}

}  // namespace
}  // namespace lumaren::brightnesstest
