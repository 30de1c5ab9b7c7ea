#include <gtest/gtest.h>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"
#include "VyApp/ServiceEvents.hpp"
#include "VyApp/UsageNames.hpp"
#include "VyCore/AppLog.hpp"
#include "VyCore/RecordingReporter.hpp"
#include "VyCore/RemoteTelemetry.hpp"

using namespace vy;
using lumaren::platform::ManualMainLoop;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using Json = nlohmann::json;

namespace {

// What a module that reports usage looks like: it knows only the interface.
void switchDarkMode(UsageEvents& usage, double startedAt) {
    // One call of each kind, in the order by which the tests index what was recorded. The action
    // is a failed one, so its result and reason differ from those of a success.
    usage.setting("darkMode", true);
    usage.action("resolution", false, startedAt);
    usage.event(Events::display_inventory, {{"vendor_id", 0x31A1u}, {"built_in", false}});
}

}  // namespace

TEST(ServiceEvents, ReportsNothingUntilTheServicesAttachTheirClient) {
    ManualMainLoop loop;
    ServiceEvents events(loop.clock());
    switchDarkMode(events, loop.uptime());  // before start-up, or in the demonstration mode

    auto recorder = std::make_shared<RecordingReporter>();
    events.attach(recorder);
    EXPECT_TRUE(recorder->entries().empty());
    events.setting("fine_keys", false);
    // Attaching null detaches the recorder. Of all the calls in this test just the one between the
    // two attachments is kept, hence a single name below.
    events.attach(nullptr);
    events.setting("fine_keys", true);
    EXPECT_EQ(recorder->names(), std::vector<std::string>{"setting_change"});
}

TEST(ServiceEvents, BuildsSettingActionAndOtherEvents) {
    ManualMainLoop loop;
    ServiceEvents events(loop.clock());
    auto recorder = std::make_shared<RecordingReporter>();
    events.attach(recorder);

    loop.advance(100);
    const double since = loop.uptime();
    // 0.2507 seconds are 250.7 milliseconds, and the event is expected to say 250: the fraction is
    // cut off, not rounded.
    loop.advance(0.2507);
    switchDarkMode(events, since);
    events.setting("keep_awake_minutes", -1);
    events.setting("brightness_sensitivity", 0.5);
    // The start lies one second ahead, so the duration comes out as -1000. It is passed on as it
    // is, not raised to zero here.
    events.action("arrange", true, loop.uptime() + 1);  // a start in the future

    const auto e = recorder->entries();
    // Three entries come from switchDarkMode and three from the calls after it. The count is
    // asserted because the entries are indexed below.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].name, "setting_change");
    EXPECT_EQ(e[0].message, "");
    EXPECT_EQ(e[0].payload, Json({{"key", "darkMode"}, {"value", true}}));
    EXPECT_EQ(e[1].name, "display_action");
    EXPECT_EQ(e[1].payload, Json({{"action", "resolution"},
                                  {"result", "failed"},
                                  {"reason_code", "operation_failed"},
                                  {"duration_ms", 250}}));
    EXPECT_EQ(e[2].name, "display_inventory");
    EXPECT_EQ(e[3].payload["value"], -1);
    // JSON numbers compare equal across types, so -1.0 would pass the line above; the type needs a
    // check of its own.
    EXPECT_TRUE(e[3].payload["value"].is_number_integer());
    EXPECT_EQ(e[4].payload["value"], 0.5);
    EXPECT_EQ(e[5].payload["result"], "ok");
    EXPECT_EQ(e[5].payload["reason_code"], "ok");
    EXPECT_EQ(e[5].payload["duration_ms"], -1000);
}

TEST(ServiceEvents, TheCatalogueDecidesWhatReachesTheLogAndTheQueue) {
    ManualMainLoop loop;
    const auto log = std::make_shared<AppLog>(sandbox() / "usage.log", loop.clock());
    // Never flushed here: the address is not used.
    auto telemetry = std::make_shared<RemoteTelemetry>(
        nullptr, loop.clock(), RemoteTelemetry::Identity{"lumaren", "1.2", "d", "s", ""}, true, log,
        "http://127.0.0.1:9/lumaren/api/logs");
    ServiceEvents events(loop.clock());
    events.setting("darkMode", true);
    EXPECT_FALSE(std::filesystem::exists(log->file()));  // nothing at all before attach

    events.attach(telemetry);
    // The catalogue refuses the key but not the event: it is still logged and queued, with an
    // empty payload.
    events.setting("notASetting", true);
    events.action("arrange", true, loop.uptime() + 1);
    const std::string text = readFile(log->file());
    // Nothing but a space and the line's end follows the name, because neither the message nor the
    // payload has content.
    EXPECT_NE(text.find("[INFO] event setting_change \n"), std::string::npos);
    // The two spaces stand around an empty message. The payload has no duration_ms: the start in
    // the future made it negative, and the catalogue left that field out.
    EXPECT_NE(
        text.find(
            R"([INFO] event display_action  {"action":"arrange","reason_code":"ok","result":"ok"})"),
        std::string::npos);
    // Both events sent after attaching are counted, the one with the emptied payload included; the
    // one sent before is not.
    EXPECT_EQ(telemetry->pending(), 2u);
}

TEST(RecordingUsageEvents, StandsInForTheServicesInOtherModulesTests) {
    lumaren::testing::RecordingUsageEvents usage;
    switchDarkMode(usage, 12.5);
    usage.setting("osd_style", 2);
    EXPECT_EQ(usage.settings().at(0).value, UsageEvents::SettingValue(true));
    // The expected value names its type: the plain int 2 is to be held as a 64-bit integer, as
    // true above is held as a boolean.
    EXPECT_EQ(usage.settings().at(1).value, UsageEvents::SettingValue(std::int64_t{2}));
    // The recorder keeps the start time as it was given, 12.5, and works out no duration from it.
    EXPECT_EQ(usage.actions().at(0),
              (lumaren::testing::RecordingUsageEvents::Action{"resolution", false, 12.5}));
    EXPECT_EQ(usage.events().at(0).event, Events::display_inventory);
}

// A misspelt name would be dropped by the catalogue without a word: every name the call sites
// send passes it.
TEST(UsageNames, EveryCallSiteNamePassesTheCatalogue) {
    for (const char* name : vy::ActionName::all) {
        // A refused name is missing from the result, so value() returns the empty default and the
        // comparison fails with the name shown.
        const auto kept = vy::filtered(vy::Events::display_action, {{"action", name}});
        EXPECT_EQ(kept.value("action", ""), name);
    }
    for (const char* key : vy::SettingKey::all) {
        // The value 1 is only a filler sent with every key; the key alone is compared.
        const auto kept = vy::filtered(vy::Events::setting_change, {{"key", key}, {"value", 1}});
        EXPECT_EQ(kept.value("key", ""), key);
    }
    // The counterexample: a misspelt name leaves an empty object, which shows that the loops above
    // can fail.
    EXPECT_EQ(vy::filtered(vy::Events::display_action, {{"action", "arange"}}),
              nlohmann::json::object());
}
