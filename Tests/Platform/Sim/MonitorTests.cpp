// The framebuffer I2C buses and the monitors that speak DDC/CI on them.
#include "Platform/I2C.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
namespace I2CStatus = platform::I2CStatus;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sealed(Bytes message) {
    std::uint8_t sum = 0x6E;
    for (auto b : message) sum ^= b;
    message.push_back(sum);
    return message;
}
Bytes getPacket(std::uint8_t code) {
    return sealed({0x51, 0x82, 0x01, code});
}
Bytes setPacket(std::uint8_t code, std::uint16_t value) {
    return sealed({0x51, 0x84, 0x03, code, static_cast<std::uint8_t>(value >> 8),
                   static_cast<std::uint8_t>(value & 0xFF)});
}
// 6E 88 02 rc code 00 maxH maxL curH curL chk 00.
Bytes reply(std::uint8_t rc, std::uint8_t code, std::uint16_t max, std::uint16_t current) {
    Bytes r{0x6E,
            0x88,
            0x02,
            rc,
            code,
            0x00,
            static_cast<std::uint8_t>(max >> 8),
            static_cast<std::uint8_t>(max),
            static_cast<std::uint8_t>(current >> 8),
            static_cast<std::uint8_t>(current)};
    std::uint8_t sum = 0x50;
    for (auto b : r) sum ^= b;
    r.push_back(sum);
    r.push_back(0);
    return r;
}
const Bytes kNullReply{0x6E, 0x80, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Outcome {
    bool called = false;  // the call itself went through
    std::int32_t result = 0;
    Bytes reply;
    double seconds = 0;  // virtual time the call blocked
};

platform::RegistryEntry framebufferOf(sim::Machine& machine, DisplayID d) {
    auto& reg = machine.registry();
    return reg.parent(reg.registryEntry(d), "IOService").value();
}

// One exchange on a bus of the display's framebuffer, with the delays the app uses.
Outcome exchange(sim::Machine& machine, platform::Clock& clock, DisplayID d, std::uint32_t bus,
                 const Bytes& bytes, bool wantsReply, std::uint64_t delay = 0,
                 std::size_t replyLength = 12) {
    auto& i2c = machine.i2c();
    Outcome out;
    auto interface = i2c.busInterface(framebufferOf(machine, d), bus);
    if (!interface) return out;
    auto connection = i2c.open(*interface).value();
    Bytes buffer(wantsReply ? replyLength : 0, 0);
    platform::I2CRequest request;
    request.sendTransactionType = platform::I2CTransaction::simple;
    request.replyTransactionType =
        wantsReply ? platform::I2CTransaction::ddcciReply : platform::I2CTransaction::none;
    request.sendAddress = 0x6E;
    request.replyAddress = wantsReply ? 0x6F : 0;
    request.minReplyDelay = delay ? delay : (wantsReply ? 50'000'000 : 10'000'000);
    request.sendBuffer = bytes;
    request.replyBuffer = buffer;
    const double start = clock.monotonic();
    out.called = i2c.send(connection, request).has_value();
    out.seconds = clock.monotonic() - start;
    i2c.close(connection);
    out.result = request.result;
    out.reply = buffer;
    return out;
}

struct Monitors : MachineTest {
    platform::Registry& reg = machine.registry();
    platform::I2C& i2c = machine.i2c();

    platform::RegistryEntry framebuffer(DisplayID d) { return framebufferOf(machine, d); }
    Outcome send(DisplayID d, std::uint32_t bus, const Bytes& bytes, bool wantsReply,
                 std::uint64_t delay = 0) {
        return exchange(machine, loop.clock(), d, bus, bytes, wantsReply, delay);
    }
    Outcome get(DisplayID d, std::uint8_t code, std::uint32_t bus = 1, std::uint64_t delay = 0) {
        return send(d, bus, getPacket(code), true, delay);
    }
    Outcome set(DisplayID d, std::uint8_t code, std::uint16_t value, std::uint32_t bus = 1) {
        return send(d, bus, setPacket(code, value), false);
    }
    // One capabilities fragment, read into a buffer as large as the longest reply (38 bytes).
    Outcome capabilities(DisplayID d, std::uint16_t offset) {
        return exchange(machine, loop.clock(), d, 1,
                        sealed({0x51, 0x83, 0xF3, static_cast<std::uint8_t>(offset >> 8),
                                static_cast<std::uint8_t>(offset)}),
                        true, 0, 38);
    }
    // The whole string, fragment by fragment, as far as the replies are sound.
    std::string capabilityString(DisplayID d) {
        std::string text;
        for (int fragment = 0; fragment < 64; ++fragment) {
            const auto out = capabilities(d, static_cast<std::uint16_t>(text.size()));
            const std::size_t n = out.reply[1] & 0x7F;
            if (out.reply[2] != 0xE3 || n < 3 || n == 3) break;
            text.append(out.reply.begin() + 5, out.reply.begin() + 5 + (n - 3));
        }
        return text;
    }
    sim::MonitorRecord monitor(const std::string& key) {
        return *machine.world().findKey(key)->i2c->monitor;
    }
};

}  // namespace

TEST_F(Monitors, TheDisplaysFramebufferOwnsEightBusesAndTheExternalsAnswerOnBusOne) {
    // The connect entry's parent is the framebuffer; the framebuffer hangs below the platform.
    const auto connect = reg.registryEntry(2);
    EXPECT_EQ(reg.className(connect), "IODisplayConnect");
    const auto fb = framebuffer(2);
    EXPECT_EQ(reg.className(fb), "DisplayFramebuffer");
    EXPECT_EQ(reg.className(reg.parent(fb, "IOService").value()), "IOPlatformExpertDevice");
    EXPECT_FALSE(reg.parent(reg.root(), "IOService"));
    EXPECT_TRUE(i2c.busInterface(fb, 7));
    EXPECT_EQ(i2c.busInterface(fb, 8).error().code, I2CStatus::badArgument);
    EXPECT_FALSE(i2c.busInterface(connect, 0));

    // The connect entries' information dictionaries name vendor and product.
    const auto connects = reg.matching("IODisplayConnect").value();
    ASSERT_EQ(connects.size(), 3u);
    const auto info = reg.displayInfo(connects[1], platform::kDisplayInfoOnlyPreferredName);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->at("DisplayVendorID").integer(), 0x31A1);
    EXPECT_EQ(info->at("DisplayProductID").integer(), 0x4B27);
    EXPECT_FALSE(reg.displayInfo(fb, 0));

    // Bus 0 is empty; the monitor is on bus 1; the built-in panel has none anywhere.
    EXPECT_EQ(get(2, 0x10, 0).result, I2CStatus::noDevice);
    auto answer = get(2, 0x10, 1);
    EXPECT_TRUE(answer.called);
    EXPECT_EQ(answer.result, I2CStatus::success);
    EXPECT_EQ(answer.reply, reply(0, 0x10, 100, 70));
    EXPECT_EQ(get(3, 0x10).reply, reply(0, 0x10, 100, 50));
    for (std::uint32_t bus = 0; bus < 8; ++bus)
        EXPECT_EQ(get(1, 0x10, bus).result, I2CStatus::noDevice) << bus;

    // With the service port withheld, the connect entries still lead to the framebuffer.
    ASSERT_TRUE(machine.setFault("reg.servicePort@ext4k=absent"));
    EXPECT_EQ(reg.registryEntry(2), platform::kNoRegistryEntry);
    EXPECT_EQ(reg.parent(connects[1], "IOService").value(), fb);
    // A display that left takes its buses with it.
    ASSERT_TRUE(machine.unplug("ext4k"));
    EXPECT_EQ(i2c.busInterface(fb, 1).error().code, I2CStatus::notFound);
}

TEST_F(Monitors, RepliesAndWritesFollowTheMonitorsTable) {
    // The 4K's table as the default world has it.
    EXPECT_EQ(get(2, 0x12).reply, reply(0, 0x12, 100, 75));
    EXPECT_EQ(get(2, 0x60).reply, reply(0, 0x60, 0, 0x1B));
    EXPECT_EQ(get(2, 0x62).reply, reply(0, 0x62, 100, 30));
    // An unknown code, and the 1080p's missing speakers: result 0x01, values 0.
    EXPECT_EQ(get(2, 0xDF).reply, reply(1, 0xDF, 0, 0));
    EXPECT_EQ(get(3, 0x62).reply, reply(1, 0x62, 0, 0));
    EXPECT_EQ(get(3, 0x60).reply, reply(0, 0x60, 0x12, 0x0111));

    // Sets apply at once and clamp to the maximum.
    EXPECT_EQ(set(2, 0x10, 40).result, I2CStatus::success);
    EXPECT_EQ(get(2, 0x10).reply, reply(0, 0x10, 100, 40));
    set(2, 0x62, 250);
    EXPECT_EQ(monitor("ext4k").vcp.at(0x62).current, 100);
    // The input: only the low byte counts, it must be valid, and a high byte the monitor
    // reports stays.
    set(3, 0x60, 0x1B);
    EXPECT_EQ(monitor("ext1080").vcp.at(0x60).current, 0x0111);
    set(3, 0x60, 0x050F);
    EXPECT_EQ(monitor("ext1080").vcp.at(0x60).current, 0x010F);

    const auto writes = machine.events().ofKind("ddc.vcp");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back()["op"], "set");
    EXPECT_EQ(writes.back()["code"], 0x60);
    EXPECT_EQ(writes.back()["value"], 0x010F);
    const auto log = machine.events().ofKind("i2c");
    EXPECT_EQ(log.front()["sent"], "51 82 01 12 AE");
    EXPECT_EQ(log.front()["bus"], 1);
    EXPECT_EQ(log.front()["result"], "ok");
    EXPECT_EQ(log.front()["reply"], "6E 88 02 00 12 00 00 64 00 4B 89 00");
}

TEST_F(Monitors, MalformedOrEarlyRequestsAreAcknowledgedButComeToNothing) {
    // A bad checksum, a wrong source or a length byte that does not fit: the bus acknowledges,
    // a Get reads the null reply, a Set is dropped.
    auto badSum = getPacket(0x10);
    badSum.back() ^= 0x01;
    auto wrongSource = sealed({0x50, 0x82, 0x01, 0x10});
    auto wrongLength = sealed({0x51, 0x83, 0x01, 0x10});
    for (const auto& packet : {badSum, wrongSource, wrongLength}) {
        auto out = send(2, 1, packet, true);
        EXPECT_EQ(out.result, I2CStatus::success);
        EXPECT_EQ(out.reply, kNullReply);
    }
    auto badSet = setPacket(0x10, 5);
    badSet.back() ^= 0x80;
    EXPECT_EQ(send(2, 1, badSet, false).result, I2CStatus::success);
    EXPECT_EQ(monitor("ext4k").vcp.at(0x10).current, 70);

    // The reply is ready 40 ms after the request: read sooner, it is the null reply.
    EXPECT_EQ(get(2, 0x10, 1, 39'000'000).reply, kNullReply);
    EXPECT_EQ(get(2, 0x10, 1, 40'000'000).reply, reply(0, 0x10, 100, 70));
}

TEST_F(Monitors, TheCapabilitiesStringIsReadInFragmentsAndListsTheInputs) {
    EXPECT_EQ(capabilityString(2),
              "(prot(monitor)type(LCD)model(SIM)cmds(01 02 03 0C E3 F3)vcp(10 12 60(0F 11 12 1B) "
              "62)mccs_ver(2.1))");
    EXPECT_EQ(capabilityString(3),
              "(prot(monitor)type(LCD)model(SIM)cmds(01 02 03 0C E3 F3)vcp(10 12 60(0F 11))"
              "mccs_ver(2.1))");

    // The first fragment in full: 32 bytes of the string and the checksum seeded with 0x50.
    const auto first = capabilities(2, 0);
    EXPECT_EQ(first.result, I2CStatus::success);
    ASSERT_EQ(first.reply.size(), 38u);
    EXPECT_EQ(Bytes(first.reply.begin(), first.reply.begin() + 5),
              (Bytes{0x6E, 0x80 | 35, 0xE3, 0x00, 0x00}));
    EXPECT_EQ(std::string(first.reply.begin() + 5, first.reply.begin() + 37),
              "(prot(monitor)type(LCD)model(SIM");
    std::uint8_t sum = 0x50;
    for (std::size_t i = 0; i < 37; ++i) sum ^= first.reply[i];
    EXPECT_EQ(first.reply[37], sum);
    // Past the end: an empty fragment that echoes the offset.
    const auto past = capabilities(2, 0x0200);
    EXPECT_EQ(Bytes(past.reply.begin(), past.reply.begin() + 6),
              (Bytes{0x6E, 0x83, 0xE3, 0x02, 0x00, 0x50 ^ 0x6E ^ 0x83 ^ 0xE3 ^ 0x02}));
    const auto log = machine.events().ofKind("i2c");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["sent"], "51 83 F3 02 00 4D");
    EXPECT_EQ(log.back()["result"], "ok");

    // A monitor without a list answers an empty string; the usual faults apply.
    ASSERT_TRUE(machine.setFault("ddc.noCapabilities@ext4k"));
    EXPECT_EQ(capabilityString(2), "");
    ASSERT_TRUE(machine.setFault("ddc.badChecksum@ext1080", "count:1"));
    auto bad = capabilities(3, 0);
    EXPECT_NE(bad.reply[37], sum);
    ASSERT_TRUE(machine.setFault("ddc.mute@ext1080", "count:1"));
    EXPECT_EQ(capabilities(3, 0).result, I2CStatus::notResponding);
}

TEST_F(Monitors, AnExchangeTakesItsReplyDelayAndTheBytesOnTheWire) {
    // 50 ms, then 17 bytes at 1 ms per 10.
    EXPECT_NEAR(get(2, 0x10).seconds, 0.0517, 1e-9);
    EXPECT_NEAR(set(2, 0x10, 1).seconds, 0.0107, 1e-9);
    // An empty bus costs the address byte.
    EXPECT_NEAR(get(2, 0x10, 0).seconds, 0.0001, 1e-9);
}

TEST_F(Monitors, FaultsCorruptOneReplyEachOrSilenceTheMonitor) {
    struct Case {
        std::string fault;
        Bytes expected;
    };
    auto wrongChecksum = reply(0, 0x10, 100, 70);
    wrongChecksum[10] ^= 0x01;
    const std::vector<Case> cases{
        {"ddc.null", kNullReply},
        {"ddc.badChecksum", wrongChecksum},
        {"ddc.wrongCode", reply(0, 0x11, 100, 70)},
        {"ddc.unsupported@ext4k=0x10", reply(1, 0x10, 0, 0)},
        {"ddc.maxZero@2=16", reply(0, 0x10, 0, 70)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(machine.setFault(c.fault, "count:1"));
        EXPECT_EQ(get(2, 0x10).reply, c.expected) << c.fault;
        EXPECT_EQ(get(2, 0x10).reply, reply(0, 0x10, 100, 70)) << c.fault << " fires once";
    }
    // Code-bound faults leave other codes alone, and other monitors.
    ASSERT_TRUE(machine.setFault("ddc.maxZero@ext4k=0x12"));
    EXPECT_EQ(get(2, 0x10).reply, reply(0, 0x10, 100, 70));
    EXPECT_EQ(get(2, 0x12).reply, reply(0, 0x12, 0, 75));
    EXPECT_EQ(get(3, 0x12).reply, reply(0, 0x12, 100, 50));
    machine.clearFault("all");

    // No acknowledgement for the next two exchanges.
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k", "count:2"));
    EXPECT_EQ(get(2, 0x10).result, I2CStatus::notResponding);
    EXPECT_EQ(set(2, 0x10, 10).result, I2CStatus::notResponding);
    EXPECT_EQ(get(2, 0x10).result, I2CStatus::success);
    EXPECT_EQ(monitor("ext4k").vcp.at(0x10).current, 70);

    // Writes acknowledged but ignored.
    ASSERT_TRUE(machine.setFault("ddc.dropWrites@ext4k"));
    EXPECT_EQ(set(2, 0x10, 10).result, I2CStatus::success);
    EXPECT_EQ(monitor("ext4k").vcp.at(0x10).current, 70);
    machine.clearFault("all");

    ASSERT_TRUE(machine.setFault("ddc.flaky=1"));
    EXPECT_EQ(get(2, 0x10).result, I2CStatus::notResponding);
    ASSERT_TRUE(machine.setFault("ddc.flaky=0"));
    EXPECT_EQ(get(2, 0x10).result, I2CStatus::success);
}

TEST_F(Monitors, LatencyAndStallsAreChargedToTheClock) {
    ASSERT_TRUE(machine.setFault("ddc.latency=600", "count:1"));
    auto slow = get(2, 0x10);
    EXPECT_EQ(slow.result, I2CStatus::success);
    EXPECT_NEAR(slow.seconds, 0.6517, 1e-9);
    EXPECT_NEAR(get(2, 0x10).seconds, 0.0517, 1e-9);

    ASSERT_TRUE(machine.setFault("ddc.stall=3000", "count:1"));
    auto stalled = get(2, 0x10);
    EXPECT_EQ(stalled.result, I2CStatus::timeout);
    EXPECT_NEAR(stalled.seconds, 3.0, 1e-9);

    // A monitor still settling after a set ignores what comes next.
    ASSERT_TRUE(machine.setFault("ddc.settle=100"));
    set(2, 0x10, 20);
    EXPECT_EQ(get(2, 0x10).reply, kNullReply);
    loop.advance(0.1);
    EXPECT_EQ(get(2, 0x10).reply, reply(0, 0x10, 100, 20));
    // A slower monitor needs a longer reply delay than the app's.
    ASSERT_TRUE(machine.setFault("ddc.replyReady=60"));
    EXPECT_EQ(get(2, 0x10).reply, kNullReply);
}

TEST_F(Monitors, AMonitorCanMoveToAnotherBusOrChannelLocation) {
    ASSERT_TRUE(machine.setFault("ddc.bus@ext4k=5"));
    EXPECT_EQ(get(2, 0x10, 1).result, I2CStatus::noDevice);
    EXPECT_EQ(get(2, 0x10, 5).reply, reply(0, 0x10, 100, 70));

    auto location = [&](DisplayID d) {
        return *machine.nativeBrightness().infoDictionary(d)->at("IODisplayLocation").string();
    };
    EXPECT_EQ(location(2), "IOService:/sim/ext4k");
    ASSERT_TRUE(machine.setFault("ddc.location@ext4k=IOService:/sim/hub/port2"));
    EXPECT_EQ(location(2), "IOService:/sim/hub/port2");
    EXPECT_EQ(location(3), "IOService:/sim/ext1080");
}

TEST_F(Monitors, TheMonitorsButtonsChangeItsTableAndItsInput) {
    auto ok = machine.run({"monitor", "ext4k", "set", "0x10", "33"});
    EXPECT_EQ(ok.status, 0) << ok.error;
    EXPECT_EQ(get(2, 0x10).reply, reply(0, 0x10, 100, 33));
    // What the monitor stored is what the tool says.
    auto clamped = machine.run({"monitor", "2", "set", "0x62", "500"});
    EXPECT_EQ(clamped.status, 0);
    EXPECT_EQ(clamped.output, "set 0x62 of 2 to 100 (asked for 500)\n");
    EXPECT_EQ(monitor("ext4k").vcp.at(0x62).current, 100);
    EXPECT_EQ(machine.run({"monitor", "2", "set", "0x62", "0x2A"}).output,
              "set 0x62 of 2 to 0x2A\n");

    EXPECT_EQ(machine.run({"monitor", "ext1080", "set", "0x62", "5"}).status, 1);
    EXPECT_EQ(machine.run({"monitor", "int", "set", "0x10", "5"}).status, 1);
    EXPECT_EQ(machine.run({"monitor", "ext4k", "input", "0x03"}).status, 1);
    EXPECT_EQ(machine.run({"monitor", "ext4k", "set", "0x100", "5"}).status, 2);
    EXPECT_EQ(machine.run({"monitor", "ext4k", "set", "0x10"}).status, 2);
    EXPECT_EQ(machine.run({"monitor", "nothing", "input", "0x11"}).status, 1);
}

TEST_F(Monitors, LeavingThisMachinesInputTakesTheDisplayAwayAndBack) {
    reports.clear();
    // Switched over the cable: it leaves 3 s later.
    set(2, 0x60, 0x11);
    loop.advance(2.9);
    EXPECT_TRUE(ws.isOnline(2));
    loop.advance(0.1);
    settle();
    EXPECT_FALSE(ws.isOnline(2));
    EXPECT_EQ(reports.summaries()[2] & Flag::remove, Flag::remove);
    // Its registry entries stay; a display away on another input has no service port.
    EXPECT_EQ(reg.matching("IODisplayConnect").value().size(), 3u);
    EXPECT_EQ(reg.registryEntry(2), platform::kNoRegistryEntry);

    // Picked back on the monitor: it returns 2 s later.
    reports.clear();
    ASSERT_EQ(machine.run({"monitor", "ext4k", "input", "0x1B"}).status, 0);
    loop.advance(1.9);
    EXPECT_FALSE(ws.isOnline(2));
    loop.advance(0.1);
    settle();
    EXPECT_TRUE(ws.isOnline(2));
    EXPECT_EQ(reports.summaries()[2] & Flag::add, Flag::add);

    // Switched away and back within the 3 s: it never leaves.
    set(2, 0x60, 0x0F);
    loop.advance(1.0);
    set(2, 0x60, 0x1B);
    loop.advance(5.0);
    EXPECT_TRUE(ws.isOnline(2));

    // The only active display stays online, dark.
    ASSERT_TRUE(machine.unplug("ext4k"));
    ASSERT_TRUE(machine.unplug("int"));
    ASSERT_EQ(machine.run({"monitor", "ext1080", "input", "0x0F"}).status, 0);
    loop.advance(3.0);
    EXPECT_TRUE(ws.isOnline(3));
    EXPECT_EQ(machine.events().ofKind("display.dark").size(), 1u);
}

TEST(MonitorPersistence, AMonitorKeepsItsSettingsWhenTheAppRestarts) {
    platform::ManualMainLoop loop;
    sim::Machine::Options options;
    options.serve = false;
    options.lockWait = 0;
    {
        auto machine = sim::Machine::open(loop.clock(), options).value();
        exchange(*machine, loop.clock(), 2, 1, setPacket(0x10, 25), false);
        ASSERT_TRUE(machine->monitorSet("ext1080", 0x12, 60));
    }
    auto machine = sim::Machine::open(loop.clock(), options).value();
    EXPECT_EQ(exchange(*machine, loop.clock(), 2, 1, getPacket(0x10), true).reply,
              reply(0, 0x10, 100, 25));
    EXPECT_EQ(machine->world().findKey("ext1080")->i2c->monitor->vcp.at(0x12).current, 60);
}

// A monitor the app switched away from this machine's input just before it ended has left the
// layout when the world opens again, as the OS would have dropped it meanwhile; one put back on
// this machine's input while it was away has come back. (Before, the display that left with the
// process's end came back listed, its monitor still on the other input.)
TEST(MonitorPersistence, AnInputChangeTheProcessDidNotOutliveHasLandedWhenTheWorldOpens) {
    platform::ManualMainLoop loop;
    sim::Machine::Options options;
    options.serve = false;
    options.lockWait = 0;
    struct Case {
        const char* name;
        bool awayFirst;      // the display had left for another input before
        std::uint16_t then;  // the input the monitor is switched to, moments before the end
        bool online;         // whether the display is in the layout at the next open
    };
    const Case cases[] = {
        {"sent to another input", false, 0x0F, false},
        {"back on this machine's input", true, 0x11, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto machine = sim::Machine::open(loop.clock(), options).value();
            if (c.awayFirst) {
                ASSERT_TRUE(machine->monitorSet("ext1080", 0x60, 0x0F));
                loop.advance(3.0);
                ASSERT_FALSE(machine->windowServer().isOnline(3));
            }
            // Over the cable, as the app switches it; on its own buttons while it is away.
            if (c.awayFirst) {
                ASSERT_TRUE(machine->monitorSet("ext1080", 0x60, c.then));
            } else {
                exchange(*machine, loop.clock(), 3, 1, setPacket(0x60, c.then), false);
            }
            loop.advance(0.5);
        }
        auto machine = sim::Machine::open(loop.clock(), options).value();
        EXPECT_EQ(machine->windowServer().isOnline(3), c.online);
        EXPECT_EQ(machine->world().findKey("ext1080")->i2c->monitor->currentInput(), c.then);
        const auto kind = c.online ? "display.return" : "display.leave";
        ASSERT_EQ(machine->events().ofKind(kind).size(), 1u);
        EXPECT_EQ(machine->events().ofKind(kind).back()["reason"], "input");
        // The next case starts from this machine's input again.
        ASSERT_TRUE(machine->monitorSet("ext1080", 0x60, 0x11));
        loop.advance(3.0);
    }
}

// The display link's own I2C: the message without its source byte goes to chip 0x37 at data
// address 0x51; a Get is answered once its reply is ready, as 11 bytes.
TEST_F(Monitors, TheLinkServiceReachesTheMonitorWithoutTheSourceByte) {
    std::map<DisplayID, std::shared_ptr<platform::AVService>> links;
    const auto proxies = reg.matching("DCPAVServiceProxy").value();
    for (const auto entry : proxies) {
        auto link = machine.avServices().create(entry);
        ASSERT_TRUE(link);
        links[static_cast<DisplayID>(entry >> 8)] = link;
    }
    ASSERT_EQ(links.size(), 3u);
    EXPECT_FALSE(machine.avServices().create(reg.registryEntry(2)));  // a connect entry
    auto& link = *links[2];
    const auto withoutSource = [](Bytes packet) { return Bytes(packet.begin() + 1, packet.end()); };
    const auto readReply = [&] {
        Bytes r(11);
        EXPECT_EQ(link.readI2C(0x37, 0x51, r), platform::AVStatus::success);
        return r;
    };
    const Bytes nullEleven(kNullReply.begin(), kNullReply.end() - 1);

    // Too early, then ready; nothing latched afterwards.
    EXPECT_EQ(link.writeI2C(0x37, 0x51, withoutSource(getPacket(0x10))), 0);
    loop.clock().sleepFor(0.039);
    EXPECT_EQ(readReply(), nullEleven);
    EXPECT_EQ(link.writeI2C(0x37, 0x51, withoutSource(getPacket(0x10))), 0);
    loop.clock().sleepFor(0.040);
    const auto full = reply(0x00, 0x10, 100, 70);
    EXPECT_EQ(readReply(), Bytes(full.begin(), full.end() - 1));
    EXPECT_EQ(readReply(), nullEleven);

    // A Set applies; a bad checksum is dropped.
    EXPECT_EQ(link.writeI2C(0x37, 0x51, withoutSource(setPacket(0x10, 33))), 0);
    auto bad = withoutSource(setPacket(0x10, 44));
    bad.back() ^= 1;
    EXPECT_EQ(link.writeI2C(0x37, 0x51, bad), 0);
    EXPECT_EQ(monitor("ext4k").feature(0x10)->current, 33);

    // Another chip, a panel without a monitor, a silent monitor.
    EXPECT_EQ(link.writeI2C(0x50, 0x51, withoutSource(getPacket(0x10))),
              platform::AVStatus::noDevice);
    EXPECT_EQ(links[1]->writeI2C(0x37, 0x51, withoutSource(getPacket(0x10))),
              platform::AVStatus::noDevice);
    ASSERT_TRUE(machine.setFault("ddc.mute@ext4k"));
    EXPECT_EQ(link.writeI2C(0x37, 0x51, withoutSource(getPacket(0x10))),
              platform::AVStatus::notResponding);
    const auto logged = machine.events().ofKind("av.i2c");
    EXPECT_EQ(logged.front()["sent"], "82 01 10 AC");
    EXPECT_EQ(logged.back()["result"], "noAck");

    // Gone with its display.
    ASSERT_TRUE(machine.unplug("ext4k"));
    settle();
    EXPECT_EQ(link.writeI2C(0x37, 0x51, withoutSource(getPacket(0x10))),
              platform::AVStatus::notFound);
}
