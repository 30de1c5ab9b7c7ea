// Control requests answered from the live display list, with the real brightness service and
// DDC/CI channel on a simulated machine; Extra Brightness and the held-off displays are fakes.
#include <nlohmann/json.hpp>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/control/LumarenControlReply.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;
using control::LumarenControlBrightnessBackend;
using nlohmann::json;

namespace {

// Stands in for Extra Brightness with two plain members a test can reach: eligibility is
// membership in a set, and settling a maximum leaves a line in a log. The remaining methods return
// false or nothing and leave the display alone.
class FakeBoost final : public BrightnessBoostControlCalls {
public:
    // Empty at first, so no display is eligible until a test adds its number. Eligibility alone
    // does not raise a maximum: the tests also store the enabled flag in the defaults under the
    // display's UUID.
    std::set<DisplayID> eligible;
    std::vector<std::string> calls;

    bool isEligible(const DisplayInfo& display) override {
        return eligible.count(display.displayID) > 0;
    }
    // Follows isEligible, so the two cannot disagree; nullopt means there is no objection.
    std::optional<std::string> ineligibility(const DisplayInfo& display) override {
        if (isEligible(display)) return std::nullopt;
        return "not in the list";
    }
    // The log line is written before the maximum changes and includes the brightness at that
    // moment, which lets a test prove the order of the steps. Both numbers are cut to whole ones:
    // 200.0 for display 1 at 60.0 gives "settle 1 200 while at 60".
    void settleMaximumBrightness(double value, DisplayInfo& display) override {
        calls.push_back("settle " + std::to_string(display.displayID) + " " +
                        std::to_string(static_cast<int>(value)) + " while at " +
                        std::to_string(static_cast<int>(display.brightness.get())));
        display.maxBrightness.set(value);
    }
    // Does not store an enabled flag; tests that need Extra Brightness on write the key to the
    // defaults themselves.
    platform::Task<bool> setEnabled(bool, std::shared_ptr<DisplayInfo>) override {
        co_return false;
    }
    std::optional<bool> hdrState(const DisplayInfo&, const std::string&) override { return {}; }
    std::optional<std::string> uniqueDisplayUUID(const DisplayInfo&) override { return {}; }
    platform::Task<bool> applyHDRPreference(bool, std::shared_ptr<DisplayInfo>,
                                            std::optional<std::string>) override {
        co_return false;
    }
};

class FakeHeldOff final : public HeldOffDisplayCalls {
public:
    // Returned by copy on each call, so a test can fill this after start() and the next request
    // sees it.
    std::vector<HeldOffDisplay> records;
    std::vector<HeldOffDisplay> disconnected() override { return records; }
};

// A free coroutine whose parameters live in its own frame. The line is taken by value so that it
// outlasts the caller's string, and the result is shared so that both sides can hold it; the reply
// is only referenced and must outlive the task.
platform::Task<void> answerInto(LumarenControlReply& reply, std::string line,
                                std::shared_ptr<std::optional<std::string>> out) {
    auto task = reply.reply(std::move(line));
    *out = co_await std::move(task);
}

// Holds the reply under test next to its fakes. The reply keeps pointers to them, so it is
// declared after them and destroyed first. A test must call start(), or build the reply itself,
// before it asks anything.
struct ControlReply : DisplayListFixture {
    FakeBoost boost;
    FakeHeldOff heldOff;
    std::unique_ptr<LumarenControlReply> reply;

    // The display list comes first because the dependencies refer to what it creates. Changes to
    // the simulated machine that the first reads should see belong before this call. Passing false
    // hands over null for both fakes, which exercises the replies given without those services.
    void start(bool withNeighbours = true) {
        makeDisplayList();
        auto& m = machine();
        reply = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
            *manager, *service, m.screens(), *defaults, withNeighbours ? &boost : nullptr,
            withNeighbours ? &heldOff : nullptr});
        // The first reads settle: native brightness, and DDC/CI answers on both monitors.
        loop.advance(1);
    }
    // The reply refers to the manager, the service and the defaults, so it goes while the base
    // fixture still has them.
    void TearDown() override {
        reply.reset();
        DisplayListFixture::TearDown();
    }

    std::string ask(const json& request) { return askLine(request.dump()); }
    // Sends one raw line, which also allows text that is not JSON. The coroutine is detached on
    // the loop and settle() has to bring it to its end: an answer still pending fails the
    // expectation and comes back as an empty string.
    std::string askLine(std::string line) {
        auto out = std::make_shared<std::optional<std::string>>();
        answerInto(*reply, std::move(line), out).detach(loop);
        settle();
        EXPECT_TRUE(out->has_value());
        return out->value_or("");
    }
    // An answer is one JSON value ended by a newline. The parser skips that newline as whitespace,
    // so it is checked separately here.
    json answer(const json& request) {
        const auto line = ask(request);
        EXPECT_TRUE(line.ends_with("\n")) << line;
        return json::parse(line);
    }
    // Looks the display up afresh on each call. The result is null for a number that is not
    // online, and callers use it unchecked, so pass only 1, 2 or 3 on the standard machine.
    std::shared_ptr<DisplayInfo> shown(DisplayID id) {
        for (const auto& d : manager->displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
};

// The complete refusal object. Tests compare it as a whole, so an extra field in an answer fails
// them as surely as a different message.
const json failure(const char* message) {
    return {{"ok", false}, {"error", message}};
}

}  // namespace

// The order of precedence is native control, HDR dimming, forced software, then the DDC/CI result.
// Most rows set a lower-ranked condition as well, so swapping two checks in the rule shows up as a
// wrong backend.
TEST(ControlReplyRules, BrightnessBackendFirstMatchWins) {
    using B = LumarenControlBrightnessBackend;
    struct Case {
        bool native;
        bool hdr;
        bool forced;
        // Three states: true for a monitor that answers, false for one that does not, and nullopt
        // while that is still undecided. Only the last gives unknown; false falls back to
        // software.
        std::optional<bool> ddc;
        B expected;
    };
    const Case cases[] = {
        {true, true, false, true, B::builtin},    // HDR-dimmed with its own control
        {false, true, false, true, B::software},  // HDR-dimmed, even though DDC/CI works
        {false, true, true, std::nullopt, B::software},
        {true, false, true, false, B::builtin},   // the native control beats the forced route
        {false, false, true, true, B::software},  // forced wins over working DDC/CI
        {false, false, false, true, B::ddc},
        {false, false, false, false, B::software},
        {false, false, false, std::nullopt, B::unknown},
    };
    for (const auto& c : cases) {
        // Filled by position, and the first two members are both flags, so swapping them would
        // compile and quietly test something else.
        const BrightnessRouteState route{c.hdr, c.forced, c.ddc};
        EXPECT_EQ(LumarenControlReply::brightnessBackend(c.native, route), c.expected)
            << c.native << c.hdr << c.forced << (c.ddc ? int(*c.ddc) : -1);
    }
}

// With Extra Brightness on and eligible, the maximum is the headroom times 100, rounded and capped
// at 200. Headroom of 1.05 still counts as none and gives 100, while 1.06 gives 106; 1.625 makes
// 162.5 and so 163, and 3.2 makes 320, cut to 200.
TEST(ControlReplyRules, MaximumBrightnessNeedsBoostEligibilityAndHeadroom) {
    struct Case {
        bool enabled;
        bool eligible;
        std::optional<double> headroom;
        double expected;
    };
    const Case cases[] = {
        {false, true, 3.0, 100},         {true, false, 3.0, 100},
        {true, true, std::nullopt, 100},  // no screen
        {true, true, 1.05, 100},         {true, true, 1.06, 106},
        {true, true, 1.625, 163},  // halves away from zero
        {true, true, 2.0, 200},          {true, true, 3.2, 200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LumarenControlReply::maximumBrightness(c.enabled, c.eligible, c.headroom),
                  c.expected)
            << c.enabled << c.eligible << c.headroom.value_or(-1);
}

// Three online displays and three held-off records give five rows, because the record sharing a
// UUID with an online display is dropped. The online rows come first, then the remaining records
// in their own order.
TEST_F(ControlReply, ListsOnlineDisplaysThenHeldOffOnesNotOnline) {
    // Set before start() so that the screen is set up with it; it becomes the maximum of 163
    // checked below.
    world.displays[0].screen.edrPotential = 1.625;
    start();
    const auto ext4k = shown(2)->displayUUID();
    // The duplicate sits between the other two, so dropping it must close the gap: the parked
    // displays land in rows 3 and 4. The first record does not know whether it is built in, and
    // its row says false.
    heldOff.records = {
        {"0F0F0F0F-0000-4000-8000-00000000000A", 9, "Parked Monitor", std::nullopt},
        {ext4k, 2, "Online Again", false},  // online: listed once, as online
        {"0F0F0F0F-0000-4000-8000-00000000000B", 8, "Parked Panel", true},
    };
    defaults->setBool(
        std::string(BrightnessBoostControlCalls::kEnabledKeyPrefix) + shown(1)->displayUUID(),
        true);
    boost.eligible = {1};

    const auto listed = answer({{"command", "list"}});
    ASSERT_EQ(listed["ok"], true) << listed;
    const auto& rows = listed["displays"];
    // Stops the test on a wrong count, since indexing a constant JSON array past its end is
    // undefined.
    ASSERT_EQ(rows.size(), 5u) << listed;
    std::vector<std::string> backends;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]["id"], i + 1);
        EXPECT_EQ(rows[i]["connected"], true);
        EXPECT_EQ(rows[i]["uuid"], shown(i + 1)->displayUUID());
        EXPECT_EQ(rows[i]["name"], shown(i + 1)->name.get());
        EXPECT_EQ(rows[i]["brightness"].get<double>(), shown(i + 1)->brightness.get());
        backends.push_back(rows[i]["brightnessBackend"]);
    }
    // The two monitors show ddc rather than unknown because start() gave their first answers time
    // to arrive.
    EXPECT_EQ(backends, (std::vector<std::string>{"builtin", "ddc", "ddc"}));
    EXPECT_EQ(rows[0]["isBuiltin"], true);
    EXPECT_EQ(rows[1]["isBuiltin"], false);
    // Extra Brightness on and eligible: the screen's headroom; elsewhere 100.
    EXPECT_EQ(rows[0]["maxBrightness"], 163.0);
    EXPECT_EQ(rows[1]["maxBrightness"], 100.0);
    const auto mode = shown(2)->currentDisplayMode.get();
    ASSERT_TRUE(mode);
    EXPECT_EQ(rows[1]["resolution"], (json{{"logicalWidth", mode->width},
                                           {"logicalHeight", mode->height},
                                           {"pixelWidth", mode->pixelWidth},
                                           {"pixelHeight", mode->pixelHeight},
                                           {"refreshRate", mode->refreshRate},
                                           {"isHiDPI", mode->isHiDPI}}));

    // Comparing the whole object also proves what a held-off row leaves out: no maximum, no
    // resolution and no backend. Its brightness is a plain 0.
    EXPECT_EQ(rows[3], (json{{"id", 9},
                             {"name", "Parked Monitor"},
                             {"brightness", 0.0},
                             {"isBuiltin", false},
                             {"uuid", "0F0F0F0F-0000-4000-8000-00000000000A"},
                             {"connected", false}}));
    EXPECT_EQ(rows[4]["id"], 8);
    EXPECT_EQ(rows[4]["isBuiltin"], true);

    // HDR dimming and a forced software route show at once, DDC/CI working or not.
    service->setHDRSoftwareDimming(true, 2);
    service->setSoftwareBrightnessForced(true, shown(3));
    const auto again = answer({{"command", "list"}});
    EXPECT_EQ(again["displays"][0]["brightnessBackend"], "builtin");
    EXPECT_EQ(again["displays"][1]["brightnessBackend"], "software");
    EXPECT_EQ(again["displays"][2]["brightnessBackend"], "software");
}

// The stored flag is on, but with no service to confirm eligibility the maximum stays at 100. That
// is why 120 is refused as not eligible here, whereas a display with the flag off is refused as
// disabled.
TEST_F(ControlReply, WithoutExtraBrightnessOrHeldOffServicesEveryMaximumIs100) {
    start(false);
    defaults->setBool(
        std::string(BrightnessBoostControlCalls::kEnabledKeyPrefix) + shown(1)->displayUUID(),
        true);
    const auto listed = answer({{"command", "list"}});
    ASSERT_EQ(listed["displays"].size(), 3u);
    for (const auto& row : listed["displays"]) EXPECT_EQ(row["maxBrightness"], 100.0) << row;
    EXPECT_EQ(answer({{"command", "setBrightness"}, {"display", 1}, {"brightness", 120}}),
              failure("extra brightness is not eligible for this display"));
}

TEST_F(ControlReply, RefusesWhatItCannotReadOrFind) {
    start();
    heldOff.records = {{"0F0F0F0F-0000-4000-8000-00000000000A", 9, "Parked", false}};
    // The cases run from text that cannot be parsed, through missing fields and unknown displays,
    // to a value out of range. The display field must be a number: "2" as a string is invalid
    // there, though the selector field accepts it.
    const std::pair<std::string, json> cases[] = {
        {"not json", failure("invalid request")},
        {R"({"command":"frobnicate"})", failure("invalid request")},
        {R"({"command":"list","display":"2"})", failure("invalid request")},
        {R"({"command":"getBrightness"})", failure("display is required")},
        {R"({"command":"getBrightness","display":77})", failure("display not found")},
        {R"({"command":"getBrightness","selector":"Built-in Display"})",
         failure("display not found")},  // names never select
        {R"({"command":"setBrightness","display":2})",
         failure("display and brightness are required")},
        // A held-off display passes validation but has nothing to set.
        {R"({"command":"setBrightness","display":9,"brightness":20})",
         failure("display not found")},
        {R"({"command":"setBrightness","display":2,"brightness":150})",
         failure("extra brightness is disabled for this display")},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(json::parse(askLine(line)), expected) << line;
    // Refused requests stop before the brightness route. In particular, 150 is not lowered to 100
    // and written anyway.
    EXPECT_TRUE(writtenValues(2).empty());
}

// The single row must equal the one in the list, for online and held-off displays alike. A UUID
// matches whatever its letter case, which the lowercased copy shows.
TEST_F(ControlReply, GetsARowByNumberUUIDOrHeldOffNumber) {
    start();
    heldOff.records = {{"0F0F0F0F-0000-4000-8000-00000000000A", 9, "Parked", false}};
    // Held as a copy, because the answer it is taken from is a temporary.
    const auto listed = answer({{"command", "list"}})["displays"];
    std::string lower = shown(3)->displayUUID();
    // The cast to unsigned char is required: std::tolower is undefined for negative values other
    // than EOF.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    EXPECT_EQ(answer({{"command", "getBrightness"}, {"display", 2}}),
              (json{{"ok", true}, {"display", listed[1]}}));
    EXPECT_EQ(answer({{"command", "getBrightness"}, {"selector", lower}}),
              (json{{"ok", true}, {"display", listed[2]}}));
    EXPECT_EQ(answer({{"command", "getBrightness"}, {"display", 9}}),
              (json{{"ok", true}, {"display", listed[3]}}));
}

TEST_F(ControlReply, SetsBrightnessDirectlyOnTheDisplaysRoute) {
    start();
    // Compares the raw line, so the exact bytes and the closing newline are covered, and selects
    // the display by its number written as a string.
    EXPECT_EQ(ask({{"command", "setBrightness"}, {"selector", "2"}, {"brightness", 40}}),
              "{\"ok\":true}\n");
    loop.advance(1);
    EXPECT_EQ(shown(2)->brightness.get(), 40);
    // Exactly one write reached the monitor, without intermediate steps on the way to 40.
    EXPECT_EQ(writtenValues(2), std::vector<int>{40});
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
    // A manual change, as from the panel.
    EXPECT_EQ(fakes.manualChanges(), 1);
    EXPECT_EQ(answer({{"command", "getBrightness"}, {"display", 2}})["display"]["brightness"],
              40.0);

    // Above 100 the Extra Brightness maximum is settled first, then the value is set.
    defaults->setBool(
        std::string(BrightnessBoostControlCalls::kEnabledKeyPrefix) + shown(1)->displayUUID(),
        true);
    boost.eligible = {1};
    // Read before the request, because the fake's log line quotes the brightness from before the
    // change.
    const double before = shown(1)->brightness.get();
    EXPECT_EQ(ask({{"command", "setBrightness"}, {"display", 1}, {"brightness", 150}}),
              "{\"ok\":true}\n");
    // The maximum settled is the display's live 200, not the 150 asked for, and the old brightness
    // in the line proves that it happened before the value was set.
    EXPECT_EQ(boost.calls, std::vector<std::string>{"settle 1 200 while at " +
                                                    std::to_string(static_cast<int>(before))});
    EXPECT_EQ(shown(1)->brightness.get(), 150);
    EXPECT_EQ(answer({{"command", "setBrightness"}, {"display", 1}, {"brightness", 201}}),
              failure("brightness exceeds the live maximum of 200.0"));
}

// Without the services behind them, commands refuse or list nothing; none fails otherwise.
TEST_F(ControlReply, WithoutTheirServicesCommandsRefuseOrListNothing) {
    start(false);
    // Braces around pairs that each start with a string become JSON objects. The empty lists are
    // spelled json::array() because bare braces would give null, which does not equal [].
    const std::pair<json, json> cases[] = {
        {{{"command", "getHDR"}, {"display", 2}},
         failure("explicit HDR is unsupported for this external display")},
        {{{"command", "listPresets"}}, {{"ok", true}, {"presets", json::array()}}},
        {{{"command", "listVirtualDisplays"}}, {{"ok", true}, {"virtualDisplays", json::array()}}},
        {{{"command", "listInputs"}, {"display", 2}},
         failure("this display does not answer DDC, so Lumaren cannot read or switch its input")},
        {{{"command", "getRotation"}, {"display", 2}},
         failure("rotation is not available for this display")},
        {{{"command", "disconnectDisplay"}, {"display", 2}},
         failure("Physical display disconnect requires Apple Silicon (macOS 13+).")},
    };
    for (const auto& [request, expected] : cases) EXPECT_EQ(answer(request), expected) << request;
}

// A service's message is shown in the user's language, looked up by its English form.
TEST_F(ControlReply, AServicesMessageIsLookedUpInTheCatalogue) {
    // Still needed although its reply is replaced at once: it creates the display list and lets
    // the first reads settle.
    start(false);
    reply = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
        .displayManager = *manager,
        .brightness = *service,
        .screens = machine().screens(),
        .defaults = *defaults,
        .localized = [](const std::string& english) { return "[" + english + "]"; },
    });
    EXPECT_EQ(answer({{"command", "disconnectDisplay"}, {"display", 2}}),
              failure("[Physical display disconnect requires Apple Silicon (macOS 13+).]"));
}

namespace {

// Adds the views these tests compare: what an answer reports, what the defaults hold, and, through
// the base fixture, what the monitor really has. They may differ while a write is under way or
// after it fails.
struct ReportedBrightness : ControlReply {
    json row(DisplayID id) {
        return answer({{"command", "getBrightness"}, {"display", id}})["display"];
    }
    double reported(DisplayID id) { return row(id)["brightness"].get<double>(); }
    // Returns nullopt when the key is absent, so a brightness that was never stored cannot pass
    // for a number.
    std::optional<double> stored(DisplayID id) {
        const auto key = DisplayInfo::kBrightnessKeyPrefix + shown(id)->displayUUID();
        if (!defaults->objectExists(key)) return std::nullopt;
        return defaults->doubleForKey(key);
    }
    // The answer line to a brightness change.
    std::string set(DisplayID id, double value) {
        return ask({{"command", "setBrightness"}, {"display", id}, {"brightness", value}});
    }
    // Means that the request was accepted, not that the monitor took the value: a muted monitor
    // gets the same answer, and the outcome shows only once the loop has advanced.
    static constexpr const char* kDone = "{\"ok\":true}\n";
};

}  // namespace

// While the write is pending, neither the answer nor the stored value may fall back to the
// monitor's old reading.
TEST_F(ReportedBrightness, AWriteTheMonitorTakesLateIsReportedAndStoredAllAlong) {
    start();
    // The first attempt blocks for 3 s and fails; the second lands.
    ASSERT_TRUE(machine().setFault("ddc.stall@ext4k=3000", "count:1"));
    ASSERT_EQ(set(2, 40), kDone);
    // Meanwhile the display list reads the monitor again, 3 s after it came.
    for (const double step : {1.0, 1.5, 1.0, 2.0, 5.0}) {
        // The samples fall 1, 2.5, 3.5, 5.5 and 10.5 s after the request, so they cover the
        // stalled attempt, the time just after it and the period after the write has landed.
        loop.advance(step);
        EXPECT_EQ(reported(2), 40) << loop.clock().monotonic();
        EXPECT_EQ(stored(2), 40) << loop.clock().monotonic();
    }
    const auto w = writes(2);
    ASSERT_EQ(w.size(), 1u);
    // One second passes in start() and three in the stalled attempt, so a write stamped earlier
    // could not be the second attempt.
    EXPECT_GE(w[0].time, 4.0);
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
}

// Three changes fail in a row: 30, 6 and 20. The first two return the display to 70 on the DDC/CI
// route, and the third changes the route, so the number and order of the requests matter.
TEST_F(ReportedBrightness, AWriteTheMonitorNeverTookIsNotReportedAndTheRouteRulesStillHold) {
    start();
    // The value read from the monitor at the start; it is what a failed change has to return to.
    ASSERT_EQ(stored(2), 70);
    ASSERT_TRUE(machine().setFault("ddc.mute@ext4k"));
    ASSERT_EQ(set(2, 30), kDone);
    loop.advance(1);
    EXPECT_EQ(reported(2), 70);
    EXPECT_EQ(stored(2), 70);
    EXPECT_EQ(row(2)["brightnessBackend"], "ddc");
    EXPECT_EQ(monitorBrightness("ext4k"), 70);

    // Below 15 % the gamma tables dimmed for the target; they go back with the value.
    ASSERT_EQ(set(2, 6), kDone);
    loop.advance(1);
    EXPECT_EQ(reported(2), 70);
    EXPECT_NEAR(gammaTop(2), 1.0, 1e-6);

    // The third failure in a row moves the display to the software route, which now carries
    // the value asked for.
    ASSERT_EQ(set(2, 20), kDone);
    loop.advance(1);
    EXPECT_EQ(row(2)["brightnessBackend"], "software");
    EXPECT_EQ(reported(2), 20);
    // On the software route the gamma tables carry the whole value, so 20 % gives a top of 0.2
    // while the monitor stays at 70.
    EXPECT_NEAR(gammaTop(2), 0.2, 1e-6);
    EXPECT_EQ(monitorBrightness("ext4k"), 70);
}

namespace {

// One monitor answer or one change, and what is reported after it.
struct ReportCase {
    DisplayID display;
    // Raw units, not percent: 25 of 50 is half brightness. The current value may lie above the
    // maximum, and the reported one must still stay within 100.
    std::uint16_t current, maximum;  // the 4K monitor's VCP 0x10
    // Without a value the case checks only the first reading.
    std::optional<double> set;
    double reported;
    int monitor;  // the 4K monitor's VCP 0x10 afterwards
};

// GoogleTest finds this overload by the argument's type and uses it to describe the case; -1
// stands for no change.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << "display " << c.display << " at " << c.current << "/" << c.maximum << ", set "
        << c.set.value_or(-1);
}

struct ReportedValues : ReportedBrightness, ::testing::WithParamInterface<ReportCase> {};

}  // namespace

TEST_P(ReportedValues, StayWithinTheRangeWhileTheMonitorTakesWholeSteps) {
    const auto& c = GetParam();
    // Has to precede start(), because the display list reads the monitor as it comes up.
    world.findKey("ext4k")->i2c->monitor->vcp[0x10] = {c.current, c.maximum};
    start();
    if (c.set) {
        ASSERT_EQ(set(c.display, *c.set), kDone);
        loop.advance(1);
    }
    // Reported values are percent. With a maximum of 50, asking for 33 makes 16.5 steps and the
    // monitor holds 16; reading that back would give 32, yet 33 must still be reported.
    EXPECT_NEAR(reported(c.display), c.reported, 1e-4);
    // An exact check in raw units. Reading alone must not write, so a monitor at 5000 stays there
    // although 100 is reported, and a change to the built-in panel leaves the monitor at 70.
    EXPECT_EQ(monitorBrightness("ext4k"), c.monitor);
}

INSTANTIATE_TEST_SUITE_P(
    , ReportedValues,
    ::testing::Values(
        // What the monitor reports, read as the display list comes up.
        ReportCase{2, 70, 100, std::nullopt, 70, 70}, ReportCase{2, 25, 50, std::nullopt, 50, 25},
        ReportCase{2, 5000, 100, std::nullopt, 100, 5000},
        ReportCase{2, 65531, 100, std::nullopt, 100, 65531},  // -5 as the monitor sends it
        // A value asked for: the monitor takes that share of its maximum, truncated to a whole
        // step, and the display keeps the value asked, which the next key press steps from.
        ReportCase{2, 70, 100, 40.5, 40.5, 40}, ReportCase{2, 70, 100, 40.4, 40.4, 40},
        ReportCase{2, 25, 50, 33, 33, 16}, ReportCase{2, 25, 50, 32.9, 32.9, 16},
        ReportCase{2, 25, 50, 100, 100, 50},
        // The built-in panel's own control takes fractions.
        ReportCase{1, 70, 100, 40.5, 40.5, 70}));

namespace {

struct HangCase {
    const char* fault;
    bool makersMonitor;  // the 1080p monitor made by the system's maker
    double builtin;      // the built-in panel's brightness as reported
    const char* third;   // the third display's route
};

void PrintTo(const HangCase& c, std::ostream* os) {
    *os << c.fault << (c.makersMonitor ? " with a maker's monitor" : "");
}

struct HungDisplayServices : ControlReply, ::testing::WithParamInterface<HangCase> {};

}  // namespace

// Does not use start(), because that would advance the clock before the check that building the
// list takes no time. The fault is in place before the list exists, so the very first system calls
// can hang.
TEST_P(HungDisplayServices, HoldUpNeitherTheListNorTheAnswers) {
    const auto& c = GetParam();
    // Goes in before the list is built, so that the display is identified with this vendor from
    // the beginning.
    if (c.makersMonitor) world.findKey("ext1080")->identity.vendor = 0x0610;
    ASSERT_TRUE(machine().setFault(c.fault));  // until cleared, at most 30 s
    const double before = loop.clock().monotonic();
    makeDisplayList();
    // Built without waiting on the system: no time passed on the main loop.
    EXPECT_EQ(loop.clock().monotonic(), before);
    EXPECT_EQ(manager->displays->size(), 3u);

    auto& m = machine();
    reply = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
        *manager, *service, m.screens(), *defaults, &boost, &heldOff});
    // Goes one second past the limit for system calls, so the hung ones have been given up and the
    // remaining reads have had time to settle.
    loop.advance(BrightnessService::kPlatformCallTimeout + 1);
    const auto listed = answer({{"command", "list"}});
    ASSERT_EQ(listed["displays"].size(), 3u) << listed;
    // Only a hung read changes this value: 50 is reported when the panel's brightness never
    // arrived, and 60 in the other two cases.
    EXPECT_NEAR(listed["displays"][0]["brightness"].get<double>(), c.builtin, 1e-4);
    EXPECT_EQ(listed["displays"][0]["brightnessBackend"], "builtin");
    // The external monitor's own reading arrived even though a call for another display was
    // hanging.
    EXPECT_EQ(listed["displays"][1]["brightness"], 70.0);
    // A hung question about native control must not leave this display at unknown; it ends up on
    // DDC/CI.
    EXPECT_EQ(listed["displays"][2]["brightnessBackend"], c.third);
    // The fault is still active here, so this shows that changes get through during the hang, not
    // just after it.
    EXPECT_EQ(ask({{"command", "setBrightness"}, {"display", 2}, {"brightness", 45}}),
              "{\"ok\":true}\n");
    loop.advance(1);
    EXPECT_EQ(monitorBrightness("ext4k"), 45);

    // The hung calls end before the machine goes.
    machine().clearFault("all");
    // Gives the released calls time to finish on the loop before the fixture is torn down.
    loop.advance(1);
}

INSTANTIATE_TEST_SUITE_P(, HungDisplayServices,
                         ::testing::Values(HangCase{"nb.register=hang", false, 60, "ddc"},
                                           HangCase{"nb.get=hang", false, 50, "ddc"},
                                           HangCase{"nb.canChange=hang", true, 60, "ddc"}));
