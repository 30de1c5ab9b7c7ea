// The DDC/CI route against the simulated 4K monitor, on virtual time: coalescing, spacing,
// scaling, the gamma blend, the fallback to software and stale completions.
#include "LumarenApp/BrightnessTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

struct Pump : BrightnessFixture {
    std::shared_ptr<DisplayInfo> monitor;

    void SetUp() override {
        make();
        monitor = display(2);
    }
    void set(double value) { service->setBrightness(value, monitor, false); }
    void refresh() {
        service->refreshBrightness(monitor, false).detach(loop);
        loop.advance(1);
    }
    std::size_t monitorExchanges() {
        std::size_t n = 0;
        for (const auto& e : machine().events().ofKind("i2c"))
            if (e["display"] == 2 && e["bus"] == 1) ++n;
        return n;
    }
};

// A monitor whose brightness runs from 0 to 50.
struct HalfRangeMonitor : Pump {
    void SetUp() override {
        world.findKey("ext4k")->i2c->monitor->vcp[0x10] = {25, 50};
        Pump::SetUp();
    }
};

}  // namespace

TEST_F(Pump, TenTargetsDuringOneWriteGiveOneFurtherWriteOfTheLast) {
    ASSERT_TRUE(machine().setFault("ddc.latency@ext4k=100"));  // a write takes about 0.11 s
    set(40);
    for (int i = 1; i <= 10; ++i) {
        loop.advance(0.01);
        set(40 + i);
    }
    loop.advance(1);
    EXPECT_EQ(writtenValues(2), (std::vector<int>{40, 50}));
    EXPECT_EQ(monitorBrightness("ext4k"), 50);
    EXPECT_EQ(monitor->brightness.get(), 50);
}

TEST_F(Pump, WriteStartsStayApartAndTheLastTargetLands) {
    // A slider drag: a new value every frame for half a second.
    for (int i = 0; i < 30; ++i) {
        set(30 + i);
        loop.advance(1.0 / 60);
    }
    loop.advance(1);
    const auto w = writes(2);
    ASSERT_GE(w.size(), 2u);
    EXPECT_LE(w.size(), 11u);
    // The first write is acknowledged after about 11 ms while newer targets wait; the next one
    // starts when 0.05 s have passed since the first went out to the monitor, not sooner (it
    // reaches the monitor a moment later, after the empty bus it tries first).
    EXPECT_GE(w[1].time - w[0].time, 0.05 - 1e-9);
    EXPECT_LT(w[1].time - w[0].time, 0.051);
    for (std::size_t i = 1; i < w.size(); ++i) EXPECT_GE(w[i].time - w[i - 1].time, 0.05 - 1e-6);
    EXPECT_EQ(w.back().value, 59);
    EXPECT_EQ(monitorBrightness("ext4k"), 59);
}

// The spacing counts from when a write went out on the bus, not from when it was queued: a
// write held back behind a read of the monitor, or sent again once the monitor did not answer,
// keeps the next one 0.05 s behind it on the wire. (Before, the next write went out about 11 ms
// after such a one, as the 0.05 s had run from the moment the first was queued.)
TEST_F(Pump, TheSpacingCountsFromWhenAWriteWentOutOnTheBus) {
    struct Case {
        const char* name;
        bool readAhead;     // a read of the monitor is queued before the first level
        const char* fault;  // for the first exchange of the first level
    };
    const Case cases[] = {
        {"held back behind a read", true, nullptr},
        {"sent again after no answer", false, "ddc.mute@ext4k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto all = machine().events().since();
        const auto since = all.empty() ? 0 : all.back()["seq"].get<std::uint64_t>();
        if (c.readAhead) ddc->readAsync(2, 0x12, [](std::optional<VCPReading>) {});
        if (c.fault) {
            ASSERT_TRUE(machine().setFault(c.fault, "count:1"));
        }
        set(40);
        set(60);  // waits while the first is queued or out
        loop.advance(1);
        // The brightness Sets the monitor's bus carried, whether it answered or not.
        std::vector<double> starts;
        for (const auto& e : machine().events().since(since))
            if (e["kind"] == "i2c" && e["display"] == 2 && e["bus"] == 1 &&
                e["sent"].get<std::string>().starts_with("51 84 03 10"))
                starts.push_back(e["t"].get<double>());
        ASSERT_GE(starts.size(), 2u);
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_GE(starts[i] - starts[i - 1], BrightnessService::kMinDDCWriteInterval - 1e-9);
        // No later than the spacing asks, but for the empty bus the write tries first.
        EXPECT_LT(starts.back() - starts[starts.size() - 2],
                  BrightnessService::kMinDDCWriteInterval + 0.001);
        EXPECT_EQ(monitorBrightness("ext4k"), 60);
        EXPECT_EQ(monitor->brightness.get(), 60);
    }
}

TEST_F(HalfRangeMonitor, IsScaledOnceItsMaximumIsKnown) {
    set(33);  // maximum not read yet: taken as 100
    loop.advance(1);
    refresh();
    EXPECT_EQ(monitor->brightness.get(), 66);  // it reports 33 of 50
    set(100);
    loop.advance(1);
    set(33);  // 16.5, truncated
    loop.advance(1);
    set(32.9);  // 16.45
    loop.advance(1);
    EXPECT_EQ(writtenValues(2), (std::vector<int>{33, 50, 16, 16}));
}

// The percentage of the monitor's maximum, truncated; whole percents of a 100-step monitor stay
// whole however they were worked out.
TEST(DDCRawValue, IsThePercentageOfTheMaximumTruncated) {
    struct Case {
        double percent;
        std::uint16_t maximum;
        std::uint16_t raw;
    };
    const Case cases[] = {
        {100, 50, 50},      {33, 50, 16},        {32.9, 50, 16},  {0, 50, 0},
        {33, 100, 33},      {7.5, 100, 7},       {99.9, 100, 99}, {100, 100, 100},
        {50, 65535, 32767}, {100, 65535, 65535}, {-5, 100, 0},    {150, 100, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BrightnessService::ddcRawValue(c.percent, c.maximum), c.raw)
            << c.percent << " of " << c.maximum;
    // A percent that comes out of float arithmetic a hair below the whole number (0.29 × 100 is
    // 28.999999999999996) is still that whole number.
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(BrightnessService::ddcRawValue(i / 100.0 * 100, 100), i) << i;
    EXPECT_EQ(BrightnessService::ddcRawValue(std::nan(""), 100), 0);
}

TEST_F(Pump, BelowFifteenPercentTheGammaTablesDimToo) {
    // Unknown state: the gamma follows the target in full until the monitor acknowledges.
    set(40);
    loop.advance(0.005);
    EXPECT_NEAR(gammaTop(2), 0.4, 1e-6);
    loop.advance(0.1);
    EXPECT_EQ(service->isDDCAvailable(2), true);
    EXPECT_NEAR(gammaTop(2), 1.0, 1e-6);

    struct Case {
        double target;
        double factor;
    };
    for (const auto& c : {Case{7.5, 0.5}, Case{0, 0.05}, Case{40, 1.0}}) {
        set(c.target);
        loop.advance(0.2);
        EXPECT_NEAR(gammaTop(2), c.factor, 1e-6) << c.target;
        EXPECT_NEAR(*service->currentSoftwareBrightness(2), c.factor, 1e-9) << c.target;
    }
    EXPECT_EQ(writtenValues(2), (std::vector<int>{40, 7, 0, 40}));  // 7.5, truncated
}

TEST_F(Pump, ThreeFailedWritesMoveTheDisplayToSoftwareWithOneReport) {
    set(60);  // acknowledged: the monitor answered once
    loop.advance(0.2);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    for (double target : {55.0, 50.0, 45.0}) {
        set(target);
        loop.advance(0.5);
    }
    EXPECT_EQ(service->isDDCAvailable(2), false);
    EXPECT_EQ(ddcResults(),
              (std::vector<nlohmann::json>{{{"result", "success"}}, {{"result", "unsupported"}}}));
    EXPECT_NEAR(gammaTop(2), 0.45, 1e-6);
    EXPECT_EQ(service->brightnessControlRow(*monitor),
              (BrightnessControlRouteRow{true, BrightnessControlRoute::software, true, true}));
    EXPECT_EQ(countPosted(BrightnessService::kRouteChanged), 2u);

    // From now on the software dimmer takes every change; the monitor hears nothing.
    const auto exchanges = monitorExchanges();
    set(30);
    loop.advance(0.5);
    EXPECT_NEAR(gammaTop(2), 0.3, 1e-6);
    EXPECT_EQ(monitorExchanges(), exchanges);

    // Releasing a forced route writes over DDC/CI again; that write fails too, but a failure
    // beyond the third reports nothing more.
    service->setSoftwareBrightnessForced(true, monitor);
    service->setSoftwareBrightnessForced(false, monitor);
    loop.advance(0.5);
    EXPECT_GT(monitorExchanges(), exchanges);
    EXPECT_EQ(ddcResults().size(), 2u);
    EXPECT_EQ(service->isDDCAvailable(2), false);
    EXPECT_NEAR(gammaTop(2), 0.3, 1e-6);

    // Choosing the hardware route gives DDC/CI another chance.
    machine().clearFault("all");
    service->setBrightnessControl(BrightnessControlRoute::hardware, monitor);
    loop.advance(0.5);
    EXPECT_EQ(service->isDDCAvailable(2), true);
    EXPECT_EQ(monitorBrightness("ext4k"), 30);
}

// What shows only for a monitor that answers follows each change of the verdict, told later on
// the main loop: found by a read, kept through an acknowledged write, lost after three failed
// writes, given another chance and found again by its write, dropped with the channel.
TEST_F(Pump, EachChangeOfTheVerdictIsToldOnTheMainLoop) {
    std::vector<platform::DisplayID> told;
    auto watch = service->ddcAvailabilityChanged.connect(
        [&](platform::DisplayID display) { told.push_back(display); });
    refresh();
    EXPECT_EQ(service->isDDCAvailable(2), true);
    EXPECT_EQ(told.size(), 1u);
    set(60);
    loop.advance(0.2);
    EXPECT_EQ(told.size(), 1u);

    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    for (double target : {55.0, 50.0, 45.0}) {
        set(target);
        loop.advance(0.5);
    }
    EXPECT_EQ(service->isDDCAvailable(2), false);
    EXPECT_EQ(told.size(), 2u);

    machine().clearFault("all");
    service->setBrightnessControl(BrightnessControlRoute::hardware, monitor);
    loop.advance(0.5);
    EXPECT_EQ(service->isDDCAvailable(2), true);
    EXPECT_EQ(told.size(), 4u);

    service->invalidateDDCTopology({2});
    EXPECT_EQ(told.size(), 4u);  // not inside the change itself
    loop.advance(0.1);
    EXPECT_EQ(service->isDDCAvailable(2), std::nullopt);
    EXPECT_EQ(told, (std::vector<platform::DisplayID>(5, 2)));
    // Nothing known, nothing to drop: no word.
    service->invalidateDDCTopology({2});
    loop.advance(0.1);
    EXPECT_EQ(told.size(), 5u);
}

TEST_F(Pump, ASuccessBetweenFailuresStartsTheCountAgain) {
    // One write's three attempts fail, then the monitor answers.
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k", "count:3"));
    set(60);
    loop.advance(0.5);
    set(55);
    loop.advance(0.5);
    EXPECT_EQ(service->isDDCAvailable(2), true);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k", "count:6"));
    set(50);
    loop.advance(0.5);
    set(45);
    loop.advance(0.5);
    EXPECT_EQ(service->isDDCAvailable(2), true);  // two in a row, not three
    EXPECT_EQ(ddcResults().size(), 1u);
    set(40);
    loop.advance(0.5);
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
}

TEST_F(Pump, ACompletionAfterInvalidationChangesNothing) {
    ASSERT_TRUE(machine().setFault("ddc.latency@ext4k=100"));
    set(40);
    loop.advance(0.01);
    set(45);  // waits for the write in flight
    loop.advance(0.01);
    service->invalidateDDCTopology({2});
    loop.advance(1);
    // The old write landed on the monitor, but its acknowledgement counts for nothing and the
    // pump does not go on with the target recorded before the invalidation.
    EXPECT_EQ(writtenValues(2), (std::vector<int>{40}));
    EXPECT_EQ(service->isDDCAvailable(2), std::nullopt);
    EXPECT_TRUE(ddcResults().empty());
    EXPECT_EQ(countPosted(BrightnessService::kRouteChanged), 0u);

    // A new target after the invalidation starts a pump of its own.
    set(47);
    loop.advance(1);
    EXPECT_EQ(writtenValues(2), (std::vector<int>{40, 47}));
    EXPECT_EQ(service->isDDCAvailable(2), true);
}

TEST_F(Pump, RefreshTakesTheMonitorsValueUnlessItIsWithinThreePoints) {
    refresh();
    EXPECT_EQ(monitor->brightness.get(), 70);  // the first read after unknown always counts
    EXPECT_EQ(service->isDDCAvailable(2), true);

    // A read answered from the cache completes on this thread, inside readAsync.
    monitor->brightness.set(68);
    refresh();
    EXPECT_EQ(monitor->brightness.get(), 68);

    monitor->brightness.set(55);
    ASSERT_TRUE(machine().monitorSet("ext4k", 0x10, 57));
    loop.advance(6);  // the cached reading has aged out
    refresh();
    EXPECT_EQ(monitor->brightness.get(), 55);
    ASSERT_TRUE(machine().monitorSet("ext4k", 0x10, 60));
    loop.advance(6);
    refresh();
    EXPECT_EQ(monitor->brightness.get(), 60);

    // A change made while the read is out wins over the reading.
    ASSERT_TRUE(machine().monitorSet("ext4k", 0x10, 20));
    loop.advance(6);
    service->refreshBrightness(monitor, false).detach(loop);
    loop.advance(0.01);
    set(80);
    loop.advance(1);
    EXPECT_EQ(monitor->brightness.get(), 80);
}

TEST_F(Pump, InHDRModeTheSoftwareDimmerTakesTheChangesAndTheMonitorGetsThemBackAfter) {
    set(60);
    loop.advance(0.5);
    service->setHDRSoftwareDimming(true, 2);
    set(30);
    loop.advance(0.5);
    EXPECT_EQ(writtenValues(2), std::vector<int>{60});
    EXPECT_NEAR(gammaTop(2), 0.3, 1e-6);

    // HDR off: the monitor gets the brightness at once, the HDR-time factor goes, and the
    // monitor takes the next change.
    service->setHDRSoftwareDimming(false, 2);
    loop.advance(0.5);
    EXPECT_EQ(writtenValues(2), (std::vector<int>{60, 30}));
    EXPECT_NEAR(gammaTop(2), 1.0, 1e-6);
    set(40);
    loop.advance(0.5);
    EXPECT_EQ(writtenValues(2), (std::vector<int>{60, 30, 40}));
    EXPECT_NEAR(gammaTop(2), 1.0, 1e-6);
    EXPECT_EQ(countPosted(BrightnessService::kRouteChanged), 3u);
}

TEST_F(Pump, AReadingInHDRModeLeavesTheDimmedBrightnessForTheMonitorToTakeAfter) {
    refresh();
    ASSERT_EQ(monitor->brightness.get(), 70);
    service->setHDRSoftwareDimming(true, 2);
    set(30);
    loop.advance(0.5);

    // The later re-read of an external display: the monitor still holds its own 70.
    loop.advance(6);
    refresh();
    EXPECT_EQ(monitor->brightness.get(), 30);

    service->setHDRSoftwareDimming(false, 2);
    loop.advance(0.5);
    EXPECT_EQ(writtenValues(2), std::vector<int>{30});
    EXPECT_EQ(monitor->brightness.get(), 30);
    EXPECT_NEAR(gammaTop(2), 1.0, 1e-6);
}
