// The open panel's reads of state changed outside the app: at opening, at each tick of its poll,
// held back after a manual change, and never piling up on a slow monitor.
#include <gtest/gtest.h>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/shell/ExternalStateRefresh.hpp"
#include "Support/DefaultWorldDisplays.hpp"

namespace lumaren {
namespace {

using platform::DisplayID;

// Every brightness read, with its display and virtual start.
struct CountingReads {
    std::vector<std::pair<DisplayID, double>> reads;

    std::vector<DisplayID> of() const {
        std::vector<DisplayID> out;
        for (const auto& [d, t] : reads) out.push_back(d);
        return out;
    }
};

struct LiveRefresh : brightnesstest::BrightnessFixture {
    CountingReads counting;
    bool visible = true;
    bool autoBrightness = false;
    int effectsReads = 0;
    DisplayList displays;
    std::unique_ptr<ExternalStateRefresh> refresh;

    void SetUp() override {
        make();
        displays = {display(kBuiltin), display(kExt4k), display(kExt1080)};
        refresh = std::make_unique<ExternalStateRefresh>(ExternalStateRefresh::Dependencies{
            .loop = loop,
            .readBrightness =
                [this](std::shared_ptr<DisplayInfo> d, std::function<void()> ended) {
                    counting.reads.push_back({d->displayID, loop.clock().monotonic()});
                    service->readBrightness(std::move(d), std::move(ended));
                },
            .lastManualAdjustDate = [this] { return service->lastManualAdjustDate(); },
            .autoBrightnessEnabled = [this] { return autoBrightness; },
            .refreshEffects = [this] { ++effectsReads; },
            .panelVisible = [this] { return visible; },
            .displays = [this] { return displays; },
            .visibleDisplays = [this] { return displays; },
        });
        loop.runUntilIdle();
    }
    void TearDown() override {
        refresh.reset();
        BrightnessFixture::TearDown();
    }
    // One tick of the open panel's poll (the panel's timer ticks once a second), `after`
    // seconds from now.
    void tick(double after = 1.0) {
        loop.advance(after);
        refresh->pollExternalState();
    }
    // Reads started in (from, to].
    std::vector<DisplayID> readsBetween(double from, double to) const {
        std::vector<DisplayID> out;
        for (const auto& [d, t] : counting.reads)
            if (t > from && t <= to) out.push_back(d);
        return out;
    }
};

TEST_F(LiveRefresh, OpeningReadsEveryDisplayOnceAndTheEffects) {
    refresh->refreshExternalState();
    EXPECT_EQ(counting.of(), (std::vector<DisplayID>{kBuiltin, kExt4k, kExt1080}));
    EXPECT_EQ(effectsReads, 1);
}

// Each tick reads the effects and the external displays, unless the panel is invisible or
// auto-brightness runs.
TEST_F(LiveRefresh, ATickReadsTheExternalDisplays) {
    const struct {
        const char* what;
        bool visible;
        bool autoBrightness;
        int effects;
        std::vector<DisplayID> reads;
    } cases[] = {
        {"open", true, false, 1, {kExt4k, kExt1080}},
        {"auto-brightness: the effects only", true, true, 1, {}},
        {"hidden or at alpha 0: nothing", false, false, 0, {}},
    };
    for (const auto& c : cases) {
        loop.advance(10);
        counting.reads.clear();
        effectsReads = 0;
        visible = c.visible;
        autoBrightness = c.autoBrightness;
        refresh->pollExternalState();
        EXPECT_EQ(counting.of(), c.reads) << c.what;
        EXPECT_EQ(effectsReads, c.effects) << c.what;
    }
}

TEST_F(LiveRefresh, AManualChangeHoldsThePollBackThreeSeconds) {
    loop.advance(10);
    const double t = loop.clock().monotonic();
    service->setBrightness(40, display(kExt4k), false);  // a drag ends
    // Ticks at t + 0.75, 1.75 and 2.75 hold back; the one at t + 3.75 reads.
    tick(0.75);
    tick();
    tick();
    EXPECT_TRUE(readsBetween(t, t + 3).empty());
    tick();
    EXPECT_EQ(readsBetween(t + 3, t + 4), (std::vector<DisplayID>{kExt4k, kExt1080}));
}

// A monitor whose read takes 2.9 s gets one poll read at a time, not one a tick; a brightness
// change waits behind at most that one.
TEST_F(LiveRefresh, ASlowMonitorHasOnePollReadOut) {
    ASSERT_TRUE(machine().setFault("ddc.stall@2=2900", "count:1"));
    tick();
    const double first = loop.clock().monotonic();
    EXPECT_EQ(refresh->pollReadsOut().count(kExt4k), 1u);
    tick();  // two more ticks while the read stalls
    tick();
    loop.advance(0.5);
    std::size_t reads4k = 0;
    for (auto d : readsBetween(first - 0.01, first + 2.5)) reads4k += d == kExt4k;
    EXPECT_EQ(reads4k, 1u);

    const double asked = loop.clock().monotonic();
    service->setBrightness(60, display(kExt4k), false);
    for (int i = 0; i < 4; ++i) tick(i == 0 ? 0.5 : 1.0);
    const auto w = writes(kExt4k);
    ASSERT_FALSE(w.empty());
    EXPECT_LE(w.front().time, first + 2.9 + 0.3);
    EXPECT_GE(w.front().time, asked - 0.01);
}

TEST_F(LiveRefresh, AReadThatEndsLetsTheNextTickReadAgain) {
    tick();
    loop.advance(0.5);
    EXPECT_TRUE(refresh->pollReadsOut().empty());
    tick(0.5);
    for (int i = 0; i < 5; ++i) tick();  // past the channel's cache
    std::size_t reads4k = 0;
    for (auto d : counting.of()) reads4k += d == kExt4k;
    EXPECT_EQ(reads4k, 7u);
}

}  // namespace
}  // namespace lumaren
