// The panel's block list (ids, order, hosted views, open tests, rebuild and reorder) and the
// subscriptions that keep it current.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>

#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/panel/BlockHost.hpp"
#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"
#include "LumarenApp/views/panel/CountedHostingView.hpp"
#include "LumarenApp/views/panel/DemoSnapshot.hpp"
#include "LumarenApp/views/panel/ExpandableRowStateful.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren {
namespace {

using platform::DisplayID;

// The canvas as the block list sees it: what it was handed and asked, in order.
struct RecordingCanvas final : PanelBlockCanvas {
    // The stored blocks stay until the next setBlocks replaces them, so a test can change the
    // state and ask their open tests again without building anything.
    std::vector<HostedPanelBlock> blocks;
    HostedPanelBlock footer;
    int sets = 0;
    int snaps = 0;
    int applies = 0;
    // The answer reorderSections gives. False makes the builder carry on with a full rebuild, the
    // path RebuildReorderOrNothing takes on purpose.
    bool canReorder = true;
    // Answers hasPanel. False at first, as if no panel were installed yet; the appearance test
    // turns it on halfway through.
    bool installed = false;
    std::vector<std::vector<std::string>> reorders;
    std::vector<std::pair<std::string, double>> heights;
    // One list for three different calls, so that their order relative to each other can be
    // checked and not just that each one happened.
    std::vector<std::string> appearance;

    // Every block's view made at once, open or not, so the views' making shows here.
    void setBlocks(std::vector<HostedPanelBlock> b, HostedPanelBlock f) override {
        // Stored before ensureHost runs, so the hosts belong to the blocks that block() later
        // hands out and not to a passing copy.
        blocks = std::move(b);
        footer = std::move(f);
        for (auto& block : blocks) block.ensureHost();
        footer.ensureHost();
        ++sets;
    }
    void snapToTargets() override { ++snaps; }
    bool reorderSections(const std::vector<std::string>& uuids) override {
        // Recorded before the answer, so a refused reorder still counts: after one accepted and
        // one refused attempt the list holds two entries.
        reorders.push_back(uuids);
        return canReorder;
    }
    // Repeated reports for one id are all kept, in order. A reader that wants the final height has
    // to take the last one.
    void contentChanged(const std::string& id, double h) override { heights.push_back({id, h}); }
    void requestApply() override { ++applies; }
    bool hasPanel() const override { return installed; }
    void useFlightShadow() override { appearance.push_back("shadow"); }
    void tintBands() override { appearance.push_back("tint"); }
    void retintViews(const Theme& theme) override {
        appearance.push_back(theme.dark ? "views dark" : "views light");
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& b : blocks) out.push_back(b.id);
        return out;
    }
    // The reference points into the stored list and dies with the next setBlocks. An unknown id
    // throws, which fails the test at once with the id in the message.
    const HostedPanelBlock& block(const std::string& id) const {
        for (const auto& b : blocks)
            if (b.id == id) return b;
        throw std::runtime_error("no block " + id);
    }
    // Calls each block's open test afresh, so the result follows the state, the fixture's switches
    // and the display counts at this moment, with no rebuild in between.
    std::set<std::string> openIDs() const {
        std::set<std::string> out;
        for (const auto& b : blocks)
            if (b.open()) out.insert(b.id);
        return out;
    }
};

// Writes into the same log as the fixture's closePanel callback, which is how the order of closing
// and showing becomes visible. The log is borrowed and has to outlive this object.
struct SettingsLog final : SettingsWindowShow {
    std::vector<std::string>* log;
    explicit SettingsLog(std::vector<std::string>* l) : log(l) {}
    void show(const std::optional<std::string>& tab) override {
        // An absent tab means the window stays on its current page; it is logged as "(current)" to
        // keep it apart from a named page.
        log->push_back("show " + tab.value_or("(current)"));
    }
};

// The whole list when no display is visible, in order. The footer is missing because the canvas
// receives it separately. kGlobalRows repeats these ids with their layout values, so a new global
// block has to go into both.
const std::vector<std::string> kGlobalIDs = {
    "reconnect",   "combinedHeader", "combined",        "combinedVolume", "effects", "presets",
    "toolshead",   "keepawake",      "keepawake-times", "toolsA",         "vdrows",  "toolsB",
    "arrangerows", "settingshead",   "settings",        "update"};

// The members are declared in the order they depend on each other: the machine needs the loop's
// clock, the context needs the machine and the defaults, and the builder needs nearly all of them.
// Tests change the plain fields and then call the builder, whose callbacks read those fields.
struct PanelBlocksTest : ::testing::Test {
    // This body runs before the members are destroyed, so the clock is shut down while the machine
    // and the builder still exist. Members of a derived fixture are already gone by then.
    ~PanelBlocksTest() override { loop.manualClock().shutdown(); }

    // Each call makes a new object with a new serial, even for an id used before. A test that
    // needs the builder to see the same display twice must keep the pointer and pass it again.
    std::shared_ptr<DisplayInfo> display(DisplayID id) { return DisplayInfo::make(context, id); }
    // A temporary object is enough here, because the UUID depends on the display and stays the
    // same from one object to the next, unlike the serial.
    std::string uuid(DisplayID id) { return display(id)->displayUUID(); }

    // The callbacks capture the fixture and read its fields when called, not when the builder is
    // made. That lets a test set visible, managerCount or combinedOn later and have the existing
    // builder and blocks see it.
    PanelBlockBuilder::Dependencies deps() {
        return {
            .context = {&loop, nullptr, {}},
            .state = state,
            .views = views,
            .canvas = canvas,
            .visibleDisplays = [this] { return visible; },
            .managerDisplayCount = [this] { return managerCount; },
            .showCombinedBrightness = [this] { return combinedOn; },
            .keepAwakeDisabled = [this] { return keepAwakeOff; },
            .effectsAvailable = [this] { return effects; },
            .closePanel = [this] { log.push_back("close"); },
            .settings = &settingsWindow,
        };
    }

    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "blocks.json"};
    std::shared_ptr<const DisplayInfo::Context> context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, machine.windowServer(), machine.screens(), defaults, nullptr});
    PanelSectionState state;
    PanelViews views;
    RecordingCanvas canvas;
    std::vector<std::string> log;
    // Declared after log, whose address it takes.
    SettingsLog settingsWindow{&log};
    DisplayList visible;
    // Kept apart from visible.size() on purpose: the arrangement rows depend on this count, the
    // combined rows on the visible list.
    std::size_t managerCount = 0;
    bool combinedOn = true;
    bool keepAwakeOff = false;
    bool effects = true;
    // Stays last: deps() binds state, views, canvas and settingsWindow, and all of them have to be
    // constructed by then. It also goes first on destruction, before the things it refers to.
    PanelBlockBuilder builder{deps()};
};

// The per-display rows: kind, pad, banded, liveInFlight, in list order.
struct Row {
    std::string kind;  // the id without the UUID
    // Ends up as the left margin of the hosted content; the registry test checks the 4 of
    // "dmode-tail-" that way.
    int pad;
    bool banded;
    // Compared with the block's liveInFlight. In the tables below it is true for the rows that
    // head something that opens, and false for the bodies.
    bool live;
};
// The 19 rows of one display in list order. Two displays therefore give 38 blocks ahead of the 16
// global ones, 54 in all.
const std::vector<Row> kDisplayRows = {
    {"dhead-", 0, false, true},        {"dgroup-picture-", 4, true, false},
    {"dres-head-", 4, true, true},     {"dres-body-", 4, true, false},
    {"dres-all-", 4, true, false},     {"dref-head-", 4, true, true},
    {"dref-body-", 4, true, false},    {"drot-head-", 4, true, true},
    {"drot-body-", 4, true, false},    {"dmode-tail-", 4, true, false},
    {"dgroup-color-", 4, true, false}, {"dprof-head-", 4, true, true},
    {"dprof-body-", 4, true, false},   {"dimg-head-", 4, true, true},
    {"dimg-body-", 4, true, false},    {"dmid-", 4, true, false},
    {"dinput-head-", 4, true, true},   {"dinput-body-", 4, true, false},
    {"dtail-", 4, true, false}};
// These ids are complete; no UUID is added to them.
const std::vector<Row> kGlobalRows = {
    {"reconnect", 0, false, false},       {"combinedHeader", 0, false, false},
    {"combined", 0, false, false},        {"combinedVolume", 0, false, false},
    {"effects", 0, false, false},         {"presets", 0, false, false},
    {"toolshead", 0, false, true},        {"keepawake", 8, false, true},
    {"keepawake-times", 8, false, false}, {"toolsA", 8, false, true},
    {"vdrows", 16, false, false},         {"toolsB", 8, false, true},
    {"arrangerows", 8, false, false},     {"settingshead", 0, false, true},
    {"settings", 8, false, false},        {"update", 0, false, false}};

TEST_F(PanelBlocksTest, TheListIsEachDisplaysSectionThenTheGlobalRowsThenTheFooter) {
    // The list function is called directly with its own state, so neither the builder nor the
    // canvas takes part in this test.
    PanelSectionState s;
    // The external display comes first to show that the sections follow the order of the given
    // list and not the display ids.
    const DisplayList displays = {display(kExt4k), display(kBuiltin)};
    const auto list = panelBlockList({.displays = displays, .state = &s, .effectsAvailable = true});
    std::vector<Row> expected;
    for (const auto& d : displays)
        for (auto r : kDisplayRows) {
            // The row is a copy, so adding the UUID leaves the shared table untouched for the
            // second display.
            r.kind += d->displayUUID();
            expected.push_back(r);
        }
    for (const auto& r : kGlobalRows) expected.push_back(r);
    // An assertion, not an expectation, because the loop below indexes both lists by the same
    // number and would run past the end of a shorter one.
    ASSERT_EQ(list.blocks.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& b = list.blocks[i];
        EXPECT_EQ(b.id, expected[i].kind) << i;
        EXPECT_EQ(b.pad, expected[i].pad) << b.id;
        EXPECT_EQ(b.banded, expected[i].banded) << b.id;
        EXPECT_EQ(b.liveInFlight, expected[i].live) << b.id;
    }
    EXPECT_EQ(list.footer.id, "footer");
    EXPECT_EQ(list.footer.view, "PanelFooterBlock");
    // The settings body's id ends in no UUID; the two group headers carry their titles.
    EXPECT_EQ(list.blocks[1].title, "Picture");
    // Positions count from the display's header at 0, so 1 and 10 are "dgroup-picture-" and
    // "dgroup-color-" of the first display. A row added before them in kDisplayRows shifts these
    // numbers.
    EXPECT_EQ(list.blocks[10].title, "Color");
}

// These switches decide whether a block exists at all, unlike the open tests, which leave a closed
// block in the list. A change to them therefore shows only after a rebuild.
TEST_F(PanelBlocksTest, BuildTimeDecisionsLeaveOutBlocks) {
    const struct {
        const char* what;
        bool keepAwakeOff;
        bool effects;
        std::vector<std::string> absent;
    } cases[] = {
        {"everything", false, true, {}},
        {"keep-awake switched off: toolsA follows toolshead",
         true,
         true,
         {"keepawake", "keepawake-times"}},
        {"no effects", false, false, {"effects"}},
    };
    for (const auto& c : cases) {
        keepAwakeOff = c.keepAwakeOff;
        effects = c.effects;
        // Forced because no display is visible: the signature is empty in each case, so an
        // unforced call would see no change and keep the previous case's list.
        builder.rebuildBlocksIfNeeded(true);
        std::vector<std::string> expected;
        for (const auto& id : kGlobalIDs)
            if (std::find(c.absent.begin(), c.absent.end(), id) == c.absent.end())
                expected.push_back(id);
        EXPECT_EQ(canvas.ids(), expected) << c.what;
        EXPECT_EQ(canvas.footer.id, "footer");
        // The builder's own list of keep-awake blocks has to agree with what the canvas got: the
        // button row and its times, or nothing.
        EXPECT_EQ(builder.keepAwakeBlocks().size(), c.keepAwakeOff ? 0u : 2u) << c.what;
    }
}

// One of the three features is enough. The table also shows that a feature is lost when just one
// of its functions is missing: without either the getter or the legacy setter the appearance
// doesn't count, and True Tone drops out without its availability call alone.
TEST_F(PanelBlocksTest, TheEffectsBlockNeedsTheAppearanceOrNightShiftOrTrueTone) {
    const struct {
        std::vector<const char*> absent;
        bool available;
    } cases[] = {
        {{}, true},
        {{"fx.appearance.get", "fx.blueLight"}, true},       // True Tone alone
        {{"fx.trueTone", "fx.blueLight"}, true},             // the appearance alone
        {{"fx.appearance.setLegacy", "fx.trueTone"}, true},  // Night Shift alone
        {{"fx.appearance.get", "fx.trueTone", "fx.blueLight"}, false},
        {{"fx.appearance.setLegacy", "fx.trueTone.available", "fx.blueLight"}, false},
    };
    for (const auto& c : cases) {
        // A fresh machine for each case, so the faults of one case don't carry over into the next.
        sim::Machine m{loop.clock(), sim::defaultWorld()};
        // A fault name the machine refuses stops the test here; otherwise the case would quietly
        // run against a machine that has everything.
        for (const char* fault : c.absent)
            ASSERT_TRUE(m.setFault(std::string(fault) + "=absent", "")) << fault;
        CoreBrightnessService core({.loop = loop, .effects = m.screenEffects()});
        // Gives anything the service has put on the loop a chance to run before its availability
        // is asked.
        loop.advance(1);
        EXPECT_EQ(screenEffectsAvailable(m.screenEffects(), core), c.available)
            << (c.absent.empty() ? "" : c.absent.front());
    }
}

// With no displays the signature is the empty string both before and after a build. An unforced
// call can't tell that nothing was built yet, so the first build has to be forced.
TEST_F(PanelBlocksTest, WithoutDisplaysOnlyTheFirstForcedBuildHappens) {
    builder.rebuildBlocksIfNeeded(true);
    EXPECT_EQ(canvas.ids(), kGlobalIDs);
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_EQ(canvas.snaps, 1);
    EXPECT_EQ(builder.blocksSignature(), "");
    EXPECT_FALSE(state.firstDisplayUUID.get());
    builder.rebuildBlocksIfNeeded(false);
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_TRUE(canvas.reorders.empty());
}

// Which global blocks are open for each state, with one visible display.
TEST_F(PanelBlocksTest, GlobalOpenTests) {
    visible = {display(kBuiltin)};
    bool volumeShown = false;
    // Reads volumeShown at each call, so the cases can flip it after the build. The size check
    // also proves that the block's open test passes the visible displays on.
    views.combinedVolumeShown = [&](const DisplayList& v) { return volumeShown && v.size() == 1; };
    builder.rebuildBlocksIfNeeded(true);
    // These six are open in each case below, whatever the flags say.
    const std::set<std::string> always = {"reconnect", "effects",      "presets",
                                          "toolshead", "settingshead", "update"};
    const struct {
        const char* what;
        std::function<void()> setUp;
        std::set<std::string> extra;
    } cases[] = {
        {"nothing open", [] {}, {}},
        {"one display: the combined blocks stay closed", [&] { combinedOn = true; }, {}},
        {"the combined volume opens its header",
         [&] { volumeShown = true; },
         {"combinedHeader", "combinedVolume"}},
        {"tools", [&] { state.showTools = true; }, {"keepawake", "toolsA"}},
        {"tools and their lists, one display listed",
         [&] {
             // With one display counted, the arrangement flag has no effect: "toolsB" and
             // "arrangerows" stay closed, while the keep-awake times and the virtual display rows
             // open.
             state.showTools = true;
             state.showKeepAwakeTimes = true;
             state.showVirtualDisplays = true;
             state.showArrangement = true;
         },
         {"keepawake", "keepawake-times", "toolsA", "vdrows"}},
        {"an own virtual display counts for the arrangement",
         [&] {
             // The visible list still holds one display. Only the manager's count has gone to 2,
             // and that alone opens "toolsB", and "arrangerows" with its flag.
             managerCount = 2;
             state.showTools = true;
             state.showArrangement = true;
         },
         {"keepawake", "toolsA", "toolsB", "arrangerows"}},
        {"lists without the tools stay closed",
         [&] {
             // The flags of the inner lists may be set while the tools are closed; their rows must
             // still report closed, or they would stand under a closed heading.
             managerCount = 2;
             state.showKeepAwakeTimes = true;
             state.showVirtualDisplays = true;
             state.showArrangement = true;
         },
         {}},
        {"settings", [&] { state.showSettings = true; }, {"settings"}},
    };
    for (const auto& c : cases) {
        // All cases share one state and one built list, so each starts from closed sections, one
        // counted display and no volume. combinedOn is not reset, and no case turns it off.
        state.collapseAll();
        managerCount = 1;
        volumeShown = false;
        c.setUp();
        std::set<std::string> expected = always;
        expected.insert(c.extra.begin(), c.extra.end());
        // A display's header is open even while the display is collapsed; it is the row that
        // remains visible.
        expected.insert("dhead-" + uuid(kBuiltin));
        EXPECT_EQ(canvas.openIDs(), expected) << c.what;
    }
}

// The combined brightness needs both more than one visible display and the setting. The volume has
// its own condition, which nothing fulfils here, so it stays closed even when the brightness is
// shown.
TEST_F(PanelBlocksTest, CombinedBlocksOpenWithTwoDisplaysAndTheSetting) {
    visible = {display(kBuiltin), display(kExt4k)};
    builder.rebuildBlocksIfNeeded(true);
    for (bool on : {true, false}) {
        // No rebuild follows the flip: the blocks already on the canvas ask the setting again each
        // time open() is called.
        combinedOn = on;
        EXPECT_EQ(canvas.block("combined").open(), on);
        EXPECT_EQ(canvas.block("combinedHeader").open(), on);
        EXPECT_FALSE(canvas.block("combinedVolume").open());
    }
}

// Each sub-section opens with its set, only while the display is expanded; collapsing the
// display closes rows 2 to 19 whatever the sets hold; the other display is untouched.
TEST_F(PanelBlocksTest, DisplayOpenTestsFollowTheSectionSets) {
    visible = {display(kBuiltin), display(kExt4k)};
    builder.rebuildBlocksIfNeeded(true);
    const std::string u = uuid(kExt4k);
    // Reduces the open ids to those of the external display and cuts off the UUID but keeps the
    // dash, so "dtail-" plus the UUID becomes "dtail-" and compares directly with the tables.
    const auto open = [&] {
        std::set<std::string> out;
        for (const auto& id : canvas.openIDs())
            if (id.ends_with("-" + u)) out.insert(id.substr(0, id.size() - u.size()));
        return out;
    };
    // The twelve rows that open as soon as the display is expanded, with none of its sub-sections
    // open.
    const std::set<std::string> heads = {"dhead-",        "dgroup-picture-", "dres-head-",
                                         "dref-head-",    "drot-head-",      "dmode-tail-",
                                         "dgroup-color-", "dprof-head-",     "dimg-head-",
                                         "dmid-",         "dinput-head-",    "dtail-"};
    using S = PanelSectionState;
    const struct {
        // A pointer to one of the state's sets, so the same loop can fill a different set in each
        // case.
        S::OpenSet set;
        std::set<std::string> opens;  // beyond the heads
    } cases[] = {
        {&S::resolutionOpenIDs, {"dres-body-"}},
        {&S::allResolutionsOpenIDs, {}},  // needs the slider open too
        {&S::refreshOpenIDs, {"dref-body-"}},
        {&S::rotationOpenIDs, {"drot-body-"}},
        {&S::profileOpenIDs, {"dprof-body-"}},
        {&S::imageOpenIDs, {"dimg-body-"}},
        {&S::inputOpenIDs, {"dinput-body-"}},
    };
    for (const auto& c : cases) {
        state.collapseAll();
        (state.*c.set) = S::DisplaySet{kExt4k};
        // The sub-section is already marked open, yet only the header shows, because the display
        // itself isn't expanded.
        EXPECT_EQ(open(), std::set<std::string>{"dhead-"});
        state.expandedDisplayIDs = S::DisplaySet{kExt4k};
        std::set<std::string> expected = heads;
        expected.insert(c.opens.begin(), c.opens.end());
        EXPECT_EQ(open(), expected);
    }
    // The list of all resolutions sits inside the resolution section: its own set isn't enough,
    // and it opens once the display is in resolutionOpenIDs as well.
    state.allResolutionsOpenIDs = S::DisplaySet{kExt4k};
    EXPECT_FALSE(canvas.block("dres-all-" + u).open());
    state.resolutionOpenIDs = S::DisplaySet{kExt4k};
    EXPECT_TRUE(canvas.block("dres-all-" + u).open());

    for (auto set : PanelSectionState::kOpenSets) (state.*set) = S::DisplaySet{kExt4k, kBuiltin};
    // The twelve heads plus seven bodies, which is each row of kDisplayRows.
    EXPECT_EQ(open().size(), 19u);
    // The external display leaves the expanded set but remains in the others. Its rows close all
    // the same, and what was open inside it is remembered.
    state.expandedDisplayIDs = S::DisplaySet{kBuiltin};
    EXPECT_EQ(open(), std::set<std::string>{"dhead-"});
    EXPECT_TRUE(canvas.block("dtail-" + uuid(kBuiltin)).open());
}

// An unforced call compares signatures and has three outcomes: the same signature does nothing,
// the same entries in another order ask the canvas to reorder, and anything else rebuilds. The
// steps build on each other, so the counters run on through the whole test.
TEST_F(PanelBlocksTest, RebuildReorderOrNothing) {
    // Held for the whole test, because a second display() call for the same id would give another
    // serial and turn the "same" and "swapped" steps into rebuilds.
    const auto a = display(kBuiltin), b = display(kExt4k);
    visible = {a, b};
    builder.rebuildBlocksIfNeeded(true);
    ASSERT_EQ(canvas.sets, 1);
    // Each entry is the UUID, "@" and the object's serial, with "|" between entries. The serial is
    // what makes a replugged display look different although its UUID is the same.
    EXPECT_EQ(builder.blocksSignature(), a->displayUUID() + "@" + std::to_string(a->serial) + "|" +
                                             b->displayUUID() + "@" + std::to_string(b->serial));
    EXPECT_EQ(state.firstDisplayUUID.get(), a->displayUUID());
    // The number of hosts made so far. It must not move during a reorder, since sparing the
    // existing views is the point of that path.
    const auto hosts = builder.hostsMade();

    // Same displays, same objects: nothing.
    builder.rebuildBlocksIfNeeded(false);
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_TRUE(canvas.reorders.empty());

    // Swapped: the canvas moves the sections; no host is made.
    visible = {b, a};
    builder.rebuildBlocksIfNeeded(false);
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_EQ(canvas.reorders,
              (std::vector<std::vector<std::string>>{{b->displayUUID(), a->displayUUID()}}));
    EXPECT_EQ(state.firstDisplayUUID.get(), b->displayUUID());
    EXPECT_EQ(builder.blocksSignature(), displaySignature(visible));
    EXPECT_EQ(builder.hostsMade(), hosts);

    // A canvas that cannot reorder: the rebuild goes on.
    canvas.canReorder = false;
    visible = {a, b};
    builder.rebuildBlocksIfNeeded(false);
    EXPECT_EQ(canvas.sets, 2);
    // The second entry is the refused attempt: the canvas was asked first, and the rebuild came
    // after its no.
    EXPECT_EQ(canvas.reorders.size(), 2u);
    EXPECT_EQ(canvas.ids().front(), "dhead-" + a->displayUUID());

    // Replugged: a new object under the same UUID rebuilds, never reorders.
    canvas.canReorder = true;
    const auto replugged = display(kExt4k);
    ASSERT_EQ(replugged->displayUUID(), b->displayUUID());
    ASSERT_NE(replugged->serial, b->serial);
    visible = {a, replugged};
    builder.rebuildBlocksIfNeeded(false);
    EXPECT_EQ(canvas.sets, 3);
    EXPECT_EQ(canvas.reorders.size(), 2u);

    // Forced: always a rebuild, never the reorder path.
    visible = {replugged, a};
    // The same two objects in swapped order would qualify for a reorder, and the canvas would
    // accept one; the unchanged reorder count shows that force skips the question.
    builder.rebuildBlocksIfNeeded(true);
    EXPECT_EQ(canvas.sets, 4);
    EXPECT_EQ(canvas.reorders.size(), 2u);
    EXPECT_EQ(state.firstDisplayUUID.get(), replugged->displayUUID());
    // Going from two displays to none changes the signature, so here even an unforced call takes
    // effect and clears the first display's UUID.
    visible = {};
    builder.rebuildBlocksIfNeeded(false);
    EXPECT_FALSE(state.firstDisplayUUID.get());
}

// A replaced object gets a new serial even when it takes the freed address.
TEST_F(PanelBlocksTest, TheSignatureTellsReplacedObjectsApart) {
    std::uint64_t last = 0;
    std::set<std::string> signatures;
    for (int i = 0; i < 4; ++i) {
        // Goes out of scope at the end of each pass, so the next object may get the same address.
        // Serials that keep growing are what tells the four apart.
        auto d = display(kExt1080);
        EXPECT_GT(d->serial, last);
        last = d->serial;
        signatures.insert(displaySignature({d}));
    }
    EXPECT_EQ(signatures.size(), 4u);
    // The order of the entries and a trailing "|" make no difference; a different serial does, as
    // the next line shows with b@2 against b@3.
    EXPECT_TRUE(sameDisplaySet("a@1|b@2", "b@2|a@1|"));
    EXPECT_FALSE(sameDisplaySet("a@1|b@2", "a@1|b@3"));
}

TEST_F(PanelBlocksTest, ViewsComeFromTheRegistryWithTheirDisplayAndControllers) {
    // Counts how often the factory of each role runs, to show how controllers are shared between
    // views.
    std::map<std::string, int> made;
    for (const char* role : {"mode", "profile", "rotation"})
        views.registerController(role, [&made, role](const std::shared_ptr<DisplayInfo>& d) {
            ++made[role];
            // The controller is just a string such as "mode 2", so a view can report exactly which
            // controller it was given and for which display.
            return std::make_shared<std::string>(std::string(role) + " " +
                                                 std::to_string(d->displayID));
        });
    // What was seen goes into the key and the value stays empty. The map sorts the keys, so the
    // expected list below is alphabetical and doesn't depend on the order in which views are made.
    std::map<std::string, std::string> seen;  // block view -> what it was made with
    const auto record = [&](const char* name) {
        views.registerView(name, [&seen, name](const PanelViewArgs& a) {
            std::string what = a.display ? std::to_string(a.display->displayID) : "-";
            // The cast isn't checked at run time. It holds because the controllers registered in
            // this test are all strings.
            if (a.controller) what += " " + *std::static_pointer_cast<std::string>(a.controller);
            if (!a.title.empty()) what += " " + a.title;
            seen[std::string(name) + " " + what] = "";
            auto* w = new QWidget;
            // A fixed height, so that the height reported to the canvas can be compared with a
            // known number.
            w->setFixedHeight(30);
            return w;
        });
    };
    for (const char* name : {"ResolutionHeadBlock", "ModeTailBlock", "ProfileBodyBlock",
                             "RotationListBlock", "GroupHeaderBlock", "ImageHeadBlock"})
        record(name);
    visible = {display(kBuiltin), display(kExt4k)};
    builder.rebuildBlocksIfNeeded(true);
    // One controller for each role and display: the resolution head and the mode tail of a display
    // both receive "mode", yet its factory ran just twice for two displays.
    EXPECT_EQ(made, (std::map<std::string, int>{{"mode", 2}, {"profile", 2}, {"rotation", 2}}));
    std::vector<std::string> keys;
    for (const auto& [k, v] : seen) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "GroupHeaderBlock 1 Color", "GroupHeaderBlock 1 Picture",
                  "GroupHeaderBlock 2 Color", "GroupHeaderBlock 2 Picture", "ImageHeadBlock 1",
                  "ImageHeadBlock 2", "ModeTailBlock 1 mode 1", "ModeTailBlock 2 mode 2",
                  "ProfileBodyBlock 1 profile 1", "ProfileBodyBlock 2 profile 2",
                  "ResolutionHeadBlock 1 mode 1", "ResolutionHeadBlock 2 mode 2",
                  "RotationListBlock 1 rotation 1", "RotationListBlock 2 rotation 2"}));

    // Hosted 308 wide with the pad, in a block host inside a counted hosting view that the canvas
    // can mute, the footer too; heights go to the canvas under the block's id. A view nobody
    // registered is 0 high.
    const auto& tail = canvas.block("dmode-tail-" + uuid(kExt4k));
    // The two hosts whose heights are checked are shown, and the posted events are then delivered
    // by hand, since no event loop runs inside the test.
    tail.host->show();
    canvas.block("dmid-" + uuid(kExt4k)).host->show();
    QCoreApplication::sendPostedEvents();
    std::map<std::string, double> reported;
    // A later report overwrites an earlier one, leaving the last height for each id.
    for (const auto& [id, h] : canvas.heights) reported[id] = h;
    EXPECT_EQ(reported["dmode-tail-" + uuid(kExt4k)], 30);
    EXPECT_EQ(reported["dmid-" + uuid(kExt4k)], 0);
    EXPECT_EQ(reported.size(), canvas.blocks.size() + 1);  // the footer too
    const auto& footer = canvas.footer;
    for (const auto* b : {&tail, &footer}) {
        auto* counted = dynamic_cast<CountedHostingView*>(b->host.get());
        ASSERT_TRUE(counted) << b->id;
        EXPECT_FALSE(counted->muteLayout()) << b->id;
        EXPECT_TRUE(dynamic_cast<BlockHost*>(counted->content())) << b->id;
    }
    // The static cast relies on the loop above, which has already asserted that this host is a
    // CountedHostingView.
    auto* host =
        dynamic_cast<BlockHost*>(static_cast<CountedHostingView*>(tail.host.get())->content());
    ASSERT_TRUE(host);
    // The pad lies inside the full width: the content still measures kWidth, and the 4 appears as
    // a margin in its layout.
    EXPECT_EQ(host->content()->width(), BlockHost::kWidth);
    EXPECT_EQ(host->content()->layout()->contentsMargins().left(), 4);
}

// Each opener closes the panel first, then shows the settings window at its page.
TEST_F(PanelBlocksTest, SettingsOpenersClosePanelThenShowThePage) {
    // Keeps the opener each view was handed, so the test can call it as a button in that view
    // would.
    std::map<std::string, std::function<void(std::optional<std::string>)>> openers;
    for (const char* name : {"VirtualDisplayView", "SettingsView", "PanelFooterBlock"})
        views.registerView(name, [&openers, name](const PanelViewArgs& a) {
            openers[name] = a.openSettings;
            return new QWidget;
        });
    builder.rebuildBlocksIfNeeded(true);
    openers["VirtualDisplayView"](std::nullopt);
    // The settings view's opener drops its argument and shows the current page. The virtual
    // display view's opener goes to "virtual", and the footer's passes on whatever it is given.
    openers["SettingsView"]("ignored");
    openers["PanelFooterBlock"]("general");
    openers["PanelFooterBlock"](std::nullopt);
    EXPECT_EQ(log, (std::vector<std::string>{"close", "show virtual", "close", "show (current)",
                                             "close", "show general", "close", "show (current)"}));
    // Without a settings window only the panel closes.
    log.clear();
    // The openers were handed out before this call and still notice it, so they look up the
    // settings window when they run.
    builder.setSettingsWindow(nullptr);
    openers["VirtualDisplayView"](std::nullopt);
    EXPECT_EQ(log, std::vector<std::string>{"close"});
}

// The head rows are bound to the section state's flags.
TEST_F(PanelBlocksTest, HeadRowsFlipTheirFlags) {
    builder.rebuildBlocksIfNeeded(true);
    const struct {
        const char* id;
        // Names the flag that the row should flip, as a pointer to a member of the section state.
        platform::Published<bool> PanelSectionState::*flag;
    } cases[] = {{"toolshead", &PanelSectionState::showTools},
                 {"toolsA", &PanelSectionState::showVirtualDisplays},
                 {"toolsB", &PanelSectionState::showArrangement},
                 {"settingshead", &PanelSectionState::showSettings}};
    for (const auto& c : cases) {
        auto rows = canvas.block(c.id).host->findChildren<ExpandableRowStateful*>();
        // Exactly one expandable row is expected in each head; with none, the index below would be
        // out of range.
        ASSERT_EQ(rows.size(), 1) << c.id;
        // Clicks the real widget inside the hosted block, so the test covers the binding from the
        // row to the state and not just the state.
        rows[0]->click();
        EXPECT_TRUE((state.*c.flag).get()) << c.id;
    }
}

// ---- Demonstration snapshot ----

struct PageView final : SettingsSnapshot {
    std::vector<std::string> asked;
    std::unique_ptr<QWidget> settingsSnapshotView(const std::string& page) override {
        asked.push_back(page);
        auto view = std::make_unique<QWidget>();
        // Wider than the panel's 308, so the width of the written image tells which of the two was
        // drawn.
        view->resize(920, 300);
        return view;
    }
};

TEST_F(PanelBlocksTest, TheSnapshotWritesThePanelOrASettingsPage) {
    visible = {display(kBuiltin), display(kExt4k)};
    QWidget picture;
    picture.resize(BlockHost::kWidth, 240);
    // Counts forced rebuilds only: adding a bool gives 1 for true and 0 for false.
    int forced = 0;
    PageView pages;
    const auto dir = lumaren::testing::sandbox() / "snapshots";
    std::filesystem::create_directories(dir);
    const struct {
        const char* what;
        std::optional<std::string> state;
        bool withPages;
        std::filesystem::path path;
        // 0 when the picture was written. 2 when it wasn't, whether the folder is missing or there
        // is no settings window to ask for the page.
        int status;
        int width;  // 0: no file
    } cases[] = {
        {"the panel", std::nullopt, false, dir / "p.png", 0, 308},
        {"\"settings\" without the dash is the panel", "settings", false, dir / "s.png", 0, 308},
        {"a missing folder", std::nullopt, false, dir / "missing" / "p.png", 2, 0},
        {"a settings page without the settings window", "settings-general", false, dir / "g.png", 2,
         0},
        {"a settings page", "settings-general", true, dir / "g2.png", 0, 920},
    };
    for (const auto& c : cases) {
        // Closes everything first, so the open sections checked below come from this case's render
        // and not from the one before.
        state.collapseAll();
        DemoSnapshot demo{{.state = state,
                           .displays = [this] { return visible; },
                           .rebuildBlocksIfNeeded =
                               [&](bool force) {
                                   forced += force;
                                   builder.rebuildBlocksIfNeeded(force);
                               },
                           .expandedSnapshotView = [&] { return &picture; },
                           .settings = c.withPages ? &pages : nullptr}};
        const int before = forced;
        EXPECT_EQ(demo.render(c.state, c.path.string()), c.status) << c.what;
        EXPECT_EQ(std::filesystem::exists(c.path), c.width > 0) << c.what;
        if (c.width) {
            EXPECT_EQ(QImage(QString::fromStdString(c.path.string())).width(), c.width);
        }
        // True for no state and for the bare "settings" too. It also covers the missing folder:
        // the panel is expanded and rebuilt even though the file can't be written.
        const bool panel = !DemoSnapshot::settingsPage(c.state);
        EXPECT_EQ(forced - before, panel ? 1 : 0) << c.what;
        if (panel) {
            EXPECT_EQ(state.expandedDisplayIDs.get(),
                      (PanelSectionState::DisplaySet{kBuiltin, kExt4k}));
            EXPECT_TRUE(state.showTools.get() && state.showSettings.get());
            EXPECT_TRUE(canvas.block("dinput-head-" + uuid(kExt4k)).open());
        }
    }
    // The "settings-" prefix is cut off before the page is asked for. Only the one case that
    // passes pages reaches this object.
    EXPECT_EQ(pages.asked, std::vector<std::string>{"general"});
}

// ---- Subscriptions ----

struct SubscriptionsTest : PanelBlocksTest {
    platform::NotificationCenter notifications{loop};
    platform::Published<DisplayList> displays;
    platform::Published<std::optional<std::string>> pending;
    platform::Published<bool> showCombined{true}, showVolume{false}, showSliders{true};
    int rebuilds = 0;
    // Declared after the published values and the notification center it is given, so it is
    // destroyed before them.
    CanvasSubscriptions subscriptions{{
        .loop = loop,
        .state = state,
        .canvas = canvas,
        .notifications = notifications,
        .effects = machine.screenEffects(),
        .settingsChanges = {&showCombined.didChange, &showVolume.didChange, &showSliders.didChange},
        .displays = displays,
        .pendingResolutionExpandUUID = pending,
        .rebuildBlocksIfNeeded =
            [this] {
                // Counts requests, not real rebuilds. The builder may still answer with a reorder
                // or do nothing; canvas.sets tells how many lists were handed over.
                ++rebuilds;
                // The builder reads visible through its callback, so the new list has to be stored
                // there before it is asked.
                visible = displays.get();
                builder.rebuildBlocksIfNeeded(false);
            },
    }};

    // Wiring comes last, so filling the list and the first build happen unobserved. Each test thus
    // starts with canvas.sets at 1 and rebuilds at 0.
    void SetUp() override {
        displays = DisplayList{display(kBuiltin), display(kExt4k)};
        visible = displays.get();
        builder.rebuildBlocksIfNeeded(true);
        subscriptions.wire();
    }
};

TEST_F(SubscriptionsTest, OneCanvasPassPerTurnWithoutRebuilding) {
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"several sets at once",
         [&] {
             state.expandedDisplayIDs = {kExt4k};
             state.inputOpenIDs = {kExt4k};
             state.refreshOpenIDs = {kExt4k};
         }},
        {"collapsing everything", [&] { state.collapseAll(); }},
        {"the three settings",
         [&] {
             showCombined = false;
             showVolume = true;
             showSliders = false;
         }},
        {"a section and a setting",
         [&] {
             state.showTools = true;
             showCombined = true;
         }},
    };
    // The cases run on one state in this order: the collapse has the first case's sets to clear,
    // and the last case turns back on a setting that the third turned off.
    for (const auto& c : cases) {
        const int before = canvas.applies;
        c.change();
        EXPECT_EQ(canvas.applies, before) << c.what;  // served on a later turn
        loop.runUntilIdle();
        // However many values changed in the turn, they are gathered into a single pass.
        EXPECT_EQ(canvas.applies, before + 1) << c.what;
    }
    // The one set is the build in SetUp. Sections and settings only change what the open tests
    // answer, so the block list stays.
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_EQ(rebuilds, 0);
}

TEST_F(SubscriptionsTest, DisplayListsRebuildOnlyWhatChanged) {
    // Taken from the published list, because these are the very objects the first build saw; new
    // ones would have other serials.
    const auto a = displays.get()[0], b = displays.get()[1];
    state.expandedDisplayIDs = {kBuiltin, kExt4k};
    state.inputOpenIDs = {kExt4k};
    // Serves the pass caused by opening the sections, so that the count taken next starts from a
    // quiet loop.
    loop.runUntilIdle();
    const int applies = canvas.applies;

    // The same objects: a pass, no rebuild.
    displays = DisplayList{a, b};
    loop.runUntilIdle();
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_TRUE(canvas.reorders.empty());
    EXPECT_EQ(canvas.applies, applies + 1);

    // Swapped: reorder only.
    displays = DisplayList{b, a};
    loop.runUntilIdle();
    EXPECT_EQ(canvas.sets, 1);
    EXPECT_EQ(canvas.reorders.size(), 1u);
    EXPECT_EQ(state.firstDisplayUUID.get(), b->displayUUID());

    // Unplugged: it loses its open sections and the list is rebuilt; plugged back (a new
    // object): rebuilt again and shown collapsed.
    displays = DisplayList{a};
    loop.runUntilIdle();
    EXPECT_EQ(canvas.sets, 2);
    // Only the unplugged display is removed from the sets; the built-in one stays expanded.
    EXPECT_EQ(state.expandedDisplayIDs.get(), PanelSectionState::DisplaySet{kBuiltin});
    EXPECT_TRUE(state.inputOpenIDs.get().empty());
    displays = DisplayList{a, display(kExt4k)};
    loop.runUntilIdle();
    EXPECT_EQ(canvas.sets, 3);
    // The old object's UUID still finds the block, since the replugged display has the same one.
    EXPECT_FALSE(canvas.block("dtail-" + b->displayUUID()).open());
    // Four published lists gave four requests, but just two of them, the unplugging and the
    // replugging, handed the canvas a new list.
    EXPECT_EQ(rebuilds, 4);
}

TEST_F(SubscriptionsTest, ResolutionRequestsOpenListedDisplaysAndAreCleared) {
    pending = uuid(kExt4k);
    loop.runUntilIdle();
    // The display has to be expanded as well as its resolution section, because the section's body
    // stays closed inside a collapsed display.
    EXPECT_EQ(state.expandedDisplayIDs.get(), PanelSectionState::DisplaySet{kExt4k});
    EXPECT_EQ(state.resolutionOpenIDs.get(), PanelSectionState::DisplaySet{kExt4k});
    EXPECT_FALSE(pending.get());
    EXPECT_TRUE(canvas.block("dres-body-" + uuid(kExt4k)).open());

    // Not listed: nothing opens, the request stays, later lists don't retry it.
    state.collapseAll();
    pending = uuid(kExt1080);
    loop.runUntilIdle();
    displays = DisplayList{display(kBuiltin), display(kExt4k), display(kExt1080)};
    loop.runUntilIdle();
    EXPECT_TRUE(state.expandedDisplayIDs.get().empty());
    EXPECT_EQ(pending.get(), uuid(kExt1080));
}

TEST_F(SubscriptionsTest, ClosingThePanelClosesEverySection) {
    // Opens everything first, so that an empty state afterwards can only come from the
    // notification.
    for (auto flag : PanelSectionState::kFlags) (state.*flag) = true;
    for (auto set : PanelSectionState::kOpenSets) (state.*set) = {kBuiltin, kExt4k};
    notifications.post(CanvasSubscriptions::kPanelDidClose, &canvas);
    loop.runUntilIdle();
    for (auto flag : PanelSectionState::kFlags) EXPECT_FALSE((state.*flag).get());
    for (auto set : PanelSectionState::kOpenSets) EXPECT_TRUE((state.*set).get().empty());
    // The two display headers, the six global rows always open and the two combined ones.
    EXPECT_EQ(canvas.openIDs().size(), 10u);
}

// A switch of look re-tints the blocks where they stand: nothing is built again.
TEST_F(SubscriptionsTest, TheAppearanceReTintsOnlyAnInstalledPanel) {
    const int rebuildsBefore = rebuilds;
    const int setsBefore = canvas.sets;
    // The look changes while no panel is installed. The canvas isn't asked for anything, so there
    // is no tint to catch up on later.
    machine.screenEffects().setDarkNotifying(true, true);
    loop.advance(0.5);
    EXPECT_TRUE(canvas.appearance.empty());
    canvas.installed = true;
    // Switched back, so that there is a real change to report once the panel is installed.
    machine.screenEffects().setDarkNotifying(false, true);
    loop.advance(0.5);
    // The order matters as well as the calls: shadow, bands, then the views, which receive the
    // theme of the new look.
    EXPECT_EQ(canvas.appearance, (std::vector<std::string>{"shadow", "tint", "views light"}));
    EXPECT_EQ(rebuilds, rebuildsBefore);
    EXPECT_EQ(canvas.sets, setsBefore);
}

}  // namespace
}  // namespace lumaren
