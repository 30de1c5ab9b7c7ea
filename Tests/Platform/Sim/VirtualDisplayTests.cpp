/*
 * Drives virtual displays and gamma tables through the simulated window server and checks what it
 * reports at each stage. Time is virtual: applying settings moves the clock by 0.1 s, settle()
 * runs what is due without moving it, and loop.advance() brings on the later steps, such as the
 * full mode list or a released display's removal. Clearing the reports before a step keeps the
 * next summary to that step's changes. Failures come from named faults set on the machine, for one
 * call or until cleared.
 */
#include "Platform/Sim/MirrorDescriptor.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ConfigRef;
using platform::ConfigScope;
using platform::VirtualDisplaySettings;

namespace {

// The 9000x9000 entry lies outside the maximum and yields no mode, so the minted list has four
// entries, not six.
VirtualDisplaySettings hiDPISettings() {
    // A looks-like size of 2560x1440: first its pixels, then its own size.
    return {true, {{5120, 2880, 60}, {2560, 1440, 60}, {9000, 9000, 60}}};
}

}  // namespace

using VirtualDisplays = MachineTest;

TEST_F(VirtualDisplays, ComeOnlineInTheirFirstModeMintTheirListAndLeaveWhenReleased) {
    auto vd = ws.createVirtualDisplay(mirrorDescriptor());
    ASSERT_TRUE(vd);
    const DisplayID number = vd->displayID();
    EXPECT_EQ(number, 0x100u);
    EXPECT_FALSE(ws.isOnline(number));

    // The wait is inside applySettings: the clock has moved 0.1 s before the test advances
    // anything.
    const double start = loop.clock().monotonic();
    ASSERT_TRUE(vd->applySettings(hiDPISettings()));
    EXPECT_DOUBLE_EQ(loop.clock().monotonic() - start, 0.1);
    settle();
    EXPECT_EQ(reports.summaries()[number], Flag::add);
    EXPECT_EQ(ws.onlineDisplays().value().back(), number);
    EXPECT_EQ(ws.currentMode(number)->width, 5120u);
    EXPECT_EQ(ws.currentMode(number)->pixelWidth, 5120u);
    EXPECT_EQ(ws.modes(number, true)->size(), 1u);
    // Display 2 starts at x = 1512 and is 1920 wide, which puts the new display at 3432.
    EXPECT_EQ(ws.bounds(number).origin.x, 1512 + 1920);  // right of the rightmost
    EXPECT_EQ(ws.vendorNumber(number), 0xEEEEu);
    EXPECT_EQ(ws.serialNumber(number), 0x4D495252u);
    EXPECT_EQ(ws.gammaCapacity(number), 256u);
    // The vendor number stands in the first group; the serial's digits, 4D49 and 5252, fill the
    // fourth and open the fifth.
    EXPECT_EQ(ws.uuid(number)->toString(), "0000EEEE-0000-7A86-4D49-525200000001");
    EXPECT_EQ(machine.screens().screens().back().localizedName, "SIM-27U4K (Lumaren)");

    // 0.15 s later the full list: per declared mode within the maximum a 1x mode and a HiDPI
    // twin of half its size in points at its pixels.
    reports.clear();
    loop.advance(0.15);
    EXPECT_EQ(reports.summaries()[number], Flag::setMode);
    auto modes = ws.modes(number, true).value();
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> sizes;
    for (const auto& m : modes) sizes.emplace_back(m.width, m.height, m.pixelWidth);
    // 5120x2880 gives itself at 1x and 2560x1440 drawn with 5120 pixels across; 2560x1440 gives
    // itself at 1x and 1280x720 with 2560 across. Two entries share the size 2560x1440, so only
    // the pixel width tells them apart.
    EXPECT_EQ(sizes,
              (decltype(sizes){
                  {5120, 2880, 5120}, {2560, 1440, 5120}, {2560, 1440, 2560}, {1280, 720, 2560}}));
    // Ids count from 1 in list order.
    EXPECT_EQ(modes[0].id, 1);
    EXPECT_EQ(modes[3].id, 4);

    // Releasing it: gone 0.1 s later; its number is never given out again.
    reports.clear();
    // Dropping the last handle starts the removal; since settle() leaves the clock alone, the
    // display is still online until the 0.1 s have passed.
    vd.reset();
    settle();
    EXPECT_TRUE(ws.isOnline(number));
    loop.advance(0.1);
    EXPECT_FALSE(ws.isOnline(number));
    EXPECT_EQ(reports.summaries()[number], Flag::remove);
    auto next = ws.createVirtualDisplay(mirrorDescriptor());
    EXPECT_EQ(next->displayID(), 0x101u);
}

TEST_F(VirtualDisplays, MirrorsOntoThemAreUndoneWhenTheyGo) {
    auto vd = ws.createVirtualDisplay(mirrorDescriptor());
    ASSERT_TRUE(vd->applySettings(hiDPISettings()));
    // The HiDPI 2560x1440 mode chosen below exists only once the full list has been minted.
    loop.advance(0.15);
    const DisplayID number = vd->displayID();
    ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef c) {
        ASSERT_TRUE(ws.configMode(c, number, findMode(ws, number, 2560, 1440, true, 60)));
        ASSERT_TRUE(ws.configMirror(c, 2, number));
    }));
    EXPECT_EQ(ws.mirrorMaster(2), number);
    // A mirror takes its master's size in points, 2560x1440 here, and not the 5120x2880 pixels
    // behind it.
    EXPECT_EQ(ws.bounds(2).size, (platform::Size{2560, 1440}));
    // Delivers the reports of the mirroring itself before they are cleared, so they can't mix with
    // those of the removal.
    settle();
    reports.clear();
    vd.reset();
    loop.advance(0.1);
    EXPECT_EQ(ws.mirrorMaster(2), platform::kNullDisplay);
    EXPECT_EQ(ws.bounds(2), (platform::Rect{{1512, 0}, {1920, 1080}}));
    // Display 2 gets its own place and size back, hence moved along with unmirror.
    EXPECT_EQ(reports.summaries()[2], Flag::unmirror | Flag::moved);
    EXPECT_EQ(reports.summaries()[number], Flag::remove);
}

TEST_F(VirtualDisplays, AProcessThatEndsTakesItsDisplaysMirrorsAndGammaWithIt) {
    // A second process with its own view of the same machine: what it sets up through otherWs is
    // visible through ws.
    const sim::ProcessIdentity other{424242, 7};
    auto otherWs = machine.windowServerFor(other);
    auto vd = otherWs->createVirtualDisplay(mirrorDescriptor());
    ASSERT_TRUE(vd->applySettings(hiDPISettings()));
    const DisplayID number = vd->displayID();
    ASSERT_TRUE(transact(*otherWs, ConfigScope::appOnly,
                         [&](ConfigRef c) { otherWs->configMirror(c, 2, number); }));
    const std::vector<float> dim(256, 0.5f);
    ASSERT_TRUE(otherWs->setGammaTable(3, dim, dim, dim));
    EXPECT_EQ(ws.mirrorMaster(2), number);

    settle();
    reports.clear();
    // No clock advance is needed here, unlike after releasing a handle: settle() alone shows the
    // display gone.
    machine.processEnded(other);
    settle();
    EXPECT_FALSE(ws.isOnline(number));
    EXPECT_EQ(ws.mirrorMaster(2), platform::kNullDisplay);
    // The dimmed table ended in 0.5; a last sample of 1.0 shows that the process's gamma went with
    // it.
    EXPECT_EQ(ws.gammaTable(3, 1024)->red.back(), 1.0f);
    EXPECT_EQ(reports.summaries(), (std::map<DisplayID, std::uint32_t>{
                                       {2, Flag::unmirror | Flag::moved}, {number, Flag::remove}}));
    // The handle outliving its display does nothing harmful.
    vd.reset();
    loop.advance(1.0);
}

TEST_F(VirtualDisplays, CreationSettingsMintingAndNumbersCanFail) {
    // With count:1 the fault is used up by the first call, so the same call right after it
    // succeeds.
    ASSERT_TRUE(machine.setFault("vd.create=refuse", "count:1"));
    EXPECT_FALSE(ws.createVirtualDisplay(mirrorDescriptor()));
    auto vd = ws.createVirtualDisplay(mirrorDescriptor());
    ASSERT_TRUE(vd);

    // A failed apply leaves the display offline but its handle usable: the next apply on it
    // succeeds.
    ASSERT_TRUE(machine.setFault("vd.apply=fail", "count:1"));
    EXPECT_FALSE(vd->applySettings(hiDPISettings()));
    EXPECT_FALSE(ws.isOnline(vd->displayID()));

    // Set without a count, so it lasts until cleared. Five seconds are far beyond the usual 0.15
    // s, yet the list keeps its single first mode.
    ASSERT_TRUE(machine.setFault("vd.mint=never"));
    ASSERT_TRUE(vd->applySettings(hiDPISettings()));
    loop.advance(5.0);
    EXPECT_EQ(ws.modes(vd->displayID(), true)->size(), 1u);

    ASSERT_TRUE(machine.setFault("vd.number=0"));
    EXPECT_EQ(vd->displayID(), 0u);
    machine.clearFault("all");

    // Settings without a mode inside the maximum are refused.
    EXPECT_FALSE(vd->applySettings({false, {{8000, 8000, 60}}}));

    // At most 16 virtual displays.
    std::vector<std::shared_ptr<platform::VirtualDisplay>> many;
    // The display held by vd counts towards the limit, so 15 of the 20 attempts succeed.
    for (int i = 0; i < 20; ++i)
        if (auto d = ws.createVirtualDisplay(mirrorDescriptor())) many.push_back(d);
    EXPECT_EQ(many.size(), 15u);
}

using Gamma = MachineTest;

TEST_F(Gamma, TablesAndFormulasReadBackAsWritten) {
    EXPECT_EQ(ws.gammaCapacity(1), 1024u);
    // Identity before anything is written.
    auto identity = ws.gammaTable(2, 256).value();
    ASSERT_EQ(identity.red.size(), 256u);
    EXPECT_FLOAT_EQ(identity.red.front(), 0.0f);
    EXPECT_FLOAT_EQ(identity.green.back(), 1.0f);

    // Values above 1.0 are kept.
    std::vector<float> red(256), green(256), blue(256);
    // Red climbs to 1.5, green to 1.0 and blue stays flat, so the channels can't be mistaken for
    // one another.
    for (int i = 0; i < 256; ++i) {
        red[i] = i / 255.0f * 1.5f;
        green[i] = i / 255.0f;
        blue[i] = 0.25f;
    }
    ASSERT_TRUE(ws.setGammaTable(2, red, green, blue));
    // Asking for 1024 samples returns the 256 that were written, not a stretched table; the
    // comparison covers the length too.
    auto back = ws.gammaTable(2, 1024).value();
    EXPECT_EQ(back.red, red);
    EXPECT_EQ(back.blue, blue);
    EXPECT_EQ(machine.events().ofKind("ws.gamma").back()["last"],
              (nlohmann::json{1.5f, 1.0f, 0.25f}));

    // More samples than the display holds are resampled to its capacity.
    std::vector<float> ramp(2048);
    for (int i = 0; i < 2048; ++i) ramp[i] = i / 2047.0f;
    ASSERT_TRUE(ws.setGammaTable(2, ramp, ramp, ramp));
    back = ws.gammaTable(2, 4096).value();
    // The table holds 1024 samples though 2048 were written and 4096 asked for. Entry 512 of the
    // resampled ramp is 512/1023, about 0.5005.
    ASSERT_EQ(back.red.size(), 1024u);
    EXPECT_FLOAT_EQ(back.red.back(), 1.0f);
    EXPECT_NEAR(back.red[512], 512 / 1023.0f, 1e-6);

    platform::GammaFormula f;
    f.redMin = 0.1f;
    f.redMax = 0.9f;
    f.redGamma = 2.0f;
    ASSERT_TRUE(ws.setGammaFormula(2, f));
    // Three samples fall at inputs 0, 0.5 and 1. The middle one is 0.1 + (0.9 - 0.1) * 0.5^2 =
    // 0.3.
    back = ws.gammaTable(2, 3).value();
    EXPECT_NEAR(back.red[0], 0.1f, 1e-6);
    EXPECT_NEAR(back.red[1], 0.1f + 0.8f * 0.25f, 1e-3);
    EXPECT_NEAR(back.red[2], 0.9f, 1e-6);

    // Channels of unequal length are refused, and so is a display number the world doesn't have.
    EXPECT_FALSE(ws.setGammaTable(2, red, green, std::vector<float>(3)));
    EXPECT_FALSE(ws.setGammaTable(9, red, green, blue));
}

TEST_F(Gamma, CanBeRefusedReadBackDifferentOrMissing) {
    const std::vector<float> half(256, 0.5f);
    // The part after @ limits the fault to one display, so display 3 still takes the same table.
    ASSERT_TRUE(machine.setFault("ws.gamma.set@ext4k=refuse"));
    EXPECT_FALSE(ws.setGammaTable(2, half, half, half));
    EXPECT_TRUE(ws.setGammaTable(3, half, half, half));
    ASSERT_TRUE(machine.setFault("ws.gamma.readback=mismatch"));
    EXPECT_NE(ws.gammaTable(3, 256)->red, half);
    // A capacity of zero means that no table can be set, though the refusing fault above names
    // only ext4k.
    ASSERT_TRUE(machine.setFault("ws.gamma.capacity@ext1080=0"));
    EXPECT_EQ(ws.gammaCapacity(3), 0u);
    EXPECT_FALSE(ws.setGammaTable(3, half, half, half));
}
