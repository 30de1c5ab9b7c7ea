#include <sys/stat.h>

#include "Paths.hpp"
#include "SimTestSupport.hpp"
#include "TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::ConfigRef;
using platform::ConfigScope;

namespace {

std::unique_ptr<sim::Machine> openMachine(platform::Clock& clock) {
    sim::Machine::Options options;
    options.serve = false;
    options.lockWait = 0;
    auto machine = sim::Machine::open(clock, options);
    EXPECT_TRUE(machine) << (machine ? "" : machine.error().description());
    return machine ? std::move(*machine) : nullptr;
}

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(Persistence, AWorldIsSavedOnEveryChangeAndLoadsBack) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    nlohmann::json saved;
    {
        auto machine = openMachine(loop.clock());
        ASSERT_TRUE(machine);
        EXPECT_EQ(modeOf(files.folder), 0700u);
        EXPECT_EQ(modeOf(files.world), 0600u);
        // A fresh machine is the default world.
        EXPECT_EQ(machine->worldJson()["displays"],
                  sim::worldToJson(sim::defaultWorld())["displays"]);

        auto& ws = machine->windowServer();
        ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef c) {
            ws.configMode(c, 2, findMode(ws, 2, 2560, 1440, true, 60));
        }));
        ASSERT_TRUE(machine->plug("uw34"));
        ASSERT_TRUE(machine->setFault("ws.uuid@ext1080=absent"));
        ASSERT_TRUE(machine->sleep());
        saved = machine->worldJson();
        // Written as it changed, not only at the end.
        EXPECT_EQ(nlohmann::json::parse(lumaren::testing::readFile(files.world)), saved);
    }
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->worldJson(), saved);
    auto& ws = machine->windowServer();
    EXPECT_EQ(ws.currentMode(2)->width, 2560u);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3, 4}));
    EXPECT_TRUE(ws.isAsleep(4));
    EXPECT_FALSE(ws.uuid(3).has_value());
}

TEST(Persistence, AnUnreadableWorldIsMovedAsideAndTheDefaultServes) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    lumaren::testing::writeFile(files.world, "{\"displays\": [ broken");
    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->windowServer().onlineDisplays().value().size(), 3u);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(files.folder))
        if (entry.path().filename().string().starts_with("world.json.bad-")) {
            ++aside;
            EXPECT_EQ(lumaren::testing::readFile(entry.path()), "{\"displays\": [ broken");
        }
    EXPECT_EQ(aside, 1);
}

TEST(Persistence, AnotherWorldFileAndTheLockAreHonoured) {
    platform::ManualMainLoop loop;
    const auto custom = lumaren::testing::sandbox() / "worlds" / "mine.json";
    setenv("LUMAREN_SIM_WORLD", custom.c_str(), 1);
    {
        auto machine = openMachine(loop.clock());
        ASSERT_TRUE(machine);
        EXPECT_TRUE(std::filesystem::exists(custom));
        // While one machine holds the world, a second is turned away.
        sim::Machine::Options options;
        options.serve = false;
        options.lockWait = 0;
        auto second = sim::Machine::open(loop.clock(), options);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, sim::MachineError::Kind::busy);
    }
    unsetenv("LUMAREN_SIM_WORLD");
    EXPECT_FALSE(std::filesystem::exists(sim::WorldFiles::stateFolder() / "world.json"));
}

TEST(Persistence, WhatADeadProcessOwnedIsDroppedWhenTheWorldOpens) {
    platform::ManualMainLoop loop;
    const auto files = sim::WorldFiles::resolve();
    // This process under a start time it never had: the owner is gone.
    const sim::ProcessIdentity dead{getpid(), 1};
    auto world = sim::defaultWorld();
    world.findKey("ext4k")->config.appOnly.push_back(
        {dead, {.mode = {}, .origin = sim::Origin{0, 500}, .mirror = {}}});
    world.findKey("ext1080")->gamma =
        sim::GammaState{dead, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {}};
    ASSERT_TRUE(platform::Paths::ensurePrivateDirectory(files.folder));
    lumaren::testing::writeFile(files.world, sim::worldToJson(world).dump());

    auto machine = openMachine(loop.clock());
    ASSERT_TRUE(machine);
    const auto now = machine->world();
    EXPECT_TRUE(now.findKey("ext4k")->config.appOnly.empty());
    EXPECT_FALSE(now.findKey("ext1080")->gamma.has_value());
    EXPECT_EQ(machine->windowServer().bounds(2).origin.y, 0);
    EXPECT_EQ(machine->events().ofKind("ws.scopeExpired").size(), 1u);
}

using Power = MachineTest;

TEST_F(Power, SleepAndWakeNotifyInOrderAndDisplaysFollow) {
    std::vector<std::pair<std::string, double>> seen;
    auto note = [&](const char* name) {
        return [&, name] { seen.emplace_back(name, loop.clock().monotonic()); };
    };
    auto& workspace = machine.workspace();
    using platform::WorkspaceEvent;
    auto a = workspace.observe(WorkspaceEvent::willSleep, loop, note("willSleep"));
    auto b = workspace.observe(WorkspaceEvent::didWake, loop, note("didWake"));
    auto c = workspace.observe(WorkspaceEvent::screensDidSleep, loop, note("screensDidSleep"));
    auto d = workspace.observe(WorkspaceEvent::screensDidWake, loop, note("screensDidWake"));

    ASSERT_TRUE(machine.sleep());
    EXPECT_FALSE(machine.sleep());
    settle();
    EXPECT_TRUE(ws.isAsleep(1));
    EXPECT_TRUE(ws.isOnline(1));
    EXPECT_TRUE(ws.activeDisplays().value().empty());
    EXPECT_EQ(machine.screens().screens().size(), 3u);  // asleep displays keep their screens
    loop.advance(10);
    ASSERT_TRUE(machine.wake());
    loop.advance(1);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].first, "screensDidSleep");
    EXPECT_EQ(seen[1].first, "willSleep");
    EXPECT_EQ(seen[2].first, "didWake");
    EXPECT_EQ(seen[3].first, "screensDidWake");
    EXPECT_DOUBLE_EQ(seen[3].second - seen[2].second, 0.5);
    EXPECT_EQ(ws.activeDisplays().value().size(), 3u);
}

TEST_F(Power, ExternalsCanLeaveAtSleepAndReturnLateInTheirPermanentMode) {
    const auto session = findMode(ws, 2, 2560, 1440, true, 60);
    ASSERT_TRUE(transact(ws, ConfigScope::session, [&](ConfigRef c) {
        ws.configMode(c, 3, findMode(ws, 3, 1280, 720, false, 60));
        ws.configMode(c, 2, session);
    }));
    const std::vector<float> dim(256, 0.5f);
    ASSERT_TRUE(ws.setGammaTable(1, dim, dim, dim));
    ASSERT_TRUE(machine.setFault("sleep.dropsExternals"));
    ASSERT_TRUE(machine.sleep());
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1}));
    ASSERT_TRUE(machine.wake({.late = {{"ext1080", 3.0}}, .modeReset = {"ext4k"}}));
    EXPECT_EQ(ws.gammaTable(1, 256)->red.back(), 1.0f);  // wake resets gamma
    loop.advance(0.99);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1}));
    loop.advance(0.01);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2}));
    // The external left the layout: its session mode went with it.
    EXPECT_EQ(ws.currentMode(2)->width, 1920u);
    loop.advance(2.0);
    EXPECT_EQ(ws.onlineDisplays().value(), (std::vector<DisplayID>{1, 2, 3}));
    EXPECT_EQ(machine.events().ofKind("display.leave").size(), 2u);
    EXPECT_EQ(machine.events().ofKind("display.return").size(), 2u);
}
