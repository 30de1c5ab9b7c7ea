#include <gtest/gtest.h>

#include <map>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/displays/LayoutDisconnect.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Support/DefaultWorldDisplays.hpp"

// The display toggle service with the window server's own disconnect, on the simulated
// machine, with the real display list refreshing from the machine's reports.
using namespace lumaren;
using namespace lumaren::displaytest;
using platform::DisplayID;
using ToggleOutcome = tl::expected<void, ToggleError>;

namespace {

struct DisconnectTest : DisplayFixture {
    // Builds the primitive, the service and the display list that reconciles it.
    void make() {
        primitive = std::make_unique<LayoutDisconnect>(loop, ws(), queue);
        service = std::make_unique<PhysicalDisplayToggleService>(
            PhysicalDisplayToggleService::Dependencies{
                .loop = loop,
                .windowServer = ws(),
                .registry = machine().registry(),
                .workspace = machine().workspace(),
                .defaults = defaults,
                .usage = &usage,
                .primitive = primitive.get(),
                .isEligibleForHDRToggle = {},
                .isHDREnabled = {},
                .isVirtualDisplay = {},
                .autoDisconnectBuiltin = [this] { return autoDisconnect; },
                .heldOutNumber =
                    [this](const std::string& uuid) { return primitive->heldOutNumber(uuid); },
            });
        DisplayNeighbours neighbours;
        neighbours.displayToggle = service.get();
        manager = std::make_unique<DisplayManager>(dependencies(neighbours));
    }
    void TearDown() override {
        manager.reset();
        service.reset();
        loop.advance(60);
        loop.manualClock().shutdown();
    }
    // Lets the machine's reports and the list's refresh run.
    void pass(double seconds = 1.0) {
        for (double t = 0; t < seconds; t += 0.05) loop.advance(0.05);
    }
    std::vector<DisplayID> online() {
        return ws().onlineDisplays().value_or(std::vector<DisplayID>{});
    }
    std::vector<DisplayID> listed() {
        std::vector<DisplayID> ids;
        for (const auto& d : manager->displays.get()) ids.push_back(d->displayID);
        return ids;
    }
    bool heldOut(const std::string& key) {
        for (const auto& d : machine().world().displays)
            if (d.key == key) return d.heldOut;
        return false;
    }
    std::optional<nlohmann::json> stored(const char* key) {
        const auto data = defaults.dataForKey(key);
        if (!data) return std::nullopt;
        return nlohmann::json::parse(data->begin(), data->end());
    }
    ToggleOutcome disconnect(DisplayID id, std::optional<std::uint16_t> input = std::nullopt) {
        auto info = display(id);
        if (!info) info = DisplayInfo::make(contextFor(), id);
        auto out = displaytest::run(loop, service->disconnect(info, input, false));
        pass(12);
        EXPECT_TRUE(out->value);
        return out->value.value_or(tl::unexpected(ToggleError{}));
    }
    ToggleOutcome reconnect(const std::string& uuid) {
        auto out = displaytest::run(loop, service->reconnect(uuid, true));
        pass(12);
        EXPECT_TRUE(out->value);
        return out->value.value_or(tl::unexpected(ToggleError{}));
    }
    std::shared_ptr<const DisplayInfo::Context> contextFor() {
        return std::make_shared<DisplayInfo::Context>(
            DisplayInfo::Context{loop, ws(), machine().screens(), defaults, nullptr});
    }

    platform::SerialQueue queue{"display transactions"};
    std::unique_ptr<LayoutDisconnect> primitive;
    std::unique_ptr<PhysicalDisplayToggleService> service;
    bool autoDisconnect = false;
};

}  // namespace

TEST_F(DisconnectTest, ADisplayStaysOutUntilReconnectedAndItsRecordLeavesThen) {
    make();
    EXPECT_TRUE(primitive->available(ws()));
    ASSERT_TRUE(disconnect(kExt1080, 0x11).has_value());

    // Gone from the window server and, after the report, from the list; the record is stored.
    EXPECT_EQ(online(), (std::vector<DisplayID>{kBuiltin, kExt4k}));
    EXPECT_EQ(listed(), (std::vector<DisplayID>{kBuiltin, kExt4k}));
    EXPECT_TRUE(heldOut("ext1080"));
    const auto records = stored(PhysicalDisplayToggleService::kDesiredKey);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0]["uuid"], kUuid1080);
    EXPECT_EQ((*records)[0]["displayID"], kExt1080);
    EXPECT_EQ((*records)[0]["returnInput"], 0x11);
    EXPECT_FALSE((*records)[0].contains("companions"));
    // Its framebuffer is still attached, so software can bring it back.
    ASSERT_EQ(service->reconnectable().size(), 1u);
    EXPECT_EQ(service->heldOffCalls().disconnected().size(), 1u);

    ASSERT_TRUE(reconnect(kUuid1080).has_value());
    EXPECT_EQ(online(), (std::vector<DisplayID>{kBuiltin, kExt4k, kExt1080}));
    EXPECT_EQ(listed(), (std::vector<DisplayID>{kBuiltin, kExt4k, kExt1080}));
    EXPECT_FALSE(heldOut("ext1080"));
    EXPECT_TRUE(service->disconnected().empty());
    EXPECT_EQ(stored(PhysicalDisplayToggleService::kDesiredKey), nlohmann::json::array());

    const auto actions = usage.actions();
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[actions.size() - 2].name, "disconnect");
    EXPECT_EQ(actions.back().name, "reconnect");
    EXPECT_TRUE(actions.back().success);
}

// Two requests for one change at once (a press and the control socket, say) run one after the
// other: the second finds the display in that state already, succeeds and changes nothing, and
// each reports its own action.
TEST_F(DisconnectTest, ASecondRequestForTheSameChangeRunsAfterTheFirstAndChangesNothing) {
    make();
    const auto calls = [this](const char* kind) { return machine().events().ofKind(kind).size(); };
    auto info = display(kExt1080);
    ASSERT_TRUE(info);
    auto first = displaytest::run(loop, service->disconnect(info, std::nullopt, false));
    auto second = displaytest::run(loop, service->disconnect(info, std::nullopt, false));
    pass(12);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_TRUE(first->value->has_value());
    EXPECT_TRUE(second->value->has_value()) << second->value->error().description();
    EXPECT_EQ(calls("ws.disconnect"), 1u);
    EXPECT_TRUE(heldOut("ext1080"));
    EXPECT_EQ(service->disconnected().size(), 1u);

    auto back = displaytest::run(loop, service->reconnect(kUuid1080, true));
    auto backAgain = displaytest::run(loop, service->reconnect(kUuid1080, true));
    pass(12);
    ASSERT_TRUE(back->value && backAgain->value);
    EXPECT_TRUE(back->value->has_value());
    EXPECT_TRUE(backAgain->value->has_value()) << backAgain->value->error().description();
    EXPECT_EQ(calls("ws.reconnect"), 1u);
    EXPECT_FALSE(heldOut("ext1080"));
    EXPECT_EQ(online(), (std::vector<DisplayID>{kBuiltin, kExt4k, kExt1080}));

    std::map<std::string, int> reported;
    for (const auto& a : usage.actions())
        if (a.success) ++reported[a.name];
    EXPECT_EQ(reported, (std::map<std::string, int>{{"disconnect", 2}, {"reconnect", 2}}));
}

TEST_F(DisconnectTest, RefusalsAndFailuresLeaveTheLayoutAsItWas) {
    using Kind = ToggleError::Kind;
    struct Case {
        const char* what;
        std::function<void()> before;
        DisplayID display;
        ToggleError expected;
    };
    const std::vector<Case> cases = {
        {"the last active display",
         [&] {
             ASSERT_TRUE(machine().unplug("ext4k"));
             ASSERT_TRUE(machine().unplug("ext1080"));
         },
         kBuiltin,
         {Kind::wouldLeaveNoActiveDisplay, 0}},
        {"a display that is not online",
         [&] { ASSERT_TRUE(machine().unplug("ext1080")); },
         kExt1080,
         {Kind::displayNotFound, 0}},
        {"the window server fails",
         [&] { ASSERT_TRUE(machine().setFault("ws.disconnect=fail:1010")); },
         kExt1080,
         {Kind::configurationFailed, 1010}},
        {"the window server hangs",
         [&] { ASSERT_TRUE(machine().setFault("ws.disconnect@ext1080=hang")); },
         kExt1080,
         {Kind::timedOut, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        manager.reset();
        service.reset();
        primitive.reset();
        machinePtr.reset();
        make();
        c.before();
        pass();
        const auto before = online();
        auto info = display(c.display);
        if (!info) info = DisplayInfo::make(contextFor(), c.display);
        auto out = displaytest::run(loop, service->disconnect(info, std::nullopt, false));
        pass(9.5);
        // A hang answers only once the 10 s are over.
        EXPECT_EQ(out->value.has_value(), c.expected.kind != Kind::timedOut);
        pass(1.0);
        ASSERT_TRUE(out->value);
        EXPECT_EQ(*out->value, tl::unexpected(c.expected));
        EXPECT_EQ(out->value->error().description().empty(), false);
        EXPECT_FALSE(usage.actions().back().success);
        machine().clearFault("all");
        pass(1.0);
        if (c.expected.kind != Kind::timedOut) {
            EXPECT_EQ(online(), before);
            EXPECT_TRUE(service->disconnected().empty());
        } else {
            // The hang ended and the display went out after all: its record is kept.
            EXPECT_TRUE(heldOut("ext1080"));
            ASSERT_EQ(service->disconnected().size(), 1u);
            EXPECT_EQ(service->disconnected()[0].uuid, kUuid1080);
        }
    }
    // A reconnect of a display nobody holds out.
    EXPECT_EQ(reconnect("37D8832A-2D66-4A4E-9C61-0C1F5B3E00FF"),
              tl::unexpected(ToggleError{Kind::displayNotFound, 0}));
}

// A display taken out just before a crash whose record the crash lost: the machine held it out,
// but it was listed nowhere and could not be brought back.
TEST_F(DisconnectTest, WhatTheMachineHoldsOutAtStartIsListedAndCanBeReconnected) {
    ASSERT_TRUE(ws().disconnectDisplay(kExt1080));  // the run that crashed
    // Its record was lost, another one reads.
    nlohmann::json kept = nlohmann::json::array(
        {{{"uuid", "gone"}, {"displayID", 9}, {"name", "Old"}, {"width", 1}, {"height", 1}},
         {{"uuid", "bad"}, {"displayID", -1}, {"name", "Bad"}, {"width", 1}, {"height", 1}}});
    const auto text = kept.dump();
    defaults.setData(PhysicalDisplayToggleService::kDesiredKey,
                     platform::PropertyValue::Data(text.begin(), text.end()));
    make();
    pass(2);
    std::vector<std::string> uuids;
    for (const auto& r : service->disconnected()) uuids.push_back(r.uuid);
    EXPECT_EQ(uuids, (std::vector<std::string>{"gone", kUuid1080}));
    const auto held = service->heldOffCalls().disconnected();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].displayID, kExt1080);
    EXPECT_FALSE(held[1].name.empty());
    ASSERT_EQ(service->reconnectable().size(), 1u);
    EXPECT_EQ(service->reconnectable()[0].uuid, kUuid1080);
    EXPECT_EQ(stored(PhysicalDisplayToggleService::kDesiredKey)->size(), 2u);

    ASSERT_TRUE(reconnect(kUuid1080).has_value());
    EXPECT_FALSE(heldOut("ext1080"));
    EXPECT_EQ(listed(), (std::vector<DisplayID>{kBuiltin, kExt4k, kExt1080}));
    ASSERT_EQ(service->disconnected().size(), 1u);
    EXPECT_EQ(service->disconnected()[0].uuid, "gone");
    // The settings file outlives the test in this process.
    defaults.removeObject(PhysicalDisplayToggleService::kDesiredKey);
}

TEST_F(DisconnectTest, TheBuiltinIsParkedWhileDockedAndBackWhenUndocked) {
    autoDisconnect = true;
    make();
    pass(2);
    // Docked at start: the built-in display goes out, and its record is kept.
    EXPECT_TRUE(heldOut("int"));
    EXPECT_EQ(listed(), (std::vector<DisplayID>{kExt4k, kExt1080}));
    ASSERT_TRUE(service->parked());
    EXPECT_EQ(service->parked()->displayID, kBuiltin);
    EXPECT_TRUE(stored(PhysicalDisplayToggleService::kParkedKey));
    // It is shown held off, but it is not one of the user's disconnects.
    EXPECT_TRUE(service->disconnected().empty());
    ASSERT_EQ(service->heldOffCalls().disconnected().size(), 1u);
    EXPECT_EQ(service->heldOffCalls().disconnected()[0].displayID, kBuiltin);

    // Undocked: nothing else to look at, so it comes back.
    ASSERT_TRUE(machine().unplug("ext4k"));
    pass();
    EXPECT_TRUE(heldOut("int"));
    ASSERT_TRUE(machine().unplug("ext1080"));
    pass(2);
    EXPECT_FALSE(heldOut("int"));
    EXPECT_EQ(listed(), (std::vector<DisplayID>{kBuiltin}));

    // Docked again: parked again.
    ASSERT_TRUE(machine().plug("ext4k"));
    pass(2);
    EXPECT_TRUE(heldOut("int"));

    // The user brings it back while docked: it stays until undocked.
    ASSERT_TRUE(reconnect(service->parked()->uuid).has_value());
    pass(2);
    EXPECT_FALSE(heldOut("int"));
    EXPECT_TRUE(service->standDownUntilUndock());

    // Turned off while parked: the display comes back and the record goes.
    service->setStandDownUntilUndock(false);
    service->reapplyParkedIfDocked();
    pass(2);
    EXPECT_TRUE(heldOut("int"));
    autoDisconnect = false;
    service->clearParked();
    pass(2);
    EXPECT_FALSE(heldOut("int"));
    EXPECT_FALSE(stored(PhysicalDisplayToggleService::kParkedKey));
}
