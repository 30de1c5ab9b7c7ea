/*
 * Drives PhysicalDisplayToggleService on a simulated machine and a main loop that moves only when
 * a test advances it. The fixture owns the loop, the machine, the defaults and the usage recorder,
 * and make() builds services over them, so records written with store() are found by a service
 * made afterwards. Operations are started as detached tasks whose results land in optionals; an
 * optional still empty after advance() means the operation is waiting. HeldPrimitive takes the
 * place of the real disconnecting code and lets a test decide when each operation ends and with
 * what outcome.
 */
#include <gtest/gtest.h>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using platform::DisplayID;
using platform::Task;
using ToggleOutcome = tl::expected<void, ToggleError>;

namespace {

// Holds every operation until the test lets it finish, writing down when each began.
class HeldPrimitive final : public DisplayDisconnectPrimitive {
public:
    Task<ToggleOutcome> disconnect(const DisconnectedDisplay& display, bool) override {
        return hold("disconnect " + display.uuid);
    }
    Task<ToggleOutcome> reconnect(std::string uuid, bool) override {
        return hold("reconnect " + uuid);
    }
    // Ends the oldest held operation. The callback leaves the list before it is called, because
    // resuming the coroutine may start the next operation, which appends to the same vector. One
    // must be pending, as front() on an empty vector is undefined, so the tests advance the loop
    // first.
    void finish(ToggleOutcome outcome) {
        auto next = std::move(pending.front());
        pending.erase(pending.begin());
        next(std::move(outcome));
    }
    // Nothing is removed from this list, so its size also shows what has not been started yet.
    std::vector<std::string> started;
    // Completions of the operations still held, oldest first.
    std::vector<std::function<void(ToggleOutcome)>> pending;

private:
    // Notes the call once the coroutine body runs, then suspends until finish() passes an outcome
    // in. The text is taken by value so that the coroutine frame owns it; a reference to the
    // caller's temporary could dangle by the time it is used.
    Task<ToggleOutcome> hold(std::string what) {
        started.push_back(std::move(what));
        const ToggleOutcome o = co_await platform::withCallback<ToggleOutcome>(
            [this](std::function<void(ToggleOutcome)> done) {
                pending.push_back(std::move(done));
            });
        co_return o;
    }
};

struct ToggleTest : ::testing::Test {
    // Runs before the members are destroyed, so the clock is shut down while the loop and the
    // machine using it still exist.
    ~ToggleTest() override { loop.manualClock().shutdown(); }

    // Each call gives a fresh service over the same defaults and machine, so a later one sees what
    // an earlier one stored. Without a primitive the service reports itself as unsupported.
    std::unique_ptr<PhysicalDisplayToggleService> make(DisplayDisconnectPrimitive* p = nullptr) {
        return std::make_unique<
            PhysicalDisplayToggleService>(PhysicalDisplayToggleService::Dependencies{
            loop, ws, machine.registry(), machine.workspace(), defaults, &usage, p, {}, {}, {}});
    }
    // Writes the records as the service's own stored list, one JSON array in bytes. The tests call
    // it before make(), so that the service finds the list when it is created.
    void store(const std::vector<DisconnectedDisplay>& records) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : records) list.push_back(toJson(r));
        const auto text = list.dump();
        defaults.setData(PhysicalDisplayToggleService::kDesiredKey,
                         platform::PropertyValue::Data(text.begin(), text.end()));
    }
    // Gives nullopt when the key holds no data, which tells "never written" apart from an empty
    // array.
    std::optional<nlohmann::json> stored() {
        const auto data = defaults.dataForKey(PhysicalDisplayToggleService::kDesiredKey);
        if (!data) return std::nullopt;
        return nlohmann::json::parse(data->begin(), data->end());
    }
    // Number and size are fixed, so two records built from the same arguments compare equal and
    // whole records can be used as expected values.
    static DisconnectedDisplay record(std::string uuid, std::string name = "Monitor",
                                      std::optional<bool> builtin = std::nullopt) {
        return {.uuid = std::move(uuid),
                .displayID = 9,
                .name = std::move(name),
                .width = 1920,
                .height = 1080,
                .isBuiltin = builtin};
    }
    // Runs the task on the loop and writes its result to out when it ends, so out has to outlive
    // the run.
    template <class T>
    void start(Task<T> task, std::optional<T>* out) {
        // The task and the pointer go in as parameters, not captures: parameters live in the
        // coroutine frame, while captures would vanish with the lambda object at the end of this
        // statement.
        [](Task<T> t, std::optional<T>* o)
            -> Task<void> { *o = co_await std::move(t); }(std::move(task), out).detach(loop);
    }

    // The order of these members matters: the machine takes its clock from the loop, ws refers
    // into the machine, and the context refers to all of them and to the defaults. Destruction
    // runs the other way round.
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock(), sim::defaultWorld()};
    platform::WindowServer& ws = machine.windowServer();
    platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" / "toggle.json"};
    std::shared_ptr<const DisplayInfo::Context> context = std::make_shared<DisplayInfo::Context>(
        DisplayInfo::Context{loop, ws, machine.screens(), defaults, nullptr});
    lumaren::testing::RecordingUsageEvents usage;
};

}  // namespace

// The queue is shared by all displays: the 1080 waits behind the 4K although nothing is happening
// to the 1080 itself.
TEST_F(ToggleTest, TwoDisconnectsRunInOrderEachReported) {
    HeldPrimitive primitive;
    auto service = make(&primitive);
    std::optional<ToggleOutcome> first, second;
    start(service->disconnect(DisplayInfo::make(context, kExt4k), 0x0F, false), &first);
    start(service->disconnect(DisplayInfo::make(context, kExt1080), std::nullopt, true), &second);
    loop.advance(0.5);
    EXPECT_EQ(primitive.started, (std::vector<std::string>{"disconnect " + kUuid4k}));
    // A failure does not stop the one behind it.
    primitive.finish(tl::unexpected(ToggleError{ToggleError::Kind::timedOut}));
    loop.advance(0.5);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(primitive.started.size(), 2u);
    // The second has begun, as the two started entries show, but has no outcome until it is
    // finished as well.
    EXPECT_FALSE(second);
    // An empty ToggleOutcome is success, since an expected<void, E> starts out in its value state.
    primitive.finish({});
    loop.advance(0.5);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->has_value());
    const auto actions = usage.actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].name, "disconnect");
    EXPECT_FALSE(actions[0].success);
    EXPECT_EQ(actions[1].name, "disconnect");
    EXPECT_TRUE(actions[1].success);
}

// A change asked for again while it is queued or under way (a press on a page made again, the
// control socket meanwhile) waits for the first: the primitive is called once, every caller
// hears its outcome and reports its own action. The opposite change and another display's
// queue as any. The service says which displays have a change queued or under way.
// Requests for a display's change, also the same one twice, run one after the other through the
// queue, each with its own outcome and action; the display is listed as changing until the last
// of its requests has run.
TEST_F(ToggleTest, ChangesAskedForMeanwhileRunInTurnAndTheDisplayIsListedUntilTheyHave) {
    using Kind = ToggleError::Kind;
    HeldPrimitive primitive;
    auto service = make(&primitive);
    // Gets one set per notification, so it holds the whole history of the changing set. It is
    // declared before the observation handle and therefore outlives it.
    std::vector<std::set<std::string>> published;
    const auto seen =
        service->observeChanging([&] { published.push_back(service->changing().get()); });
    std::optional<ToggleOutcome> out, outAgain, back, other;
    start(service->disconnect(DisplayInfo::make(context, kExt4k), std::nullopt, false), &out);
    loop.advance(0.5);
    EXPECT_TRUE(service->isChanging(kUuid4k));
    start(service->disconnect(DisplayInfo::make(context, kExt4k), std::nullopt, false), &outAgain);
    start(service->reconnect(kUuid4k, true), &back);
    start(service->disconnect(DisplayInfo::make(context, kExt1080), std::nullopt, false), &other);
    loop.advance(0.5);
    // The three requests made meanwhile have not reached the primitive.
    EXPECT_EQ(primitive.started, (std::vector<std::string>{"disconnect " + kUuid4k}));

    primitive.finish({});
    loop.advance(0.5);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->has_value());
    EXPECT_FALSE(outAgain) << "the second runs after the first, not beside it";
    // The first success has already put the display on this list while the second disconnect is
    // still held.
    EXPECT_EQ(service->disconnected().size(), 1u);
    EXPECT_EQ(primitive.started,
              (std::vector<std::string>{"disconnect " + kUuid4k, "disconnect " + kUuid4k}));
    // Three requests were made for this display and one has run, so it stays listed.
    EXPECT_TRUE(service->isChanging(kUuid4k));

    primitive.finish({});
    loop.advance(0.5);
    ASSERT_TRUE(outAgain);
    EXPECT_TRUE(outAgain->has_value());
    EXPECT_EQ(primitive.started.back(), "reconnect " + kUuid4k);
    const auto refused = tl::unexpected(ToggleError{Kind::displayNotFound});
    primitive.finish(refused);
    loop.advance(0.5);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, refused);
    // The last of the three requests has run. A refused one takes the display off the list just as
    // a successful one would.
    EXPECT_FALSE(service->isChanging(kUuid4k));
    EXPECT_EQ(primitive.started.back(), "disconnect " + kUuid1080);

    primitive.finish({});
    loop.advance(0.5);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->has_value());
    EXPECT_EQ(primitive.started.size(), 4u);
    EXPECT_TRUE(service->changing().get().empty());
    // Four sets for four requests: the 4K enters, the 1080 joins when asked for, the 4K leaves
    // after its third request, the 1080 leaves last. The repeated disconnect and the reconnect of
    // the 4K leave the set as it was and publish nothing.
    EXPECT_EQ(published, (std::vector<std::set<std::string>>{
                             {kUuid4k}, {kUuid4k, kUuid1080}, {kUuid1080}, {}}));
    // Counts by name whatever the success: two disconnects of the 4K, one of the 1080, and the
    // refused reconnect.
    std::map<std::string, int> reported;
    for (const auto& a : usage.actions()) ++reported[a.name];
    EXPECT_EQ(reported, (std::map<std::string, int>{{"disconnect", 3}, {"reconnect", 1}}));
}

TEST_F(ToggleTest, AReconnectNotByTheUserFailsAtOnceOutsideTheQueue) {
    HeldPrimitive primitive;
    auto service = make(&primitive);
    std::optional<ToggleOutcome> busy, notByUser;
    start(service->disconnect(DisplayInfo::make(context, kExt4k), std::nullopt, false), &busy);
    // With false as its second argument the request is answered while the held disconnect still
    // blocks the queue, so it cannot have waited there.
    start(service->reconnect(kUuid1080, false), &notByUser);
    loop.advance(0.5);
    ASSERT_TRUE(notByUser);
    EXPECT_EQ(*notByUser, tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform}));
    EXPECT_EQ(primitive.started.size(), 1u);
    // A refused request is reported too, and comes last here because the held disconnect has not
    // ended yet.
    EXPECT_EQ(usage.actions().back().name, "reconnect");
    primitive.finish({});
    loop.advance(0.5);

    // Without the primitive every operation is unsupported.
    auto without = make();
    EXPECT_FALSE(without->isSupported());
    std::optional<ToggleOutcome> byUser;
    start(without->reconnect(kUuid1080, true), &byUser);
    loop.advance(0.5);
    ASSERT_TRUE(byUser);
    EXPECT_EQ(*byUser, tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform}));
}

// Each block makes its own service, but the defaults carry over from block to block. The first one
// therefore has to come before anything is stored.
TEST_F(ToggleTest, ReconcileDropsRecordsOfDisplaysBackOnline) {
    // An empty list: nothing is touched, not even the baseline.
    {
        auto service = make();
        service->reconcile();
        EXPECT_TRUE(service->baselineModes().empty());
        EXPECT_FALSE(stored());
    }
    // None back: the baseline is recaptured and nothing is written.
    {
        store({record("gone-1")});
        const auto before = stored();
        auto service = make();
        service->reconcile();
        // One mode for each of the three displays of the default world.
        EXPECT_EQ(service->baselineModes().size(), 3u);
        EXPECT_EQ(stored(), before);
    }
    // One back: it leaves and the list is stored without it, order kept.
    {
        // The middle record names a display that is online in the default world; the other two
        // match nothing there.
        store({record("gone-1"), record(kUuid4k), record("gone-2")});
        auto service = make();
        service->reconcile();
        EXPECT_EQ(service->disconnected(), (std::vector{record("gone-1"), record("gone-2")}));
        EXPECT_EQ(stored()->size(), 2u);
        // Index 1 now holds what was the third record.
        EXPECT_EQ((*stored())[1]["uuid"], "gone-2");
    }
    // A list that can't be read says nothing about who is back.
    {
        store({record(kUuid4k)});
        auto service = make();
        // The 4K is in fact online, so dropping its record would look right; it has to stay
        // because the failed read gives no evidence.
        ASSERT_TRUE(machine.setFault("ws.online=fail"));
        service->reconcile();
        EXPECT_EQ(service->disconnected().size(), 1u);
        EXPECT_TRUE(service->baselineModes().empty());
        machine.clearFault("ws.online");
    }
}

// A display without a window-server UUID counts as online under both the number form and the
// form the display list stores.
TEST_F(ToggleTest, ADisplayWithoutUuidIsFoundUnderBothForms) {
    // The fault concerns display 3, which is kExt1080.
    ASSERT_TRUE(machine.setFault("ws.uuid@3=absent"));
    // Made after the fault is set, so this is the substitute UUID. The rfind from position 0 below
    // can match only at the start, which makes it a test of the prefix.
    const auto listed = DisplayInfo::make(context, kExt1080)->displayUUID();
    ASSERT_EQ(listed.rfind("v", 0), 0u);
    // The list is stored anew on each pass, since the reconcile before it removed a record. The
    // "gone" record shows that only the matching one leaves.
    for (const std::string& uuid : {std::string("id-3"), listed}) {
        store({record(uuid), record("gone")});
        auto service = make();
        service->reconcile();
        EXPECT_EQ(service->disconnected(), std::vector{record("gone")}) << uuid;
    }
}

TEST_F(ToggleTest, RecordsAreStrictJson) {
    const auto bare = record("u");
    const auto j = toJson(bare);
    // Unset optionals are left out of the object, not written as null. The JSON library keeps keys
    // sorted, so the text can be compared as a whole.
    EXPECT_EQ(j.dump(),
              R"({"displayID":9,"height":1080,"name":"Monitor","uuid":"u","width":1920})");
    EXPECT_EQ(disconnectedDisplayFromJson(j), bare);
    auto full = bare;
    full.isBuiltin = true;
    full.returnInput = 0x11;
    full.companions = std::vector<std::string>{"a"};
    EXPECT_EQ(disconnectedDisplayFromJson(toJson(full)), full);

    struct Case {
        const char* what;
        const char* text;
    };
    // Each text has a single thing wrong. 4294967296 is 2^32 and 65536 is 2^16, one past the
    // largest 32-bit and 16-bit values; cut to size both would turn into 0, so they have to be
    // refused instead.
    for (const auto& c : std::vector<Case>{
             {"no uuid", R"({"displayID":9,"name":"M","width":1,"height":1})"},
             {"no height", R"({"uuid":"u","displayID":9,"name":"M","width":1})"},
             {"negative number", R"({"uuid":"u","displayID":-1,"name":"M","width":1,"height":1})"},
             {"number past 32 bits",
              R"({"uuid":"u","displayID":4294967296,"name":"M","width":1,"height":1})"},
             {"input past 16 bits",
              R"({"uuid":"u","displayID":9,"name":"M","width":1,"height":1,"returnInput":65536})"},
             {"fractional width",
              R"({"uuid":"u","displayID":9,"name":"M","width":1.5,"height":1})"},
             {"built-in as text",
              R"({"uuid":"u","displayID":9,"name":"M","width":1,"height":1,"isBuiltin":"yes"})"},
         })
        EXPECT_FALSE(disconnectedDisplayFromJson(nlohmann::json::parse(c.text))) << c.what;

    // A stored list that does not decode leaves the list empty and the data in place.
    defaults.setData(PhysicalDisplayToggleService::kDesiredKey, {'[', '1', ']'});
    // The text [1] is valid JSON and an array, but its element is no record.
    EXPECT_TRUE(make()->disconnected().empty());
    EXPECT_TRUE(defaults.dataForKey(PhysicalDisplayToggleService::kDesiredKey));
}

// Record a is offered although its name has " (2)" after the product name, and c because it is
// built-in. Neither holds for b and d.
TEST_F(ToggleTest, ReconnectableFollowsTheFramebuffersProductNames) {
    const auto name4k = DisplayInfo::make(context, kExt4k)->name.get();
    store({record("a", name4k + " (2)"), record("b", "Unknown Monitor"), record("c", "Panel", true),
           record("d", "Other", false)});
    auto service = make();
    // Asks the same service afresh each time, so the result before and after the registry fault
    // can be compared.
    auto uuids = [&] {
        std::vector<std::string> out;
        for (const auto& r : service->reconnectable()) out.push_back(r.uuid);
        return out;
    };
    EXPECT_EQ(uuids(), (std::vector<std::string>{"a", "c"}));
    ASSERT_TRUE(machine.setFault("reg.match=fail"));
    // Without readable product names only the built-in record remains.
    EXPECT_EQ(uuids(), (std::vector<std::string>{"c"}));
}

TEST_F(ToggleTest, ScreensAsleepIsMeasuredAtCreationAndFollowsWake) {
    EXPECT_FALSE(make()->screensAsleep());
    ASSERT_TRUE(machine.setFault("ws.online=fail"));
    EXPECT_FALSE(make()->screensAsleep());  // no online display
    machine.clearFault("ws.online");
    ASSERT_TRUE(machine.sleep());
    loop.advance(1.0);
    // Made during sleep and kept through the wake, so the later false comes from following the
    // machine and not from a new measurement at creation.
    auto service = make();
    EXPECT_TRUE(service->screensAsleep());
    ASSERT_TRUE(machine.wake());
    loop.advance(1.0);
    EXPECT_FALSE(service->screensAsleep());
    EXPECT_TRUE(service->lastWake());
}

// The parked record is a single JSON object under a key of its own, apart from the list of
// disconnected displays.
TEST_F(ToggleTest, ParkedRecordLoadsAndClears) {
    const auto text = toJson(record("p", "Panel", true)).dump();
    defaults.setData(PhysicalDisplayToggleService::kParkedKey,
                     platform::PropertyValue::Data(text.begin(), text.end()));
    auto service = make();
    EXPECT_EQ(service->parked(), record("p", "Panel", true));
    // Docked: an external display is viewable, so the stand-down stays.
    service->setStandDownUntilUndock(true);
    service->reapplyParkedIfDocked();
    EXPECT_TRUE(service->standDownUntilUndock());
    // Clears the record, the stand-down and the stored key together. A key left behind would bring
    // the record back in the next service, which loads it when made.
    service->clearParked();
    EXPECT_FALSE(service->parked());
    EXPECT_FALSE(service->standDownUntilUndock());
    EXPECT_FALSE(defaults.objectExists(PhysicalDisplayToggleService::kParkedKey));
}
