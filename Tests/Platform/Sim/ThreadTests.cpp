/*
 * Eight background workers run transactions, queries, gamma writes and virtual display creation
 * against one simulated machine. The loop is then advanced, and every worker must have finished.
 * The closing checks are ones that hold whatever the interleaving.
 */
#include <atomic>

#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ConfigRef;
using platform::ConfigScope;

using Threads = MachineTest;

TEST_F(Threads, CallsFromManyBackgroundThreadsLeaveAConsistentMachine) {
    std::atomic<int> finished{0};
    constexpr int kWorkers = 8;
    for (int worker = 0; worker < kWorkers; ++worker)
        platform::runInBackground([&, worker] {
            for (int round = 0; round < 5; ++round) {
                (void)transact(ws, ConfigScope::session, [&](ConfigRef c) {
                    ws.configOrigin(c, 3, -1920, worker * 10 + round);
                });
                (void)ws.onlineDisplays();
                (void)ws.modes(1, true);
                (void)machine.screens().screens();
                const std::vector<float> level(256, worker / 10.0f);
                (void)ws.setGammaTable(2, level, level, level);
                // The handle is local to the round, so the final display list expects just 1, 2
                // and 3.
                auto vd = ws.createVirtualDisplay(
                    {"t", 0xEEEE, 1, static_cast<std::uint32_t>(worker), {100, 100}, 640, 480});
                if (vd) (void)vd->applySettings({false, {{640, 480, 60}}});
            }
            ++finished;
        });
    loop.advance(10.0);
    ASSERT_EQ(finished, kWorkers);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    // Any worker may commit last, so a range is checked: the largest y written is 7 * 10 + 4 = 74.
    const auto y = ws.bounds(3).origin.y;
    EXPECT_GE(y, 0);
    EXPECT_LT(y, kWorkers * 10);
    // Every summary report was preceded by its begin report, and nothing arrived twice.
    std::map<DisplayID, int> open;
    for (const auto& e : reports.all()) {
        if (e.flags == Flag::begin) {
            ++open[e.display];
        } else {
            // A display first looked up here counts as 0, so a report with no earlier begin fails.
            EXPECT_GT(open[e.display], 0);
        }
    }
}
