#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "LumarenApp/VirtualDisplayTestSupport.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/hidpi/MirrorService.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "Platform/Sim/ProcessIdentity.hpp"

using namespace lumaren;
using namespace lumaren::virtualtest;

namespace {

constexpr std::uint32_t kMirrorSerial = 0x4D495252;

// uw34 plugged into the default world, a display list with the mirrored-HiDPI service beside it.
struct MirroredModeTest : MachineFixture {
    MirroredModeTest() {
        service = std::make_unique<MirroredModeService>(MirroredModeService::Dependencies{
            .loop = loop,
            .windowServer = ws,
            .defaults = defaults,
            .reconfigEvents = reconfig,
            .resolution = resolution,
            .mirror = mirror,
            .panelGuard = guard,
            .takeLayoutSnapshot = takeSnapshot,
            .usage = &usage,
            .nameFormat = "%s (Lumaren)",
        });
    }
    void SetUp() override {
        auto plugged = machine.plug("uw34");
        ASSERT_TRUE(plugged);
        uw = *plugged;
        DisplayNeighbours neighbours;
        neighbours.mirroredMode = service.get();
        manager = std::make_unique<DisplayManager>(DisplayManager::Dependencies{
            loop, ws, machine.screens(), machine.registry(), machine.nativeBrightness(), defaults,
            reconfig, accessor, neighbours, false});
        loop.advance(1.0);
    }
    void TearDown() override {
        settleAll();
        manager.reset();
        service.reset();
    }

    std::shared_ptr<DisplayInfo> info(DisplayID id) {
        for (const auto& d : manager->displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
    std::shared_ptr<DisplayInfo> ultraWide() { return info(uw); }
    std::vector<DisplayID> mirrorDisplays() {
        std::vector<DisplayID> out;
        for (auto d : ownDisplays())
            if (ws.serialNumber(d) == kMirrorSerial) out.push_back(d);
        return out;
    }
    std::optional<bool> apply(int w, int h) {
        return run(service->performApplyAction(ultraWide(), w, h));
    }
    std::string savedSize() {
        const auto values = service->saved();
        auto it = values.find(ultraWide() ? ultraWide()->displayUUID() : uuid);
        return it == values.end() ? "" : it->second;
    }
    std::size_t transactions() { return events("ws.transaction"); }

    MirrorService mirror{{.windowServer = ws, .transactions = &resolution.transactionQueue()}};
    std::unique_ptr<MirroredModeService> service;
    DisplayManagerAccessor accessor;
    std::unique_ptr<DisplayManager> manager;
    DisplayID uw = 0;
    std::string uuid;
};

}  // namespace

TEST_F(MirroredModeTest, AFreshApplyMirrorsTheDisplayOntoOneNewMirrorDisplay) {
    ASSERT_TRUE(ultraWide());
    EXPECT_EQ(MirroredModeService::beyondCapStops(*ultraWide()).size(), 107u);
    EXPECT_EQ(apply(3008, 1259), true);

    const auto mirrors = mirrorDisplays();
    ASSERT_EQ(mirrors.size(), 1u);
    const DisplayID v = mirrors[0];
    EXPECT_EQ(ws.modelNumber(v), 0x31A1u ^ 0x3422u);
    EXPECT_EQ(machine.events().ofKind("vd.create").back()["name"], "SIM-34UW (Lumaren)");
    const auto current = ws.currentMode(v);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->width, 3008u);
    EXPECT_EQ(current->pixelWidth, 6016u);
    EXPECT_EQ(current->refreshRate, 100);  // the physical display's rate
    EXPECT_EQ(ws.mirrorMaster(uw), v);
    EXPECT_EQ(service->activePhysicalIDs.get(), (std::set<DisplayID>{uw}));
    EXPECT_TRUE(service->isShownThroughMirror(uw));
    EXPECT_EQ(savedSize(), "3008x1259");
    // The display list keeps the mirror display out, and the entry survives its refreshes.
    loop.advance(2.0);
    EXPECT_FALSE(info(v));
    EXPECT_EQ(service->activePhysicalIDs.get(), (std::set<DisplayID>{uw}));

    // A second size reuses the mirror display, and is remembered too.
    const auto stops = MirroredModeService::beyondCapStops(*ultraWide());
    const auto second = stops[40];
    EXPECT_EQ(apply(second.width, second.height), true);
    EXPECT_EQ(events("vd.create"), 1u);
    EXPECT_EQ(mirrorDisplays(), mirrors);
    EXPECT_EQ(static_cast<int>(ws.currentMode(v)->width), second.width);
    EXPECT_EQ(savedSize(), std::to_string(second.width) + "x" + std::to_string(second.height));

    // Undo: the mirror ends and the mirror display goes.
    EXPECT_EQ(run(service->restore(uw)), true);
    loop.advance(1.0);
    EXPECT_TRUE(mirrorDisplays().empty());
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
    EXPECT_TRUE(service->activePhysicalIDs.get().empty());
    const auto before = transactions();
    EXPECT_EQ(run(service->restore(uw)), true);  // nothing to undo: no window-server call
    EXPECT_EQ(transactions(), before);
}

// The mirror set stands where the display stood; the new mirror display, placed right of the
// rightmost display, would otherwise leave a gap there.
TEST_F(MirroredModeTest, TheMirrorSetKeepsTheDisplaysPlace) {
    const auto place = ws.bounds(uw).origin;
    ASSERT_EQ(apply(3008, 1259), true);
    const auto mirrors = mirrorDisplays();
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(ws.bounds(mirrors[0]).origin, place);
    EXPECT_EQ(ws.bounds(uw).origin, place);
    // Undone, the display is still there.
    EXPECT_EQ(run(service->restore(uw)), true);
    EXPECT_EQ(ws.bounds(uw).origin, place);
}

TEST_F(MirroredModeTest, AMirrorDisplayThatNeverListsTheTwinIsGivenUp) {
    ASSERT_TRUE(machine.setFault("vd.mint=never"));
    const double started = now();
    EXPECT_EQ(apply(3008, 1259), false);
    // Ten checks with nine waits of up to 0.4 s between them (the mirror display's own arrival
    // may end one early).
    EXPECT_GE(finishedAt - started, 3.2);
    EXPECT_LT(finishedAt - started, 4.2);
    EXPECT_TRUE(logged("setLooksLike 3008x1259 on"));
    EXPECT_TRUE(logged("gave up after 10 attempts, 1 modes enumerated, HiDPI twin never minted"));
    loop.advance(1.0);
    EXPECT_TRUE(mirrorDisplays().empty());
    EXPECT_TRUE(service->activePhysicalIDs.get().empty());
    EXPECT_EQ(savedSize(), "");
}

// A mirror the window server did not take is a failure, and leaves nothing behind.
TEST_F(MirroredModeTest, ARefusedMirrorFailsAndLeavesNothing) {
    ASSERT_TRUE(machine.setFault("ws.config.mirror=fail"));
    EXPECT_EQ(apply(3008, 1259), false);
    loop.advance(1.0);
    EXPECT_TRUE(mirrorDisplays().empty());
    EXPECT_TRUE(service->activePhysicalIDs.get().empty());
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
    EXPECT_EQ(savedSize(), "");

    // The mirror service itself: equal displays, an offline master, and the refusal.
    EXPECT_EQ(run(mirror.enableMirror(uw, uw)), false);
    machine.clearFault("all");
    EXPECT_EQ(run(mirror.enableMirror(999, uw)), false);
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
}

TEST_F(MirroredModeTest, BuiltInDisplaysAndARefusedSnapshotGetNoMirrorDisplay) {
    EXPECT_EQ(run(service->performApplyAction(info(1), 1200, 800)), false);
    snapshotSucceeds = false;
    EXPECT_EQ(apply(3008, 1259), false);
    EXPECT_EQ(events("vd.create"), 0u);
}

// The layout journal's owner lock held by another process: nothing is created.
TEST_F(MirroredModeTest, NothingIsCreatedWhileAnotherProcessHoldsTheLayoutLock) {
    std::filesystem::create_directories(engine.lockURL().parent_path());
    const int fd = ::open(engine.lockURL().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(apply(3008, 1259), false);
    EXPECT_EQ(events("vd.create"), 0u);
    ::close(fd);
}

TEST_F(MirroredModeTest, UnplugDropsTheEntryQuietlyAndReplugBringsTheMirrorBack) {
    ASSERT_EQ(apply(3008, 1259), true);
    uuid = ultraWide()->displayUUID();
    const auto before = transactions();
    ASSERT_TRUE(machine.unplug("uw34"));
    loop.advance(1.0);
    EXPECT_TRUE(service->activePhysicalIDs.get().empty());
    EXPECT_EQ(transactions(), before);  // no window-server call
    EXPECT_EQ(savedSize(), "3008x1259");
    EXPECT_TRUE(mirrorDisplays().empty());

    auto back = machine.plug("uw34");
    ASSERT_TRUE(back);
    uw = *back;
    loop.advance(8.0);
    EXPECT_EQ(service->activePhysicalIDs.get(), (std::set<DisplayID>{uw}));
    const auto mirrors = mirrorDisplays();
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(ws.mirrorMaster(uw), mirrors[0]);
    ASSERT_FALSE(usage.actions().empty());
    EXPECT_EQ(usage.actions().back().name, "mirror_hidpi");
    EXPECT_TRUE(usage.actions().back().success);
}

TEST_F(MirroredModeTest, RememberedTexts) {
    struct Case {
        const char* text;
        bool applied;
    };
    for (const auto& c : std::vector<Case>{
             {"3008x", false}, {"axb", false}, {"3008x1260", false}, {"3008x1259", true}}) {
        defaults.setObject(MirroredModeService::kSavedKey,
                           nlohmann::json{{ultraWide()->displayUUID(), c.text}});
        run(service->reapplySaved(ultraWide()));
        EXPECT_EQ(service->isShownThroughMirror(uw), c.applied) << c.text;
        EXPECT_EQ(savedSize(), c.text);  // kept either way
        if (!c.applied) {
            EXPECT_TRUE(logged(std::string("reapply ") + c.text + ": no longer a mirror stop on"));
        }
    }
    // Already mirrored: not applied twice.
    const auto created = events("vd.create");
    run(service->reapplySaved(ultraWide()));
    EXPECT_EQ(events("vd.create"), created);
    // Forgetting removes only this display's entry.
    service->forgetSaved(*ultraWide());
    EXPECT_EQ(savedSize(), "");
}

TEST_F(MirroredModeTest, AnotherProcesssStrandedMirrorIsFreedButOursNeverIs) {
    ASSERT_EQ(apply(3008, 1259), true);
    service->recoverStrandedMirrors();
    loop.advance(1.0);
    EXPECT_NE(ws.mirrorMaster(uw), platform::kNullDisplay);

    // Another process mirrored the 1080p monitor onto its own mirror display, then ended
    // without the display going with it.
    ASSERT_TRUE(machine.setFault("vd.outliveOwner"));
    const sim::ProcessIdentity other{999999, 1};
    auto otherWs = machine.windowServerFor(other);
    auto stranded = otherWs->createVirtualDisplay(
        {"Other (Lumaren)", 0xEEEE, 0x1111, kMirrorSerial, {500, 300}, 3840, 2160});
    ASSERT_TRUE(stranded && stranded->applySettings({true, {{3840, 2160, 60}, {1920, 1080, 60}}}));
    loop.advance(0.5);
    const DisplayID s = stranded->displayID();
    ASSERT_TRUE(MirrorService::configureMirror(*otherWs, 3, s));
    machine.processEnded(other);
    otherWs.reset();
    // The display list's next refresh frees it; the recovery command does the same.
    service->recoverStrandedMirrors();
    loop.advance(2.0);
    EXPECT_TRUE(logged("Freeing display 3 from stranded mirror display " + std::to_string(s)));
    EXPECT_EQ(ws.mirrorMaster(3), platform::kNullDisplay);
    EXPECT_NE(ws.mirrorMaster(uw), platform::kNullDisplay);
    EXPECT_TRUE(service->isShownThroughMirror(uw));
}

TEST_F(MirroredModeTest, QuittingEndsEveryMirrorWithinItsBound) {
    ASSERT_EQ(apply(3008, 1259), true);
    service->teardownAll();
    EXPECT_TRUE(service->activePhysicalIDs.get().empty());
    loop.advance(1.0);
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
    EXPECT_TRUE(mirrorDisplays().empty());
    EXPECT_EQ(savedSize(), "3008x1259");  // back at the next launch
}

TEST_F(MirroredModeTest, AHungWindowServerDoesNotHoldUpQuitting) {
    ASSERT_EQ(apply(3008, 1259), true);
    ASSERT_TRUE(machine.setFault("ws.config.complete=hang"));
    const double started = now();
    service->teardownAll();
    EXPECT_LE(now() - started, MirroredModeService::kTeardownWait + 0.01);
    EXPECT_TRUE(service->activePhysicalIDs.get().empty());
    // Letting the mirror display go ends the mirror all the same.
    loop.advance(1.0);
    EXPECT_TRUE(mirrorDisplays().empty());
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
}

// The layout goes back before sleep and after wake, which ends the mirror: the mirror display
// left behind goes with the entry.
TEST_F(MirroredModeTest, AfterSleepAndWakeNoMirrorDisplayIsLeftUnmirrored) {
    ASSERT_EQ(apply(3008, 1259), true);
    ASSERT_TRUE(machine.sleep());
    loop.advance(2.0);
    ASSERT_TRUE(machine.wake());
    loop.advance(5.0);
    for (const auto v : mirrorDisplays()) {
        bool mirrored = false;
        for (auto d : ws.onlineDisplays().value_or(std::vector<DisplayID>{}))
            mirrored = mirrored || ws.mirrorMaster(d) == v;
        EXPECT_TRUE(mirrored) << "display " << v << " is left unmirrored";
    }
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
    EXPECT_TRUE(mirrorDisplays().empty());
    EXPECT_FALSE(service->isShownThroughMirror(uw));
    EXPECT_EQ(savedSize(), "3008x1259");
}

// Two applies asked for at once run one after the other: the second reuses the first's display.
TEST_F(MirroredModeTest, TwoQuickAppliesLeaveOneMirrorAtTheLastSize) {
    const auto stops = MirroredModeService::beyondCapStops(*ultraWide());
    auto a = std::make_shared<std::optional<bool>>();
    auto b = std::make_shared<std::optional<bool>>();
    start(service->performApplyAction(ultraWide(), 3008, 1259), a);
    start(service->performApplyAction(ultraWide(), stops[60].width, stops[60].height), b);
    for (int i = 0; i < 400 && !*b; ++i) loop.advance(0.05);
    EXPECT_EQ(*a, true);
    EXPECT_EQ(*b, true);
    loop.advance(2.0);
    const auto mirrors = mirrorDisplays();
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(ws.mirrorMaster(uw), mirrors[0]);
    EXPECT_EQ(static_cast<int>(ws.currentMode(mirrors[0])->width), stops[60].width);
    EXPECT_TRUE(service->isShownThroughMirror(uw));
}

// The clean-up after a creation lowers only its own raise of the panel guard.
TEST_F(MirroredModeTest, TheGuardStaysUpForALaterParty) {
    ASSERT_EQ(apply(3008, 1259), true);
    EXPECT_TRUE(guard.suppressAutoDismiss);
    const int later = guard.begin();
    loop.advance(2.0);
    EXPECT_TRUE(guard.suppressAutoDismiss);
    guard.clear(later);
    EXPECT_FALSE(guard.suppressAutoDismiss);
}
