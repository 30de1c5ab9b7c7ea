// The engine's display operations: dimming, DDC/CI over the display link, Extra Brightness,
// modes, and HiDPI sizes through the engine's own virtual display.
#include <cmath>
#include <limits>

#include "DisplayKit/DisplayQueries.hpp"
#include "DisplayKit/EngineTestSupport.hpp"
#include "Support/SimWorlds.hpp"

using namespace lumaren;
using namespace lumaren::displaykittest;
using displaykit::DDCFeature;
using displaykit::DDCValue;
using displaykit::Size;
using lumaren::testing::readFile;
using lumaren::testing::writeFile;

namespace {

// Large enough for the sample at index 512 that the first dimming test reads.
constexpr std::uint32_t kCapacity = 1024;

// The last entry is the top of the curve, 1.0 when undimmed, so it reads directly as the dimming
// factor: 30 % gives 0.3. The result is dereferenced unchecked, so the display must have a
// readable table.
float lastGreen(platform::WindowServer& ws, DisplayID d) {
    return ws.gammaTable(d, kCapacity)->green.back();
}

}  // namespace

// --- Dimming ---

TEST_F(EngineTest, DimmingScalesTheUndimmedTableAndForgetsItAt100) {
    // A copy taken before the first dim, since every later expectation is measured against it.
    const auto undimmed = *ws.gammaTable(kExt4k, kCapacity);
    // Counts the gamma writes logged so far; comparing two counts shows whether a call wrote
    // anything.
    const auto writes = [&] { return machine.events().ofKind("ws.gamma").size(); };

    // Half of the undimmed table, twice: never a quarter.
    for (int i = 0; i < 2; ++i) {
        const auto dimmed = engine->dim(kExt4k, 50);
        EXPECT_TRUE(dimmed.success);
        EXPECT_EQ(dimmed.value, 50);
        const auto table = *ws.gammaTable(kExt4k, kCapacity);
        EXPECT_FLOAT_EQ(table.green.back(), 0.5f);
        // A sample from inside the curve as well as its end, so scaling only the top entry would
        // not pass.
        EXPECT_FLOAT_EQ(table.red[512], undimmed.red[512] * 0.5f);
    }
    // Out of range: nothing written, the undimmed table still remembered.
    const auto before = writes();
    // The nearest values outside 0 to 100 on either side.
    for (const int percent : {-1, 101})
        EXPECT_EQ(engine->dim(kExt4k, percent).reason, HiDPIError::invalidArgument) << percent;
    EXPECT_EQ(writes(), before);
    EXPECT_FLOAT_EQ(lastGreen(ws, kExt4k), 0.5f);
    EXPECT_TRUE(engine->dim(kExt4k, 100).success);
    EXPECT_EQ(ws.gammaTable(kExt4k, kCapacity)->green, undimmed.green);

    // 100 % of a display never dimmed writes its table back unchanged.
    EXPECT_TRUE(engine->dim(kExt1080, 100).success);
    // One write put the 4K display back and one went to the other display; the refused percentages
    // added none.
    EXPECT_EQ(writes(), before + 2);
    EXPECT_FLOAT_EQ(lastGreen(ws, kExt1080), 1.0f);

    // Displays it does not take.
    const struct {
        DisplayID display;
        HiDPIError reason;
    } refused[] = {{99, HiDPIError::displayNotFound}, {kExt1080, HiDPIError::unsupported}};
    // Set only now, because the fault leaves this display without a gamma table and the successful
    // dim above needed one. Display 99 does not exist, so it gets a different reason.
    ASSERT_TRUE(machine.setFault("ws.gamma.capacity@ext1080=0"));
    for (const auto& r : refused)
        EXPECT_EQ(engine->dim(r.display, 40).reason, r.reason) << r.display;
}

TEST_F(EngineTest, AReadBackMismatchFailsAndKeepsTheUndimmedTable) {
    ASSERT_TRUE(engine->dim(kExt4k, 50).success);
    ASSERT_TRUE(machine.setFault("ws.gamma.readback=mismatch"));
    // The engine reads the table back after writing it, and a difference fails the call even
    // though the write has already changed the screen.
    EXPECT_EQ(engine->dim(kExt4k, 40).reason, HiDPIError::unsupported);
    // Cleared before lastGreen, which reads through the same window server the fault acts on.
    machine.clearFault("all");
    // 0.4 is 40 % of the undimmed 1.0. Had the 50 % table become the base, this would be 0.5 * 0.4
    // = 0.2.
    EXPECT_FLOAT_EQ(lastGreen(ws, kExt4k), 0.4f);  // the write itself went through
    // The table from before is still the base: 100 % brings it back.
    EXPECT_TRUE(engine->dim(kExt4k, 100).success);
    EXPECT_FLOAT_EQ(lastGreen(ws, kExt4k), 1.0f);
}

TEST_F(EngineTest, ShutdownUndimsAndTakesTheRaisedOverlaysDown) {
    ASSERT_TRUE(engine->dim(kExt4k, 30).success);
    // With a single number, enable() raises Extra Brightness; with a display and a size it sets up
    // a virtual display.
    ASSERT_TRUE(engine->enable(1.5).success);
    // Destroying the engine is the shutdown under test. The window server and the overlays belong
    // to the fixture and outlive it, so they can still be inspected.
    engine.reset();
    EXPECT_FLOAT_EQ(lastGreen(ws, kExt4k), 1.0f);
    EXPECT_EQ(overlays.calls.back(), "removeAll");
}

// --- DDC/CI over the display link ---

struct OneExternalTest : EngineTest {
    // The world is a parameter so that a derived fixture can alter a monitor before the engine
    // sees it.
    explicit OneExternalTest(sim::World world = sim::defaultWorld())
        : EngineTest(std::move(world)) {}
    // DDC is refused while two external displays are online, so the second one goes first.
    // Advancing the loop lets the unplugging be handled before a test starts.
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(machine.unplug("ext1080"));
        loop.advance(1.0);
    }
    // Counts single transfers, requests and replies alike, so one complete reading adds three.
    std::size_t avTraffic() { return machine.events().ofKind("av.i2c").size(); }
};

TEST_F(OneExternalTest, ReadsAndWritesOverTheLinkWithItsWaits) {
    const auto read = engine->ddc(kExt4k, DDCFeature::brightness);
    ASSERT_TRUE(read.success) << displaykit::rawValue(*read.reason);
    EXPECT_EQ(read.value, (DDCValue{70, 100}));
    EXPECT_NEAR(read.elapsedMs, 70.0, 1e-6);  // 10 + 10 + 50 ms
    // The request twice, then the reply without its last byte.
    const auto traffic = machine.events().ofKind("av.i2c");
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0]["sent"], traffic[1]["sent"]);
    // The length byte 0x82 marks two bytes to follow: 01 asks for a feature's value and 10 is
    // brightness. The checksum also covers the write address 0x6E (chip 0x37 shifted left) and the
    // offset 0x51, neither of which is in the sent bytes: 6E ^ 51 ^ 82 ^ 01 ^ 10 = AC.
    EXPECT_EQ(traffic[0]["sent"], "82 01 10 AC");
    EXPECT_EQ(traffic[2]["op"], "read");
    EXPECT_EQ(traffic[0]["chip"], 0x37);
    EXPECT_EQ(traffic[0]["offset"], 0x51);

    const auto written = engine->ddc(kExt4k, DDCFeature::brightness, 40);
    ASSERT_TRUE(written.success);
    EXPECT_EQ(written.value, (DDCValue{40, 100}));
    // 70 ms go to the first reading, which supplies the maximum, and the other 140 to the write
    // and the check that the value was taken.
    EXPECT_NEAR(written.elapsedMs, 210.0, 1e-6);
    // Looks at the simulated monitor itself, so the engine's own answer is not the only evidence.
    EXPECT_EQ(machine.world().findKey("ext4k")->i2c->monitor->feature(0x10)->current, 40);
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::volume).value, (DDCValue{30, 100}));

    // The maximum is allowed; above it fails after one reading, with nothing written.
    EXPECT_TRUE(engine->ddc(kExt4k, DDCFeature::volume, 100).success);
    const auto before = avTraffic();
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::volume, 101).reason, HiDPIError::invalidArgument);
    // The limit comes from the monitor, so 101 can't be refused before a reading: two requests and
    // one reply, then no write.
    EXPECT_EQ(avTraffic(), before + 3);

    // Pins the key names of the encoded value, which anything reading this JSON depends on.
    const nlohmann::json encoded = DDCValue{40, 100};
    EXPECT_EQ(encoded, (nlohmann::json{{"current", 40}, {"maximum", 100}}));
}

TEST_F(OneExternalTest, BadRepliesAndDeadLinksAreUnsupported) {
    for (const char* fault :
         {"ddc.maxZero@ext4k=0x10", "ddc.wrongCode@ext4k", "ddc.badChecksum@ext4k",
          "ddc.null@ext4k", "ddc.unsupported@ext4k=0x10", "ddc.mute@ext4k"}) {
        // One fault at a time, cleared at the end of each pass, so each kind of bad reply is shown
        // to fail by itself. The faults given 0x10 apply to the brightness feature read here.
        ASSERT_TRUE(machine.setFault(fault)) << fault;
        EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::brightness).reason, HiDPIError::unsupported)
            << fault;
        machine.clearFault("all");
    }
    // A value written that the monitor does not take.
    ASSERT_TRUE(machine.setFault("ddc.dropWrites@ext4k"));
    // Sending the value is not enough: the monitor still holds 70 rather than 20 afterwards, and
    // that fails the call.
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::brightness, 20).reason, HiDPIError::unsupported);
    machine.clearFault("all");
    // No link service to be found.
    ASSERT_TRUE(machine.setFault("reg.match=fail"));
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::brightness).reason, HiDPIError::unsupported);
}

TEST_F(OneExternalTest, OnlyOneExternalDisplayAndNeverTheBuiltInOne) {
    // Refused even though exactly one external display is connected, so the count alone does not
    // decide it.
    EXPECT_EQ(engine->ddc(kBuiltin, DDCFeature::brightness).reason, HiDPIError::unsupported);
    // Any virtual display online counts as another external one.
    auto vd = ws.createVirtualDisplay({"Other", 0xEEEE, 7, 1, {597, 336}, 1920, 1080});
    ASSERT_TRUE(vd && vd->applySettings({false, {{1920, 1080, 60}}}));
    loop.advance(1.0);
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::brightness).reason, HiDPIError::unsupported);
    // The virtual display goes offline with its object. It has to be gone before the real second
    // display returns, or the next refusal would not show which of them caused it.
    vd.reset();
    loop.advance(1.0);
    ASSERT_TRUE(machine.plug("ext1080"));
    loop.advance(1.0);
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::brightness, 10).reason, HiDPIError::unsupported);
    // An unknown display is reported as such even with two external ones online, so the lookup
    // comes before the count.
    EXPECT_EQ(engine->ddc(99, DDCFeature::brightness).reason, HiDPIError::displayNotFound);
    // All these refusals, the write of 10 included, came before anything was sent.
    EXPECT_EQ(avTraffic(), 0u);
    EXPECT_EQ(machine.world().findKey("ext4k")->i2c->monitor->feature(0x10)->current, 70);
}

struct OverReportingMonitorTest : OneExternalTest {
    OverReportingMonitorTest() : OneExternalTest(world()) {}
    // Static because it supplies the base constructor's argument, before this object's own members
    // exist.
    static sim::World world() {
        auto w = sim::defaultWorld();
        // The maximum stays at 100, so the monitor reports 120 of 100.
        w.findKey("ext4k")->i2c->monitor->vcp[0x10].current = 120;
        return w;
    }
};

TEST_F(OverReportingMonitorTest, ACurrentValueAboveTheMaximumIsUnsupported) {
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::brightness).reason, HiDPIError::unsupported);
    // Only the impossible reading is rejected; other features of the same monitor still work.
    EXPECT_EQ(engine->ddc(kExt4k, DDCFeature::volume).value, (DDCValue{30, 100}));
}

// --- Extra Brightness ---

TEST_F(EngineTest, ExtraBrightnessGoesThroughTheAppsOverlays) {
    EXPECT_EQ(engine->isSupported().value, true);  // the built-in panel's 3.2

    // On: the screen's headroom, 2 at most; off always succeeds.
    EXPECT_EQ(engine->setExtraBrightness(true, kBuiltin).value, true);
    EXPECT_EQ(engine->setExtraBrightness(false, kExt1080).value, true);
    // The calls are logged as factor then display ID. The built-in panel offers 3.2, which is
    // capped to 2 here. Turning off a display that was never raised still asks for its overlay to
    // be removed.
    EXPECT_EQ(overlays.calls, (std::vector<std::string>{"setFactor 2 1", "removeOverlay 3"}));
    // No headroom, or no screen (a mirror member), or a refused factor.
    apply(ws, {{kExt1080, Change::toMirror(kExt4k)}}, ConfigScope::session);
    loop.advance(0.5);
    EXPECT_EQ(engine->setExtraBrightness(true, kExt4k).reason, HiDPIError::hdrUnsupported);
    EXPECT_EQ(engine->setExtraBrightness(true, kExt1080).reason, HiDPIError::hdrUnsupported);
    // The same refused factor has two reasons: hdrUnsupported when turned on for one display,
    // unsupported through enable().
    overlays.accept = false;
    EXPECT_EQ(engine->setExtraBrightness(true, kBuiltin).reason, HiDPIError::hdrUnsupported);
    EXPECT_EQ(engine->enable(1.5).reason, HiDPIError::unsupported);
    overlays.accept = true;

    // A level must be above 1.0 and at most the panel's 3.2, so 1.0 itself fails. NaN needs its
    // own case because every ordered comparison with it is false, and a check that only rejects
    // too low or too high would let it pass.
    for (const double level :
         {1.0, 0.5, 3.21, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(engine->enable(level).reason, HiDPIError::invalidArgument) << level;
    overlays.calls.clear();
    // The upper bound is inclusive, and an explicit level is not capped at 2 as the on/off switch
    // is.
    EXPECT_EQ(engine->enable(3.2).value, 3.2);
    EXPECT_EQ(engine->disable().value, true);
    EXPECT_EQ(overlays.calls, (std::vector<std::string>{"setFactor 3.2 1", "removeAll"}));
    // Nothing raised: the exit leaves the overlays alone.
    engine.reset();
    EXPECT_EQ(overlays.calls.size(), 2u);
}

// --- Modes ---

TEST_F(EngineTest, ModesAreListedAndSetDirectly) {
    const auto listed = engine->modes(kExt4k);
    ASSERT_TRUE(listed.success);
    const auto modes = displaykit::DisplayQueries::systemModes(ws, kExt4k);
    ASSERT_EQ(listed.value->size(), modes.size());
    // Same length and same first entry: the engine keeps the order of the system list.
    EXPECT_EQ(listed.value->front(), displaykit::Mode::from(modes.front()));

    const auto hidpi = modeOf(ws, kExt4k, 2560, 1440, true);
    EXPECT_EQ(engine->setMode(kExt4k, hidpi.id).value, true);
    EXPECT_EQ(ws.currentMode(kExt4k)->id, hidpi.id);
    // An ID that is not among the display's modes is refused as a resolution, not as a bad
    // argument.
    EXPECT_EQ(engine->setMode(kExt4k, 123456).reason, HiDPIError::unsupportedResolution);
    EXPECT_EQ(engine->modes(99).reason, HiDPIError::displayNotFound);
}

// --- HiDPI through the engine's virtual display ---

struct VirtualDisplayTest : EngineTest {
    // The engine's virtual display serving `d`, and what it offers.
    DisplayID servedBy(DisplayID d) { return ws.mirrorMaster(d); }
};

TEST_F(VirtualDisplayTest, TheFirstSizeIsMirroredFromAVirtualDisplayOfTwiceItsPixels) {
    const auto before = layoutOf(ws);
    // With no size given, the engine picks the first one it offers for this display.
    const auto enabled = engine->enable(kExt4k, std::nullopt);
    ASSERT_TRUE(enabled.success) << displaykit::rawValue(*enabled.reason);
    EXPECT_EQ(enabled.value, (Size{2880, 1620}));
    const DisplayID vd = servedBy(kExt4k);
    ASSERT_NE(vd, 0u);
    EXPECT_EQ(ws.vendorNumber(vd), DisplayEngine::kVendor);
    // The model number carries the ID of the display being served, which ties a virtual display to
    // its real one.
    EXPECT_EQ(ws.modelNumber(vd), kExt4k);
    EXPECT_EQ(machine.events().ofKind("vd.create").back()["name"], "Lumaren");
    // A named copy, because the record found below points into it.
    const auto world = machine.world();
    const auto* record = world.find(vd);
    // Twice the chosen size each way: 2 * 2880 = 5760 and 2 * 1620 = 3240. The mode shown is 2880
    // points wide on those 5760 pixels.
    EXPECT_EQ(record->nativeWidth, 5760u);
    EXPECT_EQ(record->nativeHeight, 3240u);
    const auto shown = ws.currentMode(vd);
    EXPECT_EQ(shown->width, 2880u);
    EXPECT_EQ(shown->pixelWidth, 5760u);
    EXPECT_EQ(ws.bounds(vd).origin, (platform::Point{1512, 0}));
    // An app-only configuration lasts no longer than the process that made it, so the mirroring
    // does not outlive the engine's process.
    EXPECT_EQ(machine.events().ofKind("ws.transaction").back()["scope"], "appOnly");
    EXPECT_TRUE(engine->holdsLock());
    EXPECT_FALSE(engine->externalSession());
    EXPECT_EQ(journalJson()["layout"].size(), 3u);
    // Lists the real displays being served, not the IDs of the virtual ones.
    EXPECT_EQ(engine->virtualDisplays(), std::vector<DisplayID>{kExt4k});
    // Its own virtual display is no display the engine takes.
    EXPECT_EQ(engine->dim(vd, 50).reason, HiDPIError::displayNotFound);

    // The screen changes it caused leave it in place.
    loop.advance(2.0);
    EXPECT_EQ(servedBy(kExt4k), vd);

    EXPECT_TRUE(engine->disable(kExt4k).success);
    loop.advance(1.0);
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->holdsLock());
}

TEST_F(VirtualDisplayTest, RefusalsComeBeforeAnythingIsTouched) {
    // The display has a HiDPI mode of this size, as the modes test shows, but it is not among the
    // sizes offered through a virtual display.
    EXPECT_EQ(engine->enable(kExt4k, Size{2560, 1440}).reason, HiDPIError::unsupportedResolution);
    EXPECT_EQ(engine->enable(kBuiltin, std::nullopt).reason, HiDPIError::builtinDisplay);
    EXPECT_EQ(engine->enable(99, std::nullopt).reason, HiDPIError::displayNotFound);
    // A mirror set, master or member, is busy: the member has no screen, but that comes later.
    apply(ws, {{kExt1080, Change::toMirror(kExt4k)}}, ConfigScope::session);
    loop.advance(0.5);
    EXPECT_EQ(engine->enable(kExt1080, std::nullopt).reason, HiDPIError::busy);
    EXPECT_EQ(engine->enable(kExt4k, std::nullopt).reason, HiDPIError::busy);
    // Unmirrored again, or the next refusal would be busy instead of the HDR one.
    apply(ws, {{kExt1080, Change::toMirror(0)}}, ConfigScope::session);
    // An HDR-capable display.
    ASSERT_TRUE(machine.switchHDR("ext4k", true));
    loop.advance(2.0);
    EXPECT_EQ(engine->enable(kExt4k, std::nullopt).reason, HiDPIError::hdrUnsupported);
    // None of it took the lock, wrote a journal or made a display.
    EXPECT_FALSE(engine->holdsLock());
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_TRUE(machine.events().ofKind("vd.create").empty());
    // Another owner of the lock.
    ASSERT_TRUE(machine.switchHDR("ext4k", false));
    loop.advance(2.0);
    {
        // Holds the engine's lock file as a separate owner until the end of this block. HDR had to
        // be off first, because that refusal would hide this one.
        lumaren::testing::ForeignLock other(engine->lockURL());
        ASSERT_TRUE(other.held());
        EXPECT_EQ(engine->enable(kExt4k, std::nullopt).reason, HiDPIError::busy);
    }
}

struct OtherProcessorTest : EngineTest {
    OtherProcessorTest() : EngineTest(world()) {}
    static sim::World world() {
        auto j = sim::worldToJson(sim::defaultWorld());
        // Replaces the whole system object, leaving the processor name as its only key.
        j["system"] = {{"cpuBrand", "Intel(R) Core(TM) i9-9980HK"}};
        return sim::worldFromJson(j);
    }
};

TEST_F(OtherProcessorTest, OnlyTheExpectedProcessorOffersHiDPIThroughAVirtualDisplay) {
    // The built-in display is refused before the processor is looked at, so its reason is the same
    // on every machine.
    EXPECT_EQ(engine->enable(kBuiltin, std::nullopt).reason, HiDPIError::builtinDisplay);
    EXPECT_EQ(engine->enable(kExt4k, std::nullopt).reason, HiDPIError::notAppleSilicon);
}

TEST_F(VirtualDisplayTest, AModeThatNeverComesTimesOutAfterSixSecondsWithAllPutBack) {
    const auto before = layoutOf(ws);
    // The virtual display gets created but its mode never appears, so the failure comes after the
    // lock and journal are taken and both must be undone.
    ASSERT_TRUE(machine.setFault("vd.mint=never"));
    const auto enabled = engine->enable(kExt4k, std::nullopt);
    EXPECT_EQ(enabled.reason, HiDPIError::timeout);
    EXPECT_GE(enabled.elapsedMs, 6000.0);
    // The upper bound leaves room for the last polling step beyond the six seconds.
    EXPECT_LT(enabled.elapsedMs, 6500.0);
    loop.advance(1.0);
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->holdsLock());
    EXPECT_TRUE(engine->virtualDisplays().empty());

    // Settings the window server refuses.
    machine.clearFault("all");
    ASSERT_TRUE(machine.setFault("vd.apply=fail"));
    EXPECT_EQ(engine->enable(kExt4k, std::nullopt).reason, HiDPIError::virtualDisplayFailed);
    EXPECT_FALSE(engine->holdsLock());
    EXPECT_FALSE(std::filesystem::exists(journal()));
}

TEST_F(VirtualDisplayTest, TwoVirtualDisplaysGoOneByOneAndTheLastPutsEverythingBack) {
    const auto before = layoutOf(ws);
    ASSERT_TRUE(engine->enable(kExt4k, std::nullopt).success);
    const auto journalText = readFile(journal());
    const auto second = engine->enable(kExt1080, std::nullopt);
    ASSERT_TRUE(second.success);
    EXPECT_EQ(second.value, (Size{1440, 810}));
    // Rewriting it here would record the 4K display as already mirrored, and the final restore
    // would then bring back that state instead of the original one.
    EXPECT_EQ(readFile(journal()), journalText);  // the journal from before the first
    const DisplayID first = servedBy(kExt4k);

    EXPECT_EQ(engine->disable(kExt1080).value, true);
    loop.advance(1.0);
    // Only this display is compared, because the other is still mirrored and the full layouts
    // would differ.
    EXPECT_EQ(layoutOf(ws).at(kExt1080), before.at(kExt1080));
    // The same ID as before: the remaining virtual display was left alone, not made anew.
    EXPECT_EQ(servedBy(kExt4k), first);
    EXPECT_TRUE(engine->holdsLock());
    EXPECT_EQ(readFile(journal()), journalText);
    EXPECT_EQ(engine->virtualDisplays(), std::vector<DisplayID>{kExt4k});
    // A display without one: nothing to do.
    EXPECT_EQ(engine->disable(kExt1080).value, true);
    EXPECT_EQ(engine->disable(kBuiltin).value, true);

    EXPECT_EQ(engine->disable(kExt4k).value, true);
    loop.advance(1.0);
    EXPECT_EQ(layoutOf(ws), before);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->holdsLock());
}

// The lock stays with the engine for as long as one of its virtual displays lives, even when a
// restore can't put the journal back.
TEST_F(VirtualDisplayTest, TheLockIsKeptWhileVirtualDisplaysLive) {
    ASSERT_TRUE(engine->enable(kExt4k, std::nullopt).success);
    const auto text = readFile(journal());
    // Without the journal a restore has no layout to go back to, so it must fail and leave the
    // virtual display running.
    std::filesystem::remove(journal());
    EXPECT_EQ(engine->restore().reason, HiDPIError::restoreFailed);
    EXPECT_TRUE(engine->holdsLock());
    EXPECT_EQ(engine->virtualDisplays(), std::vector<DisplayID>{kExt4k});
    // Tries to take the lock as another owner, which proves it is really held and not just
    // reported so.
    EXPECT_FALSE(lumaren::testing::ForeignLock(engine->lockURL()).held());
    // A session refused meanwhile keeps it too.
    ASSERT_TRUE(machine.setFault("ws.online=fail"));
    // This failure path must not release a lock that the virtual display already needed.
    EXPECT_FALSE(engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor).success);
    machine.clearFault("all");
    EXPECT_TRUE(engine->holdsLock());

    // Putting the saved text back lets the last restore succeed, and only then is the lock
    // released.
    writeFile(journal(), text);
    EXPECT_TRUE(engine->disableAll().success);
    EXPECT_FALSE(engine->holdsLock());
    EXPECT_TRUE(engine->virtualDisplays().empty());
}

// Waiting for the virtual display's mode while the main loop turns: the screen changes the new
// display causes reach reconcile() and leave it be; a restore meanwhile ends the wait at once.
TEST_F(VirtualDisplayTest, ScreenChangesDuringSetupLeaveItAndARestoreEndsItAtOnce) {
    const auto before = layoutOf(ws);
    int turns = 0;
    // The engine calls this while it waits. Advancing the loop here delivers screen changes while
    // enable() is still running.
    pump = [&](double seconds) {
        ++turns;
        loop.advance(seconds);
    };
    const auto enabled = engine->enable(kExt4k, std::nullopt);
    ASSERT_TRUE(enabled.success) << displaykit::rawValue(*enabled.reason);
    EXPECT_GE(turns, 2);
    EXPECT_GT(machine.events().ofKind("screens.params").size(), 0u);
    loop.advance(1.0);
    EXPECT_NE(servedBy(kExt4k), 0u);
    // The second half needs a clean start: no virtual display, journal or lock left over.
    ASSERT_TRUE(engine->disableAll().success);
    loop.advance(1.0);

    bool slept = false;
    pump = [&](double seconds) {
        // Sleeps on the first turn only. That triggers a restore from inside the wait, taking away
        // the display enable() is waiting for.
        if (!slept) {
            slept = true;
            ASSERT_TRUE(machine.sleep());
        }
        loop.advance(seconds);
    };
    const auto interrupted = engine->enable(kExt4k, std::nullopt);
    // The wait notices that its display is gone and reports that, rather than running on to the
    // six-second timeout.
    EXPECT_EQ(interrupted.reason, HiDPIError::virtualDisplayFailed);
    EXPECT_LT(interrupted.elapsedMs, 500.0);
    loop.advance(1.0);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_EQ(ws.mirrorMaster(kExt4k), 0u);
    EXPECT_FALSE(std::filesystem::exists(journal()));
    EXPECT_FALSE(engine->holdsLock());
    ASSERT_TRUE(machine.wake());
    loop.advance(1.0);
    // The full layout is compared only after waking, once the loop has handled the change.
    EXPECT_EQ(layoutOf(ws), before);
}
