// What happens to work in flight and to facets when the machine goes, and to callbacks removed
// while they are being delivered.
#include <atomic>
#include <thread>

#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Sim/MirrorDescriptor.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;

namespace {

// Longer than any test waits: only a notification ends such a wait.
constexpr double kLong = 3600;

}  // namespace

TEST(Lifetimes, AWindowServerThatOutlivesItsMachineAnswersAsFailed) {
    platform::ManualMainLoop loop;
    auto machine = std::make_unique<sim::Machine>(loop.clock());
    auto ws = machine->windowServerFor(sim::ProcessIdentity::current());
    ASSERT_TRUE(ws->isOnline(1));
    machine.reset();

    EXPECT_FALSE(ws->onlineDisplays());
    EXPECT_FALSE(ws->isOnline(1));
    EXPECT_FALSE(ws->currentMode(1));
    EXPECT_FALSE(ws->beginConfig());
    const std::vector<float> level(256, 0.5f);
    EXPECT_FALSE(ws->setGammaTable(1, level, level, level));
    EXPECT_EQ(ws->createVirtualDisplay(mirrorDescriptor()), nullptr);
}

// The app's brightness service registers a callback that holds it; the machine closes while
// the callback runs on the notifier thread. The notifier is joined before any facet goes, and
// the service, released last by the machine, finds its facet still there to answer.
TEST(Lifetimes, ACallbackRunningAsTheMachineClosesStillFindsItsFacets) {
    platform::ManualMainLoop loop;
    auto machine = std::make_unique<sim::Machine>(loop.clock());
    auto& brightness = machine->nativeBrightness();

    struct Service {
        platform::NativeBrightness& facet;
        std::atomic<int>& unregistered;  // 1 done, -1 refused
        ~Service() { unregistered = facet.unregisterForChanges(1, 7) ? 1 : -1; }
    };
    std::atomic<int> unregistered{0};
    std::atomic<bool> entered{false};
    std::shared_ptr<Service> service(new Service{brightness, unregistered});
    auto& clock = loop.clock();
    ASSERT_TRUE(
        brightness.registerForChanges(1, 7, [service, &brightness, &entered, &clock](DisplayID) {
            entered = true;
            // In the call until the machine starts closing (which wakes the clock's waiters):
            // from then on its facets answer as failed.
            clock.waitFor(kLong, [&] { return !brightness.canChangeBrightness(1); });
        }));
    service.reset();  // the registration holds the only reference now

    ASSERT_TRUE(brightness.setBrightness(1, 0.3f));
    // The delivery has run into the call and waits there.
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    ASSERT_TRUE(entered);
    machine.reset();
    EXPECT_EQ(unregistered, -1);
}

TEST(Lifetimes, ABrightnessCallbackRemovedDuringDeliveryIsNotCalledAgain) {
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock());
    auto& brightness = machine.nativeBrightness();

    // Removed by the one before it, on the notifier thread: not called; removing itself is fine.
    int secondCalls = 0;
    ASSERT_TRUE(brightness.registerForChanges(1, 1, [&](DisplayID) {
        EXPECT_TRUE(brightness.unregisterForChanges(1, 2));
        EXPECT_TRUE(brightness.unregisterForChanges(1, 1));
    }));
    ASSERT_TRUE(brightness.registerForChanges(1, 2, [&](DisplayID) { ++secondCalls; }));
    ASSERT_TRUE(brightness.setBrightness(1, 0.3f));
    loop.runUntilIdle();
    EXPECT_EQ(secondCalls, 0);

    // Removed from another thread while it runs: the removal returns once the call is over, and
    // what the callback held goes on the remover's thread. The call and the removal both wait
    // on the virtual clock, so once nothing else can run, a removal that did not wait for the
    // call has returned already.
    struct Probe {
        std::atomic<std::thread::id>& destroyedOn;
        ~Probe() { destroyedOn = std::this_thread::get_id(); }
    };
    std::atomic<std::thread::id> destroyedOn{}, removerThread{};
    std::atomic<bool> entered{false}, release{false}, removed{false};
    auto& clock = loop.clock();
    std::shared_ptr<Probe> probe(new Probe{destroyedOn});
    ASSERT_TRUE(brightness.registerForChanges(1, 3, [&, probe](DisplayID) {
        entered = true;
        clock.waitFor(kLong, [&] { return release.load(); });
    }));
    probe.reset();
    ASSERT_TRUE(brightness.setBrightness(1, 0.4f));
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    ASSERT_TRUE(entered);
    platform::runInBackground([&] {
        removerThread = std::this_thread::get_id();
        EXPECT_TRUE(brightness.unregisterForChanges(1, 3));
        removed = true;
    });
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    EXPECT_FALSE(removed) << "the removal returned while the call still ran";
    release = true;
    clock.notifyWaiters();
    ASSERT_TRUE(platform::Activity::waitQuiescent());
    EXPECT_TRUE(removed);
    EXPECT_EQ(destroyedOn.load(), removerThread.load());
    loop.runUntilIdle();
}
