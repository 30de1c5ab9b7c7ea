// The DDC/CI channel against the simulated machine's monitors, on virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "LumarenApp/brightness/DDCService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;
using platform::DisplayID;
using platform::ManualClock;

namespace {

struct Outcome {
    bool done = false;
    bool synchronous = false;  // completed on the calling thread, before readAsync returned
    std::optional<VCPReading> reading;
    bool accepted = false;
    std::int64_t at = 0;  // virtual time of completion, in ticks
};

std::int64_t ticks(double seconds) {
    return ManualClock::toTicks(seconds);
}

bool logged(const std::string& text) {
    for (const auto& line : platform::Log::readBack(400))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

struct DDCChannel : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    DDCService ddc{{machine.registry(), machine.i2c(), machine.windowServer(),
                    machine.nativeBrightness(), loop.clock()}};

    // Work still parked on the clock ends at once, so the queues can stop.
    ~DDCChannel() override { loop.manualClock().shutdown(); }

    std::shared_ptr<Outcome> read(DisplayID d, std::uint8_t code) {
        auto out = std::make_shared<Outcome>();
        const auto caller = std::this_thread::get_id();
        ddc.readAsync(d, code, [this, out, caller](std::optional<VCPReading> r) {
            out->synchronous = std::this_thread::get_id() == caller;
            out->reading = r;
            out->at = loop.manualClock().ticks();
            out->done = true;
        });
        return out;
    }
    std::shared_ptr<Outcome> write(DisplayID d, std::uint8_t code, std::uint16_t value) {
        auto out = std::make_shared<Outcome>();
        ddc.writeAsync(d, code, value, [this, out](bool ok) {
            out->accepted = ok;
            out->at = loop.manualClock().ticks();
            out->done = true;
        });
        return out;
    }
    // Reads and lets the work finish.
    std::optional<VCPReading> readNow(DisplayID d, std::uint8_t code) {
        auto out = read(d, code);
        loop.advance(1.0);
        EXPECT_TRUE(out->done);
        return out->reading;
    }
    bool writeNow(DisplayID d, std::uint8_t code, std::uint16_t value) {
        auto out = write(d, code, value);
        loop.advance(1.0);
        EXPECT_TRUE(out->done);
        return out->accepted;
    }
    void advanceTo(std::int64_t tick) {
        loop.advance(ManualClock::toSeconds(tick - loop.manualClock().ticks()));
    }
    std::vector<nlohmann::json> exchanges() { return machine.events().ofKind("i2c"); }
    std::uint16_t monitorValue(const std::string& key, std::uint8_t code) {
        return machine.world().findKey(key)->i2c->monitor->vcp.at(code).current;
    }
};

}  // namespace

TEST_F(DDCChannel, EachOperationWalksTheBusesFromBusZero) {
    // Two displays at once, each on its own queue: both are done after one exchange's time.
    auto fourK = read(2, 0x10);
    auto fullHD = read(3, 0x10);
    loop.advance(1.0);
    EXPECT_EQ(fourK->reading, (VCPReading{70, 100}));
    EXPECT_EQ(fullHD->reading, (VCPReading{50, 100}));
    // Bus 0 (empty, 0.1 ms), then bus 1: 50 ms and 17 bytes.
    EXPECT_EQ(fourK->at, ticks(0.0518));
    EXPECT_EQ(fullHD->at, ticks(0.0518));
    auto log = exchanges();
    ASSERT_EQ(log.size(), 4u);
    for (DisplayID d : {2, 3}) {
        std::vector<std::pair<int, std::string>> walk;
        for (const auto& e : log)
            if (e["display"] == d) walk.emplace_back(e["bus"], e["result"]);
        EXPECT_EQ(walk, (std::vector<std::pair<int, std::string>>{{0, "noDevice"}, {1, "ok"}}));
    }

    // A write walks the same way, and nothing is remembered: the next one walks again.
    EXPECT_TRUE(writeNow(2, 0x10, 40));
    EXPECT_TRUE(writeNow(2, 0x10, 41));
    log = exchanges();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[4]["bus"], 0);
    EXPECT_EQ(log[5]["sent"], "51 84 03 10 00 28 80");
    EXPECT_EQ(log[6]["bus"], 0);
    EXPECT_EQ(monitorValue("ext4k", 0x10), 41);

    // A monitor that moved is found on its new bus.
    ASSERT_TRUE(machine.setFault("ddc.bus@ext4k=5"));
    ddc.clearCache(2);
    EXPECT_EQ(readNow(2, 0x10), (VCPReading{41, 100}));
    EXPECT_EQ(exchanges().back()["bus"], 5);

    // Without the service port the framebuffer is found by vendor and model.
    ASSERT_TRUE(machine.setFault("reg.servicePort@ext4k=absent"));
    EXPECT_TRUE(writeNow(2, 0x10, 60));
    EXPECT_EQ(monitorValue("ext4k", 0x10), 60);

    // The built-in panel answers on no bus: eight empty buses per attempt, three attempts.
    const auto before = exchanges().size();
    EXPECT_EQ(readNow(1, 0x10), std::nullopt);
    EXPECT_EQ(exchanges().size() - before, 24u);
    // An offline display has no framebuffer: nothing is sent.
    ASSERT_TRUE(machine.unplug("ext1080"));
    EXPECT_FALSE(writeNow(3, 0x10, 10));
    EXPECT_EQ(exchanges().size() - before, 24u);
}

TEST_F(DDCChannel, ThreeAttemptsFivehundredthsOfASecondApart) {
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k"));
    auto out = read(2, 0x10);
    loop.advance(1.0);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->reading, std::nullopt);
    // Each attempt: eight buses, the monitor not acknowledging on bus 1, 0.1 ms each.
    const auto log = exchanges();
    ASSERT_EQ(log.size(), 24u);
    for (int attempt = 1; attempt < 3; ++attempt) {
        const double lastOfPrevious = log[attempt * 8 - 1]["t"];
        const double firstOfThis = log[attempt * 8]["t"];
        EXPECT_NEAR(firstOfThis - lastOfPrevious - 0.0001, 0.05, 1e-6) << attempt;
        EXPECT_EQ(log[attempt * 8 + 1]["result"], "noAck");
    }
    EXPECT_EQ(out->at, ticks(3 * 0.0008 + 2 * 0.05));
    EXPECT_TRUE(logged("read 0x10 display 2: no valid reply in 3 attempts"));

    // A write retries the same way.
    auto w = write(2, 0x10, 10);
    loop.advance(1.0);
    EXPECT_FALSE(w->accepted);
    EXPECT_EQ(exchanges().size(), 48u);
    EXPECT_TRUE(logged("write 0x10=10 display 2: failed all 3 attempts"));

    // A corrupt reply on the monitor's bus is an attempt that failed; the next one succeeds.
    machine.clearFault("all");
    ASSERT_TRUE(machine.setFault("ddc.badChecksum", "count:1"));
    auto again = read(2, 0x10);
    loop.advance(1.0);
    EXPECT_EQ(again->reading, (VCPReading{70, 100}));
    EXPECT_EQ(exchanges().size(), 48u + 8 + 2);
}

TEST_F(DDCChannel, ReadingsAreCachedForFiveSeconds) {
    auto first = read(2, 0x10);
    loop.advance(1.0);
    const auto stored = first->at;
    const auto sent = exchanges().size();

    advanceTo(stored + ticks(5.0));
    auto cached = read(2, 0x10);
    EXPECT_TRUE(cached->done);
    EXPECT_TRUE(cached->synchronous);
    EXPECT_EQ(cached->reading, (VCPReading{70, 100}));
    EXPECT_EQ(exchanges().size(), sent);

    advanceTo(stored + ticks(5.01));
    auto fresh = read(2, 0x10);
    EXPECT_FALSE(fresh->done);
    loop.advance(1.0);
    EXPECT_FALSE(fresh->synchronous);
    EXPECT_EQ(fresh->reading, (VCPReading{70, 100}));
    EXPECT_EQ(exchanges().size(), sent + 2);
}

TEST_F(DDCChannel, AWriteDropsOnlyItsOwnCachedCode) {
    readNow(2, 0x10);
    readNow(2, 0x62);
    EXPECT_TRUE(writeNow(2, 0x10, 45));
    EXPECT_TRUE(logged("write 0x10=45 display 2: ok (attempt 1)"));
    auto volume = read(2, 0x62);
    EXPECT_TRUE(volume->synchronous);
    EXPECT_EQ(volume->reading, (VCPReading{30, 100}));
    auto brightness = read(2, 0x10);
    EXPECT_FALSE(brightness->done);
    loop.advance(1.0);
    EXPECT_EQ(brightness->reading, (VCPReading{45, 100}));
}

// Asked again and again while the same read is queued or on the wire (each opening of the panel
// asks a monitor without speakers for its volume), the channel makes one exchange and answers
// every caller once with its outcome, a failure as well as a value.
TEST_F(DDCChannel, ReadsOfACodeThatIsQueuedOrOutShareItsOneExchange) {
    struct Row {
        const char* what;
        DisplayID display;
        std::uint8_t code;
        const char* fault;
        std::optional<VCPReading> answer;
        std::size_t exchanges;  // of the one read
    };
    const Row rows[] = {
        {"a value", 2, 0x10, "", VCPReading{70, 100}, 2},
        {"unsupported", 3, 0x62, "", std::nullopt, 2},
        {"no valid reply", 2, 0x12, "ddc.mute@ext4k", std::nullopt, 24},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        machine.clearFault("all");
        ddc.clearCache(row.display);
        loop.advance(1.0);
        if (*row.fault) {
            ASSERT_TRUE(machine.setFault(row.fault));
        }
        const auto before = exchanges().size();
        std::vector<std::shared_ptr<Outcome>> callers;
        auto calls = std::make_shared<std::atomic<int>>(0);
        const auto ask = [&] {
            auto out = std::make_shared<Outcome>();
            ddc.readAsync(row.display, row.code, [out, calls](std::optional<VCPReading> r) {
                ++*calls;
                out->reading = r;
                out->done = true;
            });
            callers.push_back(out);
        };
        for (int i = 0; i < 20; ++i) ask();  // queued
        loop.advance(0.01);
        ASSERT_GT(exchanges().size(), before);
        ASSERT_FALSE(callers.front()->done) << "the read is on the wire";
        for (int i = 0; i < 20; ++i) ask();  // out
        loop.advance(1.0);
        EXPECT_EQ(exchanges().size() - before, row.exchanges);
        EXPECT_EQ(*calls, 40) << "every caller is answered once";
        for (const auto& c : callers) {
            EXPECT_TRUE(c->done);
            EXPECT_EQ(c->reading, row.answer);
        }
        EXPECT_FALSE(logged("reads quarantined")) << "a shared failure counts once";
        // Once answered, the next read asks afresh (or the cache answers it).
        auto after = read(row.display, row.code);
        loop.advance(1.0);
        EXPECT_EQ(after->reading, row.answer);
        EXPECT_EQ(exchanges().size() - before, row.answer ? row.exchanges : 2 * row.exchanges);
    }
}

// A read asked after a write of its code is answered after that write: it joins no read queued
// before the write, nor takes what such a read brings into the cache. Reads and writes of other
// codes change nothing of that.
TEST_F(DDCChannel, AReadAskedAfterAWriteOfItsCodeIsAnsweredAfterIt) {
    for (const bool outBeforeWrite : {false, true}) {
        SCOPED_TRACE(outBeforeWrite ? "the first read on the wire" : "the first read queued");
        const std::uint16_t old = monitorValue("ext4k", 0x10);
        const std::uint16_t value = old + 5;
        ddc.clearCache(2);
        loop.advance(1.0);
        const auto before = exchanges().size();
        const auto start = loop.manualClock().ticks();
        auto first = read(2, 0x10);
        if (outBeforeWrite) loop.advance(0.01);
        auto w = write(2, 0x10, value);
        auto otherCode = write(2, 0x62, 20);
        auto second = read(2, 0x10);
        auto third = read(2, 0x10);  // joins the second: no write of 0x10 between them
        // The first read is answered (one exchange's time), the write not yet taken: the cache
        // holds nothing for a caller now.
        advanceTo(start + ticks(0.0518));
        ASSERT_TRUE(first->done);
        ASSERT_FALSE(w->done);
        auto fourth = read(2, 0x10);
        EXPECT_FALSE(fourth->synchronous) << "answered from before the write";
        loop.advance(1.0);
        EXPECT_EQ(first->reading, (VCPReading{old, 100}));
        EXPECT_TRUE(w->accepted);
        EXPECT_TRUE(otherCode->accepted);
        for (const auto& later : {second, third, fourth})
            EXPECT_EQ(later->reading, (VCPReading{value, 100}));
        EXPECT_LT(w->at, second->at);
        // Two reads and two writes, two exchanges each.
        EXPECT_EQ(exchanges().size() - before, 8u);
    }
}

// The way out's beginning: a read queued only for what the app shows ends unanswered without an
// exchange, also one asked later; a read a caller waits for (the input a request reads) is asked,
// also when it joined one that was only for showing. (Before, either all of them went to the
// monitor, ahead of the requests' traffic, or the caller that joined late found its read ended.)
TEST_F(DDCChannel, TheWayOutEndsTheReadsOfWhatIsShownNotThoseACallerWaitsFor) {
    const auto input = [this](DisplayID d) {
        auto out = std::make_shared<Outcome>();
        ddc.readInputAsync(d, [out](std::optional<std::uint16_t> value) {
            if (value) out->reading = VCPReading{*value, 0};
            out->done = true;
        });
        return out;
    };
    ddc.clearCache(2);
    loop.advance(1.0);
    // Ahead of them on the display's queue: a write on the wire.
    auto ahead = write(2, 0x12, 60);
    auto shown = read(2, 0x10);
    auto shownInput = read(2, 0x60);
    auto joined = input(2);  // shares the read of 0x60 queued for showing
    ddc.abandonRefreshReads();
    auto shownLater = read(2, 0x62);
    auto awaitedLater = input(2);
    const auto before = machine.events().ofKind("ddc.vcp").size();
    loop.advance(1.0);
    EXPECT_TRUE(ahead->accepted);
    for (const auto& out : {shown, shownLater}) {
        EXPECT_TRUE(out->done);
        EXPECT_EQ(out->reading, std::nullopt);
    }
    for (const auto& out : {shownInput, joined, awaitedLater}) {
        EXPECT_TRUE(out->done);
        ASSERT_TRUE(out->reading);
        EXPECT_EQ(out->reading->current & 0xFF, 0x1B);
    }
    std::vector<int> asked;
    const auto vcp = machine.events().ofKind("ddc.vcp");
    for (auto it = vcp.begin() + static_cast<std::ptrdiff_t>(before); it != vcp.end(); ++it)
        if ((*it)["op"] == "get") asked.push_back((*it)["code"]);
    // One read of the input, which the three callers share.
    EXPECT_EQ(asked, std::vector<int>{0x60});
}

TEST_F(DDCChannel, TheInputIsAlwaysReadFromTheMonitor) {
    EXPECT_EQ(readNow(2, 0x60), (VCPReading{0x1B, 0}));  // a maximum of 0 is fine for the input
    const auto sent = exchanges().size();
    std::optional<std::optional<std::uint16_t>> fourK, fullHD;
    std::optional<bool> switched;
    [](DDCService& ddc, auto& fourK, auto& fullHD, auto& switched) -> platform::Task<> {
        fourK = co_await ddc.readInput(2);
        fullHD = co_await ddc.readInput(3);  // only the low byte of 0x0111
        switched = co_await ddc.writeInput(3, 0x0F);
    }(ddc, fourK, fullHD, switched)
                                                                          .detach(loop);
    loop.advance(1.0);
    EXPECT_EQ(fourK, std::optional<std::uint16_t>(0x1B));
    EXPECT_EQ(fullHD, std::optional<std::uint16_t>(0x11));
    EXPECT_EQ(switched, true);
    EXPECT_GT(exchanges().size(), sent + 4);
    EXPECT_EQ(monitorValue("ext1080", 0x60), 0x010F);

    // The monitor took the input away from this machine: the display leaves.
    loop.advance(3.0);
    EXPECT_FALSE(machine.windowServer().isOnline(3));
}

TEST_F(DDCChannel, SixFailedAttemptsQuarantineReadsForTenMinutes) {
    EXPECT_EQ(readNow(2, 0x12), (VCPReading{75, 100}));
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k"));
    EXPECT_EQ(readNow(2, 0x10), std::nullopt);
    EXPECT_FALSE(logged("reads quarantined"));
    auto second = read(2, 0x10);
    loop.advance(1.0);
    EXPECT_EQ(second->reading, std::nullopt);
    EXPECT_TRUE(logged("display 2: 6 consecutive read failures, reads quarantined for 600 s"));
    const auto quarantined = second->at;

    // Refused without touching the bus: three refusals and two pauses.
    const auto sent = exchanges().size();
    const auto start = loop.manualClock().ticks();
    auto refused = read(2, 0x10);
    loop.advance(1.0);
    EXPECT_EQ(refused->reading, std::nullopt);
    EXPECT_EQ(refused->at - start, ticks(0.1));
    EXPECT_EQ(exchanges().size(), sent);
    // A reading younger than 5 s still answers.
    auto cached = read(2, 0x12);
    EXPECT_TRUE(cached->synchronous);
    EXPECT_EQ(cached->reading, (VCPReading{75, 100}));

    // Writes are attempted as usual.
    EXPECT_FALSE(writeNow(2, 0x10, 20));
    EXPECT_EQ(exchanges().size(), sent + 24);
    machine.clearFault("all");
    EXPECT_TRUE(writeNow(2, 0x10, 20));

    // Until the end reads stay refused; the first read after it probes the monitor.
    advanceTo(quarantined + ticks(599.8));
    const auto late = exchanges().size();
    EXPECT_EQ(readNow(2, 0x10), std::nullopt);
    EXPECT_EQ(exchanges().size(), late);
    advanceTo(quarantined + ticks(600));
    EXPECT_EQ(readNow(2, 0x10), (VCPReading{20, 100}));
    EXPECT_EQ(exchanges().size(), late + 2);
    EXPECT_TRUE(logged("display 2: read quarantine expired, probing again"));
}

// A monitor without speakers answers a volume read with "unsupported": an answer, not a failure.
// Asked often, it must not lose its brightness and input reads to a quarantine.
TEST_F(DDCChannel, AnUnsupportedCodeIsAnAnswerNotAFailure) {
    for (int i = 0; i < 4; ++i) {
        const auto before = exchanges().size();
        EXPECT_EQ(readNow(3, 0x62), std::nullopt);
        // One attempt: bus 0 empty, the monitor's answer on bus 1, no retry.
        EXPECT_EQ(exchanges().size() - before, 2u) << i;
    }
    EXPECT_TRUE(logged("read 0x62 display 3: the monitor does not support it"));
    EXPECT_FALSE(logged("reads quarantined"));
    EXPECT_EQ(readNow(3, 0x10), (VCPReading{50, 100}));

    // An unsupported reply after failures resets the streak like any answer.
    ASSERT_TRUE(machine.setFault("ddc.mute@ext1080", "count:5"));
    ddc.clearCache(3);
    EXPECT_EQ(readNow(3, 0x10), std::nullopt);
    EXPECT_EQ(readNow(3, 0x62), std::nullopt);  // two failures, then "unsupported"
    EXPECT_EQ(readNow(3, 0x10), (VCPReading{50, 100}));
    EXPECT_FALSE(logged("reads quarantined"));

    // A damaged reply is no answer, whatever its result byte says.
    ASSERT_TRUE(machine.setFault("ddc.badChecksum", "count:1"));
    const auto before = exchanges().size();
    EXPECT_EQ(readNow(3, 0x62), std::nullopt);
    EXPECT_EQ(exchanges().size() - before, 8u + 2);
}

TEST_F(DDCChannel, OneReadOfThreeSecondsQuarantinesAtOnce) {
    ASSERT_TRUE(machine.setFault("ddc.stall@ext4k=3000", "count:1"));
    auto out = read(2, 0x10);
    loop.advance(5.0);
    EXPECT_EQ(out->reading, std::nullopt);
    // One attempt on the wire (eight buses), then two refusals.
    EXPECT_EQ(exchanges().size(), 8u);
    EXPECT_EQ(out->at, ticks(3.0007 + 0.1));
    EXPECT_TRUE(logged("slow read 0x10 display 2: 3000 ms"));
    EXPECT_TRUE(logged("display 2: a read timed out, reads quarantined for 600 s"));
}

TEST_F(DDCChannel, ASlowSuccessfulReadResetsTheStreak) {
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k", "count:5"));
    EXPECT_EQ(readNow(2, 0x10), std::nullopt);
    // Attempts four and five fail, the sixth takes 3 s and succeeds.
    ASSERT_TRUE(machine.setFault("ddc.latency@ext4k=3000", "count:1"));
    auto slow = read(2, 0x10);
    loop.advance(5.0);
    EXPECT_EQ(slow->reading, (VCPReading{70, 100}));
    EXPECT_TRUE(logged("slow read 0x10 display 2: 3051 ms"));
    // Three more failures make a streak of 3, not 8.
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k", "count:3"));
    ddc.clearCache(2);
    EXPECT_EQ(readNow(2, 0x10), std::nullopt);
    EXPECT_EQ(readNow(2, 0x10), (VCPReading{70, 100}));
    EXPECT_FALSE(logged("reads quarantined"));
}

TEST_F(DDCChannel, InvalidationClearsStreaksAndQuarantinesButKeepsTheCache) {
    EXPECT_EQ(readNow(2, 0x12), (VCPReading{75, 100}));
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k"));
    readNow(2, 0x10);
    readNow(2, 0x10);
    ASSERT_TRUE(logged("reads quarantined"));
    machine.clearFault("all");

    ddc.invalidateAllChannelMappings();
    EXPECT_TRUE(
        logged("display reconfiguration: channel map flushed, pairing re-runs on the next DDC op"));
    EXPECT_EQ(readNow(2, 0x10), (VCPReading{70, 100}));
    EXPECT_TRUE(read(2, 0x12)->synchronous);

    // A display that left forgets its readings too.
    ddc.clearCache(2);
    EXPECT_FALSE(read(2, 0x12)->synchronous);
    loop.advance(1.0);
}

TEST_F(DDCChannel, TwoMonitorsOfOneModelReachTheirOwnBuses) {
    const DisplayID second = machine.plug("4k").value();
    loop.advance(0.1);
    EXPECT_TRUE(writeNow(2, 0x10, 20));
    EXPECT_TRUE(writeNow(second, 0x10, 80));
    EXPECT_EQ(monitorValue("ext4k", 0x10), 20);
    EXPECT_EQ(monitorValue("4k", 0x10), 80);
    EXPECT_EQ(readNow(second, 0x10), (VCPReading{80, 100}));

    // Without its service port, the second one is matched by model: the first connect entry
    // of that model wins, so its writes land on the first monitor.
    ASSERT_TRUE(machine.setFault("reg.servicePort@" + std::to_string(second) + "=absent"));
    EXPECT_TRUE(writeNow(second, 0x10, 55));
    EXPECT_EQ(monitorValue("ext4k", 0x10), 55);
    EXPECT_EQ(monitorValue("4k", 0x10), 80);
}

TEST_F(DDCChannel, TheChannelLocationComesFromTheInformationDictionary) {
    EXPECT_EQ(ddc.channelLocation(2), "IOService:/sim/ext4k");
    ASSERT_TRUE(machine.setFault("ddc.location@ext4k=IOService:/sim/dock/1"));
    EXPECT_EQ(ddc.channelLocation(2), "IOService:/sim/dock/1");
    EXPECT_EQ(ddc.channelLocation(0x99), std::nullopt);

    // Without the information dictionary there is no location.
    ASSERT_TRUE(machine.setFault("nb.infoDictionary=absent"));
    DDCService without{{machine.registry(), machine.i2c(), machine.windowServer(),
                        machine.nativeBrightness(), loop.clock()}};
    EXPECT_EQ(without.channelLocation(2), std::nullopt);
}

namespace {

std::shared_ptr<std::optional<std::optional<std::string>>> readCapabilities(DDCService& ddc,
                                                                            DisplayID d) {
    auto out = std::make_shared<std::optional<std::optional<std::string>>>();
    ddc.readCapabilitiesAsync(d, [out](std::optional<std::string> text) { *out = text; });
    return out;
}

}  // namespace

TEST_F(DDCChannel, TheCapabilitiesAreReadWholeFragmentByFragment) {
    auto out = readCapabilities(ddc, 2);
    loop.advance(5.0);
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out,
              "(prot(monitor)type(LCD)model(SIM)cmds(01 02 03 0C E3 F3)vcp(10 12 60(0F 11 12 1B) "
              "62)mccs_ver(2.1))");
    // Four fragments of the 99 bytes and the empty one that ends it, each after the bus walk's
    // empty bus 0.
    std::vector<std::string> sent;
    for (const auto& e : exchanges())
        if (e["result"] == "ok") sent.push_back(e["sent"].get<std::string>().substr(0, 14));
    EXPECT_EQ(sent, (std::vector<std::string>{"51 83 F3 00 00", "51 83 F3 00 20", "51 83 F3 00 40",
                                              "51 83 F3 00 60", "51 83 F3 00 63"}));

    // A monitor that reports no list answers an empty string: an answer all the same.
    ASSERT_TRUE(machine.setFault("ddc.noCapabilities@ext1080"));
    auto none = readCapabilities(ddc, 3);
    loop.advance(5.0);
    ASSERT_TRUE(none->has_value());
    EXPECT_EQ(**none, "");
}

TEST_F(DDCChannel, AFragmentThatFailsItsThreeAttemptsEndsTheCapabilitiesRead) {
    // The first fragment's three attempts all meet a silent monitor.
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k", "count:3"));
    auto out = readCapabilities(ddc, 2);
    loop.advance(5.0);
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, std::nullopt);
    EXPECT_TRUE(logged("capabilities display 2: no valid reply at 0 in 3 attempts"));

    // A corrupt fragment is retried like any read.
    machine.clearFault("all");
    ASSERT_TRUE(machine.setFault("ddc.badChecksum@ext4k", "count:1"));
    auto again = readCapabilities(ddc, 2);
    loop.advance(5.0);
    ASSERT_TRUE(again->has_value());
    EXPECT_TRUE(again->value().has_value());

    // A quarantined display is not asked at all.
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k"));
    for (int i = 0; i < 2; ++i) readNow(2, 0x10);  // six failed attempts
    const auto before = exchanges().size();
    auto refused = readCapabilities(ddc, 2);
    loop.advance(5.0);
    ASSERT_TRUE(refused->has_value());
    EXPECT_EQ(**refused, std::nullopt);
    EXPECT_EQ(exchanges().size(), before);
}
