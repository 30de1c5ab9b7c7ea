#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Sim/Layout.hpp"
#include "Platform/Sim/SimTestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ConfigRef;
using platform::ConfigScope;
using platform::Rect;
using platform::WindowServerError;

namespace {

platform::WsResult<void> setMode(WindowServer& ws, DisplayID d, const WindowServerMode& mode,
                                 ConfigScope scope) {
    return transact(ws, scope, [&](ConfigRef c) { ASSERT_TRUE(ws.configMode(c, d, mode)); });
}

std::int32_t tableId(const sim::Machine& machine, const std::string& key, std::uint32_t w,
                     std::uint32_t h, float density) {
    const auto world = machine.world();
    for (const auto& m : world.findKey(key)->modes)
        if (m.width == w && m.height == h && m.density == density) return m.id;
    ADD_FAILURE() << "no table entry " << w << "x" << h;
    return 0;
}

}  // namespace

using Transactions = MachineTest;

TEST_F(Transactions, ScopesLayerAndLogOutGoesBackToThePermanentPreferences) {
    const auto permanent = findMode(ws, 2, 2560, 1440, true, 60);
    const auto session = findMode(ws, 2, 3008, 1692, true, 60);
    const auto appOnly = findMode(ws, 2, 1280, 720, true, 60);

    ASSERT_TRUE(setMode(ws, 2, permanent, ConfigScope::permanent));
    EXPECT_EQ(ws.currentMode(2)->id, permanent.id);
    ASSERT_TRUE(setMode(ws, 2, session, ConfigScope::session));
    EXPECT_EQ(ws.currentMode(2)->id, session.id);
    ASSERT_TRUE(setMode(ws, 2, appOnly, ConfigScope::appOnly));
    EXPECT_EQ(ws.currentMode(2)->id, appOnly.id);

    machine.logout();
    EXPECT_EQ(ws.currentMode(2)->id, permanent.id);

    // A wider completion clears what the narrower scopes kept for the same field.
    ASSERT_TRUE(setMode(ws, 2, session, ConfigScope::session));
    ASSERT_TRUE(setMode(ws, 2, appOnly, ConfigScope::appOnly));
    const auto native = findMode(ws, 2, 3840, 2160, false, 60);
    ASSERT_TRUE(setMode(ws, 2, native, ConfigScope::permanent));
    EXPECT_EQ(ws.currentMode(2)->id, native.id);
    const auto config = machine.world().findKey("ext4k")->config;
    EXPECT_EQ(config.permanent.mode, native.id);
    EXPECT_FALSE(config.session.mode);
    EXPECT_TRUE(config.appOnly.empty());
}

TEST_F(Transactions, AppOnlyChangesBelongToTheirProcessAndEndWithIt) {
    const sim::ProcessIdentity other{424242, 7};
    auto otherWs = machine.windowServerFor(other);
    const auto session = findMode(ws, 3, 1680, 945, false, 60);
    const auto theirs = findMode(ws, 3, 1280, 720, false, 60);
    const auto ours = findMode(ws, 3, 960, 540, true, 60);
    // Right of the 4K, so a smaller mode keeps it against its neighbour.
    ASSERT_TRUE(transact(ws, ConfigScope::permanent,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configOrigin(c, 3, 3432, 0)); }));
    settle();
    reports.clear();

    ASSERT_TRUE(setMode(ws, 3, session, ConfigScope::session));
    ASSERT_TRUE(setMode(*otherWs, 3, theirs, ConfigScope::appOnly));
    EXPECT_EQ(ws.currentMode(3)->id, theirs.id);
    ASSERT_TRUE(setMode(ws, 3, ours, ConfigScope::appOnly));
    EXPECT_EQ(ws.currentMode(3)->id, ours.id);  // the newest writer wins

    // A process cannot complete another's transaction.
    auto config = otherWs->beginConfig().value();
    EXPECT_EQ(ws.completeConfig(config, ConfigScope::session).error().code,
              WindowServerError::invalidContext);
    EXPECT_TRUE(otherWs->cancelConfig(config));

    // The direct switch lasts as long as the process too.
    ASSERT_TRUE(ws.setDisplayMode(3, findMode(ws, 3, 1024, 576, false, 50)));
    EXPECT_EQ(ws.currentMode(3)->refreshRate, 50.0);
    EXPECT_FALSE(ws.setDisplayMode(3, findMode(ws, 2, 1024, 576, false, 50)));

    machine.processEnded(sim::ProcessIdentity::current());
    EXPECT_EQ(ws.currentMode(3)->id, theirs.id);
    machine.processEnded(other);
    EXPECT_EQ(ws.currentMode(3)->id, session.id);
    EXPECT_EQ(machine.events().ofKind("ws.scopeExpired").size(), 2u);
    settle();
    EXPECT_EQ(reports.summaries()[3], Flag::setMode | Flag::desktopShapeChanged);
}

TEST_F(Transactions, StepsAreCheckedAndACompletionAppliesAllOrNothing) {
    const Rect before = ws.bounds(3);
    auto config = ws.beginConfig().value();
    EXPECT_EQ(ws.configMode(config, 2, findMode(ws, 2, 1024, 576, false, 60)).error().code,
              WindowServerError::illegalArgument);  // not usable for the desktop
    EXPECT_FALSE(ws.configMode(config, 2, findMode(ws, 3, 1680, 945, false, 60)));  // not its mode
    EXPECT_FALSE(ws.configMirror(config, 1, 9));  // offline master
    EXPECT_FALSE(ws.configMirror(config, 2, 2));  // itself
    EXPECT_FALSE(ws.configOrigin(config, 9, 0, 0));
    ASSERT_TRUE(ws.configOrigin(config, 3, -1920, 300));
    ASSERT_TRUE(ws.configMode(config, 2, findMode(ws, 2, 2560, 1440, true, 60)));
    ASSERT_TRUE(machine.setFault("ws.config.complete=fail:1004"));
    EXPECT_EQ(ws.completeConfig(config, ConfigScope::session).error().code, 1004);
    EXPECT_EQ(ws.bounds(3), before);
    EXPECT_EQ(ws.currentMode(2)->width, 1920u);
    machine.clearFault("ws.config.complete");

    // A cancelled transaction changes nothing and is gone.
    config = ws.beginConfig().value();
    ASSERT_TRUE(ws.configOrigin(config, 3, -1920, 300));
    ASSERT_TRUE(ws.cancelConfig(config));
    EXPECT_EQ(ws.completeConfig(config, ConfigScope::session).error().code,
              WindowServerError::invalidContext);
    EXPECT_EQ(ws.bounds(3), before);

    // Mirror loops are refused.
    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configMirror(c, 3, 2)); }));
    config = ws.beginConfig().value();
    EXPECT_FALSE(ws.configMirror(config, 2, 3));
    ws.cancelConfig(config);
    settle();
    const auto transactions = machine.events().ofKind("ws.transaction");
    std::vector<std::string> results;
    for (const auto& t : transactions) results.push_back(t["result"]);
    EXPECT_EQ(results, (std::vector<std::string>{"fail", "cancelled", "ok", "cancelled"}));
    EXPECT_EQ(transactions[2]["scope"], "session");
}

TEST_F(Transactions, TheMainDisplayIsTheOneAtTheOrigin) {
    ASSERT_TRUE(transact(ws, ConfigScope::permanent, [&](ConfigRef c) {
        ws.configOrigin(c, 2, 0, 0);
        ws.configOrigin(c, 1, -1512, 0);
        ws.configOrigin(c, 3, -3432, 0);
    }));
    EXPECT_TRUE(ws.isMain(2));
    EXPECT_FALSE(ws.isMain(1));
    EXPECT_EQ(ws.bounds(1), (Rect{{-1512, 0}, {1512, 982}}));
    EXPECT_EQ(machine.screens().screens().front().displayNumber, 2u);

    // With no display left at (0, 0) the main display stays main and the arrangement shifts.
    ASSERT_TRUE(
        transact(ws, ConfigScope::session, [&](ConfigRef c) { ws.configOrigin(c, 2, 0, 50); }));
    EXPECT_TRUE(ws.isMain(2));
    EXPECT_EQ(ws.bounds(2).origin, (platform::Point{0, 0}));
    EXPECT_EQ(ws.bounds(1).origin, (platform::Point{-1512, -50}));
    EXPECT_EQ(ws.bounds(3).origin, (platform::Point{-3432, -50}));

    // When the main display leaves, the first display left takes the origin.
    settle();
    reports.clear();
    ASSERT_TRUE(machine.unplug("ext4k"));
    settle();
    EXPECT_TRUE(ws.isMain(1));
    EXPECT_EQ(ws.bounds(1).origin, (platform::Point{0, 0}));
    EXPECT_EQ(ws.bounds(3).origin, (platform::Point{-1920, 0}));
    EXPECT_EQ(reports.summaries(),
              (std::map<DisplayID, std::uint32_t>{
                  {1, Flag::moved | Flag::setMain}, {2, Flag::remove}, {3, Flag::moved}}));

    // It returns to its remembered place, and is main again.
    ASSERT_TRUE(machine.plug("ext4k"));
    EXPECT_TRUE(ws.isMain(2));
    EXPECT_EQ(ws.bounds(1).origin, (platform::Point{-1512, -50}));
}

TEST_F(Transactions, AMirrorMemberTakesItsMastersBoundsAndLosesItsScreen) {
    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configMirror(c, 3, 2)); }));
    EXPECT_EQ(ws.mirrorMaster(3), 2u);
    EXPECT_EQ(ws.bounds(3), ws.bounds(2));
    EXPECT_FALSE(ws.isActive(3));
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_EQ(ws.activeDisplays().value(), (std::vector<DisplayID>{1, 2}));
    EXPECT_EQ(machine.screens().screens().size(), 2u);

    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configMirror(c, 3, 0)); }));
    EXPECT_EQ(ws.mirrorMaster(3), platform::kNullDisplay);
    EXPECT_EQ(ws.bounds(3), (Rect{{-1920, 0}, {1920, 1080}}));
    EXPECT_TRUE(ws.isActive(3));
}

TEST_F(Transactions, RotationLandsLaterSwapsTheBoundsAndIsKept) {
    EXPECT_EQ(ws.setRotation(1, 90), 1000);  // the built-in panel does not rotate
    EXPECT_EQ(ws.setRotation(2, 45), WindowServerError::illegalArgument);
    EXPECT_EQ(ws.setRotation(2, 90), 0);
    EXPECT_EQ(ws.rotation(2), 0.0);
    loop.advance(0.49);
    EXPECT_EQ(ws.rotation(2), 0.0);
    loop.advance(0.01);
    EXPECT_EQ(ws.rotation(2), 90.0);
    EXPECT_EQ(ws.bounds(2).size, (platform::Size{1080, 1920}));
    EXPECT_EQ(ws.pixelsWide(2), 2160u);
    EXPECT_EQ(ws.currentMode(2)->width, 1920u);  // modes stay unrotated
    EXPECT_EQ(machine.world().findKey("ext4k")->rotation, 90);
    settle();
    EXPECT_EQ(reports.summaries()[2], Flag::moved | Flag::setMode | Flag::desktopShapeChanged);

    // The 1080 left of the main display, turned: narrower, it would stand off the others; it
    // moves back beside the main display, and stays there.
    EXPECT_EQ(ws.setRotation(3, 270), 0);
    loop.advance(0.5);
    EXPECT_EQ(ws.bounds(3), (Rect{{-1080, 0}, {1080, 1920}}));
    EXPECT_EQ(machine.world().findKey("ext1080")->config.permanent.origin, (sim::Origin{-1080, 0}));

    ASSERT_TRUE(machine.setFault("ws.rotate@ext4k=fail:1010"));
    EXPECT_EQ(ws.setRotation(2, 180), 1010);
}

TEST_F(Transactions, ThePrivateSwitchCompletesAtOnceAndItsModeLandsLater) {
    const auto hidden = tableId(machine, "ext4k", 3200, 1800, 2.0f);
    const auto old = ws.currentMode(2)->id;
    struct Case {
        const char* fault;
        double lands;  // seconds after completion; < 0 never
    };
    for (const auto& c : {Case{nullptr, 0.4}, Case{"ws.privateSwitch=delay:2", 2.0},
                          Case{"ws.privateSwitch=never", -1}}) {
        SCOPED_TRACE(c.fault ? c.fault : "default");
        if (c.fault) {
            ASSERT_TRUE(machine.setFault(c.fault));
        }
        ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef cfg) {
            ASSERT_TRUE(ws.configModeById(cfg, 2, hidden));
        }));
        settle();
        reports.clear();
        const double done = loop.clock().monotonic();
        EXPECT_EQ(ws.currentMode(2)->id, old);
        loop.advance(c.lands < 0 ? 5.0 : c.lands - 0.01);
        EXPECT_EQ(ws.currentMode(2)->id, old);
        if (c.lands >= 0) {
            loop.advance(0.01);
            EXPECT_EQ(ws.currentMode(2)->id, hidden);
            const auto all = reports.all();
            ASSERT_FALSE(all.empty());
            EXPECT_DOUBLE_EQ(all.back().time - done, c.lands);
            EXPECT_EQ(reports.summaries()[2], Flag::setMode | Flag::desktopShapeChanged);
        } else {
            EXPECT_TRUE(reports.all().empty());
        }
        machine.clearFault("all");
        machine.logout();  // back to the default mode for the next case
        settle();
    }
    // Entries marked not for listing can't be chosen.
    auto cfg = ws.beginConfig().value();
    EXPECT_EQ(ws.configModeById(cfg, 1, tableId(machine, "int", 1664, 1080, 2.0f)).error().code,
              WindowServerError::illegalArgument);
    ws.cancelConfig(cfg);
}

TEST_F(Transactions, CompletionBlocksAndALateCompletionStillApplies) {
    const double start = loop.clock().monotonic();
    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](ConfigRef c) { ws.configOrigin(c, 3, -1920, 100); }));
    EXPECT_DOUBLE_EQ(loop.clock().monotonic() - start, 0.15);
    settle();
    reports.clear();

    // As the app does it: off the main loop, under a 10 s time-out.
    ASSERT_TRUE(machine.setFault("ws.config.complete=hang"));
    std::optional<bool> outcome;
    platform::CGHelpers::runWithTimeout<bool>(
        loop, 10.0, false,
        [&] {
            return transact(ws, ConfigScope::session,
                            [&](ConfigRef c) { ws.configOrigin(c, 3, -1920, 200); })
                .has_value();
        },
        [&](bool ok) { outcome = ok; });
    loop.advance(10.0);
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(ws.bounds(3).origin.y, 100);
    loop.advance(2.0);
    machine.clearFault("ws.config.complete");
    loop.advance(1.0);
    EXPECT_EQ(ws.bounds(3).origin.y, 200);
    EXPECT_EQ(reports.summaries()[3], Flag::moved);
}

TEST_F(Transactions, NotchFreeModesHaveTheShorterMenuBar) {
    ASSERT_TRUE(setMode(ws, 1, findMode(ws, 1, 1512, 945, true, 60), ConfigScope::session));
    const auto screen = machine.screens().screens().front();
    EXPECT_EQ(screen.frame.size, (platform::Size{1512, 945}));
    EXPECT_EQ(screen.visibleFrame.size.height, 945 - 24 - 64);
}

// Where the window server puts displays once a configuration completes, given in order of
// precedence: none overlaps another, each touches another along an edge, and a layout that
// already is so stays as it was.
TEST(SeparateDisplays, NoneOverlapsAndEachTouchesAnother) {
    const auto r = [](double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; };
    struct Case {
        const char* what;
        std::vector<Rect> in, out;
    } cases[] = {
        {"side by side, nothing to do",
         {r(0, 0, 1512, 982), r(1512, 0, 1920, 1080), r(-1920, 0, 1920, 1080)},
         {r(0, 0, 1512, 982), r(1512, 0, 1920, 1080), r(-1920, 0, 1920, 1080)}},
        {"a display grown into its right neighbour pushes it right",
         {r(0, 0, 3024, 1964), r(1512, 0, 1920, 1080)},
         {r(0, 0, 3024, 1964), r(3024, 0, 1920, 1080)}},
        {"a display lying mostly below is pushed down",
         {r(0, 0, 1920, 1080), r(100, 900, 1920, 1080)},
         {r(0, 0, 1920, 1080), r(100, 1080, 1920, 1080)}},
        {"the first one keeps its place, the one it overlaps moves",
         {r(1000, 0, 1920, 1080), r(0, 0, 1512, 982)},
         {r(1000, 0, 1920, 1080), r(-512, 0, 1512, 982)}},
        {"one standing off alone comes back against the nearest",
         {r(0, 0, 1512, 982), r(2512, 0, 1920, 1080)},
         {r(0, 0, 1512, 982), r(1512, 0, 1920, 1080)}},
        {"a corner alone is no touch",
         {r(0, 0, 1000, 1000), r(1000, 1000, 500, 500)},
         {r(0, 0, 1000, 1000), r(1000, 999, 500, 500)}},
        {"two that touch each other stay, apart from the others",
         {r(0, 0, 1000, 1000), r(1000, 0, 1000, 1000), r(2300, 0, 500, 500), r(2800, 0, 500, 500)},
         {r(0, 0, 1000, 1000), r(1000, 0, 1000, 1000), r(2300, 0, 500, 500), r(2800, 0, 500, 500)}},
        {"exactly on top of another: pushed to its right",
         {r(0, 0, 1920, 1080), r(0, 0, 1920, 1080)},
         {r(0, 0, 1920, 1080), r(1920, 0, 1920, 1080)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = sim::separateDisplays(c.in);
        EXPECT_EQ(out, c.out);
    }
}

// A display pushed out of one neighbour into another is pushed on while it overlaps; when the
// pushes run out it takes the nearest free place beside one of the displays placed before it.
TEST(SeparateDisplays, ATightClusterEndsWithoutOverlapsAllTouching) {
    const std::vector<Rect> in{{{0, 0}, {1000, 1000}},     {{1000, 0}, {1000, 1000}},
                               {{0, 1000}, {1000, 1000}},  {{1000, 1000}, {1000, 1000}},
                               {{500, 500}, {1000, 1000}}, {{400, 400}, {300, 300}}};
    const auto out = sim::separateDisplays(in);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].size, in[i].size) << i;
        bool touches = false;
        for (std::size_t j = 0; j < out.size(); ++j) {
            if (i == j) continue;
            const Rect& a = out[i];
            const Rect& b = out[j];
            EXPECT_FALSE(std::max(a.minX(), b.minX()) < std::min(a.maxX(), b.maxX()) &&
                         std::max(a.minY(), b.minY()) < std::min(a.maxY(), b.maxY()))
                << i << " and " << j;
            const bool sideBySide = a.maxX() == b.minX() || b.maxX() == a.minX();
            const bool stacked = a.maxY() == b.minY() || b.maxY() == a.minY();
            touches = touches ||
                      (sideBySide && std::min(a.maxY(), b.maxY()) > std::max(a.minY(), b.minY())) ||
                      (stacked && std::min(a.maxX(), b.maxX()) > std::max(a.minX(), b.minX()));
        }
        EXPECT_TRUE(touches) << i;
    }
    // The first four kept their places.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]) << i;
}

// The window server applies it when a configuration completes: a mode that makes the built-in
// grow into the 4K moves the 4K beside it (in the configuration's scope, reported as moved), a
// display moved off on its own comes back against the others, and a move that overlaps nothing
// and leaves every display touching another moves nothing else.
TEST_F(Transactions, CompletedConfigurationsLeaveNoOverlapsAndNoDisplayAlone) {
    const auto big = findMode(ws, 1, 3024, 1964, false, 120);
    ASSERT_TRUE(setMode(ws, 1, big, ConfigScope::session));
    settle();
    EXPECT_EQ(ws.bounds(1), (Rect{{0, 0}, {3024, 1964}}));
    EXPECT_EQ(ws.bounds(2).origin, (platform::Point{3024, 0}));
    EXPECT_EQ(ws.bounds(3).origin, (platform::Point{-1920, 0}));
    EXPECT_EQ(machine.world().findKey("ext4k")->config.session.origin, (sim::Origin{3024, 0}));
    EXPECT_TRUE(reports.summaries()[2] & Flag::moved);
    // The session's arrangement ends with it.
    machine.logout();
    settle();
    EXPECT_EQ(ws.bounds(2).origin, (platform::Point{1512, 0}));

    // Off on its own, below and right of everything: back against the nearest display.
    ASSERT_TRUE(transact(ws, ConfigScope::permanent,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configOrigin(c, 3, 5000, 3000)); }));
    settle();
    const Rect alone = ws.bounds(3);
    const Rect fourK = ws.bounds(2);
    EXPECT_EQ(fourK.origin, (platform::Point{1512, 0}));
    EXPECT_TRUE((alone.minX() == fourK.maxX() && alone.minY() < fourK.maxY()) ||
                (alone.minY() == fourK.maxY() && alone.minX() < fourK.maxX()))
        << alone.minX() << ", " << alone.minY();

    // Right of the 4K, tops aligned: nothing else moves.
    reports.clear();
    ASSERT_TRUE(transact(ws, ConfigScope::permanent,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configOrigin(c, 3, 3432, 0)); }));
    settle();
    EXPECT_EQ(ws.bounds(3).origin, (platform::Point{3432, 0}));
    EXPECT_EQ(ws.bounds(2), fourK);
    EXPECT_EQ(ws.bounds(1).origin, (platform::Point{0, 0}));
    EXPECT_EQ(reports.summaries().count(2), 0u);
}

// A private switch's mode lands later: the window server moves the neighbour it grew into then.
TEST_F(Transactions, AModeThatLandsLaterMovesTheNeighbourItGrewInto) {
    const auto hidden = tableId(machine, "ext4k", 3200, 1800, 2.0f);
    // The 1080 right of the 4K, so the 4K grows into it.
    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configOrigin(c, 3, 3432, 0)); }));
    ASSERT_TRUE(transact(ws, ConfigScope::session,
                         [&](ConfigRef c) { ASSERT_TRUE(ws.configModeById(c, 2, hidden)); }));
    settle();
    EXPECT_EQ(ws.bounds(3).origin, (platform::Point{3432, 0}));
    loop.advance(0.4);
    EXPECT_EQ(ws.currentMode(2)->id, hidden);
    EXPECT_EQ(ws.bounds(3).origin, (platform::Point{1512 + 3200, 0}));
}
