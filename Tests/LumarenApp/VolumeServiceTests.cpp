#include <gtest/gtest.h>

#include "LumarenApp/KeysTestSupport.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren::keystest {
namespace {

struct VolumeTest : KeysFixture {
    void SetUp() override {
        if (!keys) makeKeys();
    }
    std::shared_ptr<DisplayInfo> monitor() { return display(2); }
    // The 4K's speakers report this maximum (and current value).
    void speakers(std::uint16_t current, std::uint16_t max) {
        auto& f = world.findKey("ext4k")->i2c->monitor->vcp[0x62];
        f.current = current;
        f.max = max;
    }
};

TEST_F(VolumeTest, ValuesAreClampedAndScaledToTheMonitorsMaximum) {
    volume->setVolume(120, monitor());
    EXPECT_EQ(monitor()->volume.get(), 100);
    loop.advance(1);
    volume->setVolume(-5, monitor());
    EXPECT_EQ(monitor()->volume.get(), 0);
    loop.advance(1);
    volume->setVolume(33.3, monitor());
    loop.advance(1);
    EXPECT_EQ(volumeWrites(2), (std::vector<int>{100, 0, 33}));
}

// A reply with a maximum of 0 never reaches the service: the channel refuses it for every code
// but the input source.
TEST(VolumeEffectiveMax, OnlyTheLowByteCounts) {
    EXPECT_EQ(VolumeService::effectiveMax(0), 100);
    EXPECT_EQ(VolumeService::effectiveMax(0x0164), 100);
    EXPECT_EQ(VolumeService::effectiveMax(50), 50);
    EXPECT_EQ(VolumeService::effectiveMax(0x0100), 100);
}

struct ProbeCase {
    const char* what;
    std::uint16_t current;
    std::uint16_t max;
    double volume;
    std::uint16_t ddcMax;
};

struct VolumeProbeTest : VolumeTest, ::testing::WithParamInterface<ProbeCase> {
    void SetUp() override {
        speakers(GetParam().current, GetParam().max);
        VolumeTest::SetUp();
    }
};

TEST_P(VolumeProbeTest, AProbeShowsTheSliderWithTheMonitorsVolume) {
    volume->refreshVolume(monitor());
    loop.advance(1);
    EXPECT_TRUE(monitor()->volumeSupported.get());
    EXPECT_EQ(monitor()->volume.get(), GetParam().volume);
    EXPECT_EQ(volume->ddcMax(2), GetParam().ddcMax);
}

INSTANTIATE_TEST_SUITE_P(
    Maxima, VolumeProbeTest,
    ::testing::Values(ProbeCase{"max 0x0164", 30, 0x0164, 30, 100},
                      ProbeCase{"max 50", 20, 50, 40, 50},
                      // A monitor that reports more than its maximum shows 100, not 150.
                      ProbeCase{"current above max", 150, 100, 100, 100}));

struct HalfScaleSpeakers : VolumeTest {
    void SetUp() override {
        speakers(10, 50);
        VolumeTest::SetUp();
    }
};

TEST_F(HalfScaleSpeakers, AThirdIsWrittenAsSeventeen) {
    volume->refreshVolume(monitor());
    loop.advance(1);
    volume->setVolume(33.3, monitor());
    loop.advance(1);
    EXPECT_EQ(volumeWrites(2), (std::vector<int>{17}));
}

TEST_F(VolumeTest, MuteRemembersTheVolumeBefore) {
    volume->setVolume(40, monitor());
    volume->toggleMute(monitor());
    EXPECT_EQ(monitor()->volume.get(), 0);
    volume->toggleMute(monitor());
    EXPECT_EQ(monitor()->volume.get(), 40);
    // Never muted before, at 0: unmute gives 25.
    auto other = display(3);
    volume->toggleMute(other);
    EXPECT_EQ(other->volume.get(), 25);
}

TEST_F(VolumeTest, ValuesSetDuringAWriteCollapseIntoOneLaterWrite) {
    volume->setVolume(10, monitor());
    for (int i = 1; i <= 10; ++i) volume->setVolume(10 + i, monitor());
    loop.advance(2);
    EXPECT_EQ(volumeWrites(2), (std::vector<int>{10, 20}));
    const auto times = volumeWriteTimes(2);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(times[1] - times[0], VolumeService::kWritePause);
}

// The writes keep the app from rest until the pause after the last one has passed, so that a
// tool's wait after a volume change answers with the monitor at the newest value.
TEST_F(VolumeTest, WritesKeepTheAppFromRestUntilThePauseAfterTheLast) {
    loop.advance(1);
    const auto before = platform::Motion::running();
    volume->setVolume(10, monitor());
    volume->setVolume(20, monitor());
    EXPECT_EQ(platform::Motion::running(), before + 1);
    for (double waited = 0; volumeWrites(2).size() < 2 && waited < 5; waited += 0.01)
        loop.advance(0.01);
    ASSERT_EQ(volumeWrites(2), (std::vector<int>{10, 20}));
    EXPECT_EQ(platform::Motion::running(), before + 1);
    loop.advance(1);
    EXPECT_EQ(platform::Motion::running(), before);
}

TEST_F(VolumeTest, AForcedSilentMonitorIsWrittenAndSwitchedOffStaysUnprobed) {
    auto fhd = display(3);
    volume->refreshVolume(fhd);
    loop.advance(1);
    EXPECT_FALSE(fhd->volumeSupported.get());

    volume->setEnabled(true, fhd);
    EXPECT_TRUE(fhd->volumeSupported.get());
    volume->setVolume(40, fhd);
    loop.advance(1);
    // The monitor does not take it, so the channel tries more than once.
    const auto oneWrite = volumeExchanges(3, true);
    EXPECT_GE(oneWrite, 1u);

    // Off while a value waits behind a write in flight: it is dropped.
    volume->setVolume(50, fhd);
    volume->setVolume(60, fhd);
    volume->setEnabled(false, fhd);
    EXPECT_FALSE(fhd->volumeSupported.get());
    loop.advance(1);
    EXPECT_EQ(volumeExchanges(3, true), 2 * oneWrite) << "50 written, 60 dropped";
    EXPECT_EQ(usage.settings().back().key, "volume_control");

    // After a restart it is not probed.
    const auto reads = volumeExchanges(3, false);
    makeVolume();
    volume->refreshVolume(fhd);
    loop.advance(1);
    EXPECT_EQ(volumeExchanges(3, false), reads);
    EXPECT_FALSE(fhd->volumeSupported.get());
}

TEST_F(VolumeTest, AProbeAnsweringAfterTheSwitchWentOffLeavesTheSliderHidden) {
    machine().setFault("ddc.latency=delay:0.5");
    monitor()->volume.set(12);
    volume->refreshVolume(monitor());
    volume->setEnabled(false, monitor());
    loop.advance(3);
    EXPECT_FALSE(monitor()->volumeSupported.get());
    EXPECT_EQ(monitor()->volume.get(), 12);
    EXPECT_EQ(volume->ddcMax(2), 100);
}

TEST_F(VolumeTest, ARememberedMonitorShowsItsSliderBeforeItsProbeAnswers) {
    volume->refreshVolume(monitor());
    loop.advance(1);
    makeVolume();
    auto again = display(2);
    again->volumeSupported.set(false);
    volume->refreshVolume(again);
    EXPECT_TRUE(again->volumeSupported.get());
}

}  // namespace
}  // namespace lumaren::keystest
