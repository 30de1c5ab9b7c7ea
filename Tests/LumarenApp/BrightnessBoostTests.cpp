// Extra Brightness, its overlay and HDR switching, on the simulated machine and virtual time.

#include <cmath>

#include "BrightnessBoostService.hpp"
#include "BrightnessTestSupport.hpp"
#include "EDROverlayManager.hpp"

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
        void cancelAnimation(DisplayID d) override { service->cancelAnimation(d); }
        void applyLatestSoftwareBrightness(double p, DisplayID d) override {
            service->applyLatestSoftwareBrightness(p, d);
        }
        void setHDRSoftwareDimming(bool on, DisplayID d) override {
            service->setHDRSoftwareDimming(on, d);
        }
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
    bool flag(DisplayID d) {
        return defaults->boolForKey("lumaren.BoostEnabled." + display(d)->displayUUID());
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
    EXPECT_TRUE(overlays->setFactor(1.002, 1));
    EXPECT_EQ(overlays->factor(1), 1.0);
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
    overlays->setFactor(1.506, 1);
    EXPECT_EQ(overlays->renderCount(), renders + 1);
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

}  // namespace
}  // namespace lumaren::brightnesstest
