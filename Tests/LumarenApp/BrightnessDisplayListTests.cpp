// The display list with the real brightness service and DDC/CI channel as its neighbours.
#include <algorithm>
#include <filesystem>

#include "LumarenApp/BrightnessTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

struct BrightnessWithDisplayList : DisplayListFixture {
    void SetUp() override { makeDisplayList(); }
    std::shared_ptr<DisplayInfo> shown(DisplayID id) {
        for (const auto& d : manager->displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
};

}  // namespace

TEST_F(BrightnessWithDisplayList, ReadsEveryDisplaysBrightnessOnItsRouteAndFollowsTheSystem) {
    loop.advance(1);
    EXPECT_NEAR(shown(1)->brightness.get(), 60, 1e-4);
    EXPECT_EQ(shown(2)->brightness.get(), 70);
    EXPECT_EQ(shown(3)->brightness.get(), 50);
    EXPECT_TRUE(shown(1)->hasNativeBrightness);
    EXPECT_FALSE(shown(2)->hasNativeBrightness);
    EXPECT_EQ(service->isDDCAvailable(2), true);

    ASSERT_TRUE(machine().systemBrightness("int", 0.25));
    settle();
    EXPECT_NEAR(shown(1)->brightness.get(), 25, 1e-4);

    // A monitor that leaves loses its brightness state; back, it is read again.
    service->setBrightness(40, shown(3), false);
    loop.advance(0.5);
    ASSERT_TRUE(machine().unplug("ext1080"));
    loop.advance(1);
    EXPECT_EQ(service->isDDCAvailable(3), std::nullopt);
    ASSERT_TRUE(machine().monitorSet("ext1080", 0x10, 65));
    ASSERT_TRUE(machine().plug("ext1080"));
    loop.advance(5);
    EXPECT_EQ(shown(3)->brightness.get(), 65);
    EXPECT_EQ(service->isDDCAvailable(3), true);
}

TEST_F(BrightnessWithDisplayList, AMonitorComingBackUnderNewNumbersLeavesNoThreadsOrStateBehind) {
    loop.advance(5);
    const auto threadsBefore = threadCount();
    ASSERT_TRUE(machine().setFault("ws.renumber@ext1080"));
    DisplayID number = 3;
    for (int cycle = 0; cycle < 30; ++cycle) {
        ASSERT_TRUE(machine().unplug("ext1080"));
        loop.advance(0.5);
        const auto plugged = machine().plug("ext1080");
        ASSERT_TRUE(plugged);
        ASSERT_NE(*plugged, number);
        number = *plugged;
        loop.advance(0.5);
        ASSERT_TRUE(shown(number));
        // Each stay uses the channel: the reads on arrival and a change.
        service->setBrightness(40 + cycle, shown(number), false);
        loop.advance(4);
    }
    EXPECT_EQ(monitorBrightness("ext1080"), 69);
    EXPECT_EQ(shown(number)->brightness.get(), 69);

    // Only the displays in the list have state anywhere; no work is left waiting.
    const std::set<DisplayID> online{1, 2, number};
    const auto onlyOnline = [&](const std::set<DisplayID>& kept) {
        return std::includes(online.begin(), online.end(), kept.begin(), kept.end());
    };
    EXPECT_TRUE(onlyOnline(service->displaysWithState()))
        << ::testing::PrintToString(service->displaysWithState());
    EXPECT_TRUE(onlyOnline(ddc->displaysWithState()))
        << ::testing::PrintToString(ddc->displaysWithState());
    EXPECT_EQ(ddc->busyDisplays(), 0u);
    // No thread per display number: a few shared ones at most.
    EXPECT_LE(threadCount(), threadsBefore + 3) << threadsBefore;
}
