/*
 * Checks event reporting from the call to the upload: events are filtered, echoed to a log file,
 * queued, and sent as JSON batches by flush(). Some tests use the real HTTP client against a local
 * server and examine what it received. Others script the answers, so that a callback can move the
 * clock, add events or switch reporting off in the middle of an upload. Numbered events show which
 * were kept and in what order, and a manual clock makes timestamps and deadlines exact. The last
 * test covers a recorder that keeps events unfiltered.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Platform/Runtime/Clock.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/AppLog.hpp"
#include "VyCore/CurlHTTP.hpp"
#include "VyCore/RecordingReporter.hpp"
#include "VyCore/RemoteTelemetry.hpp"
#include "VyCore/TestServer.hpp"

using namespace vy;
using lumaren::platform::ManualClock;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using vy::testing::TestServer;
using Json = nlohmann::json;

namespace {

// The first four values return in the uploaded records as app_id, app_version, device_id and
// session_id.
const RemoteTelemetry::Identity kIdentity{"lumaren", "1.2", "0123456789abcdef", "SESSION-1", ""};

// An HTTP client whose every answer the test decides, for what a real server can't show
// deterministically (time passing during a request, events arriving meanwhile).
class ScriptedHTTP final : public HTTPClient {
public:
    // Must be set before the first upload: calling an empty std::function throws.
    std::function<tl::expected<HTTPResponse, HTTPError>(const HTTPRequest&)> answer;
    std::vector<HTTPRequest> seen;
    tl::expected<HTTPResponse, HTTPError> send(const HTTPRequest& r) override {
        // Keeps a copy before answering, so the body and time-out of a request can be examined
        // even when its answer is a failure.
        seen.push_back(r);
        return answer(r);
    }
};

// Gives one entry per request received, including those the server answered with an error. A batch
// that is sent again therefore appears twice.
std::vector<Json> uploadedBatches(const TestServer& server) {
    std::vector<Json> out;
    for (const auto& r : server.requests()) out.push_back(Json::parse(r.body)["events"]);
    return out;
}

// The range is half-open: 0 to 120 reports 120 events, numbered 0 to 119. The number travels as
// "width", a key that passes the filter for this event.
void reportNumbered(RemoteTelemetry& t, int from, int to) {
    for (int i = from; i < to; ++i) t.event(Events::display_inventory, "", {{"width", i}});
}

}  // namespace

TEST(RemoteTelemetry, UploadsRecordsWithIdentityFilteredPayloadAndChannel) {
    TestServer server;
    // The fraction shows that timestamps are cut to milliseconds, not rounded: .1239 s ends in
    // 123.
    ManualClock clock(1767225600.1239);
    auto identity = kIdentity;
    identity.channel = "beta";
    const auto log = std::make_shared<AppLog>(sandbox() / "t.log", clock);
    RemoteTelemetry telemetry(std::make_shared<CurlHTTP>(), clock, identity, true, log,
                              server.base() + "/lumaren/api/logs");

    // The key "x" and the tag are left out of the uploaded record; the other three keys pass.
    telemetry.event(Events::update_check, "available",
                    {{"current", "1.2"}, {"latest", "1.3"}, {"force", false}, {"x", 1}}, {"tag"});
    // Messages are filtered by event as well: "available" is kept for update_check but becomes
    // empty for panel_open, as does "whatever" in the next event.
    telemetry.event(Events::panel_open, "available", {{"page", "general"}});
    telemetry.event(Events::update_check, "whatever", {{"channel", "own"}});
    EXPECT_EQ(telemetry.pending(), 3u);
    EXPECT_EQ(telemetry.flush(2.0), 3);
    EXPECT_EQ(telemetry.pending(), 0u);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/lumaren/api/logs");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Lumaren");
    // Just the event, message and payload differ between the records. They are compared as parsed
    // JSON, so the order of the keys does not matter.
    const auto record = [&](const char* event, const char* message, Json payload) {
        return Json{{"level", "info"},
                    {"event", event},
                    {"message", message},
                    {"app_id", "lumaren"},
                    {"app_version", "1.2"},
                    {"session_id", "SESSION-1"},
                    {"device_id", "0123456789abcdef"},
                    {"platform", "macos"},
                    {"payload", payload},
                    {"tags", Json::array()},
                    {"timestamp", 1767225600123}};
    };
    const Json expected = {
        {"events",
         {record("update_check", "available",
                 {{"current", "1.2"}, {"latest", "1.3"}, {"force", false}, {"channel", "beta"}}),
          record("panel_open", "", {{"channel", "beta"}}),
          record("update_check", "", {{"channel", "beta"}})}}};
    // The caller's "channel" is not an allowed key, so the identity's stands in for it too.
    EXPECT_EQ(Json::parse(requests[0].body), expected);

    // Every event is echoed to the log file, filtered, whether or not it was sent.
    const std::string text = readFile(log->file());
    // The echo holds the filtered payload without the channel, which is added for the upload
    // alone.
    EXPECT_NE(
        text.find(
            R"([INFO] event update_check available {"current":"1.2","force":false,"latest":"1.3"})"),
        std::string::npos);
    // An empty message and payload leave a bare space at the end of the line.
    EXPECT_NE(text.find("[INFO] event panel_open \n"), std::string::npos);
}

TEST(RemoteTelemetry, UploadsInBatchesOfFiftyAndRequeuesAFailedBatchInFront) {
    TestServer server;
    ManualClock clock;
    RemoteTelemetry telemetry(std::make_shared<CurlHTTP>(), clock, kIdentity, true, nullptr,
                              server.base() + "/lumaren/api/logs");
    reportNumbered(telemetry, 0, 120);
    EXPECT_EQ(telemetry.flush(2.0), 120);
    auto batches = uploadedBatches(server);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].size(), 50u);
    EXPECT_EQ(batches[1].size(), 50u);
    EXPECT_EQ(batches[2].size(), 20u);
    // The last event, at 2 * 50 + 19 = 119, shows that none was lost or moved between batches.
    EXPECT_EQ(batches[2][19]["payload"]["width"], 119);

    // The second request fails: 50 delivered, 70 wait, the failed batch first, in order.
    TestServer failing;
    failing.queue({{200, ""}, {500, "down"}});
    RemoteTelemetry second(std::make_shared<CurlHTTP>(), clock, kIdentity, true, nullptr,
                           failing.base() + "/lumaren/api/logs");
    reportNumbered(second, 0, 120);
    // The flush stops at the first failure. The last 20 events are not tried, since sending them
    // would put them ahead of the failed 50.
    EXPECT_EQ(second.flush(2.0), 50);
    EXPECT_EQ(second.pending(), 70u);
    reportNumbered(second, 120, 121);
    // The 70 waiting and the new one go out as 50 and 21, so the server has seen four requests in
    // all, counting the failed one.
    EXPECT_EQ(second.flush(2.0), 71);
    batches = uploadedBatches(failing);
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[2][0]["payload"]["width"], 50);
    EXPECT_EQ(batches[3].back()["payload"]["width"], 120);
}

TEST(RemoteTelemetry, StatusBelowThreeHundredIsDeliveredAndTransportFailuresKeepTheQueue) {
    TestServer server;
    // The two sides of the limit: 299 counts as delivered, while 300 leaves the event in the
    // queue.
    server.queue({{299, ""}, {300, ""}});
    ManualClock clock;
    RemoteTelemetry telemetry(std::make_shared<CurlHTTP>(), clock, kIdentity, true, nullptr,
                              server.base() + "/lumaren/api/logs");
    reportNumbered(telemetry, 0, 1);
    EXPECT_EQ(telemetry.flush(2.0), 1);
    reportNumbered(telemetry, 1, 2);
    EXPECT_EQ(telemetry.flush(2.0), 0);
    EXPECT_EQ(telemetry.pending(), 1u);

    server.stop();
    EXPECT_EQ(telemetry.flush(2.0), 0);
    EXPECT_EQ(telemetry.pending(), 1u);
}

TEST(RemoteTelemetry, OffEchoesButQueuesNothingAndTheQueueIsCapped) {
    ManualClock clock;
    const auto log = std::make_shared<AppLog>(sandbox() / "off.log", clock);
    auto http = std::make_shared<ScriptedHTTP>();
    RemoteTelemetry telemetry(http, clock, kIdentity, false, log, "http://127.0.0.1:9/x");
    telemetry.event(Events::app_launch);
    EXPECT_EQ(telemetry.pending(), 0u);
    EXPECT_NE(readFile(log->file()).find("[INFO] event app_launch \n"), std::string::npos);

    telemetry.setEnabled(true);
    reportNumbered(telemetry, 0, 10);
    // Switching off empties the queue, and switching on again does not bring the events back.
    telemetry.setEnabled(false);
    EXPECT_EQ(telemetry.pending(), 0u);
    telemetry.setEnabled(true);
    EXPECT_EQ(telemetry.pending(), 0u);

    reportNumbered(telemetry, 0, 1001);
    EXPECT_EQ(telemetry.pending(), 1000u);  // the newest is the one lost

    // A batch that fails while reporting is off is dropped, not re-queued.
    http->answer = [&](const HTTPRequest&) -> tl::expected<HTTPResponse, HTTPError> {
        // Switches reporting off from inside the upload. A non-recursive lock held by flush()
        // during send() and needed by setEnabled() would deadlock here.
        telemetry.setEnabled(false);
        return tl::unexpected(HTTPError{"down"});
    };
    EXPECT_EQ(telemetry.flush(1.0), 0);
    EXPECT_EQ(telemetry.pending(), 0u);
    // The batch began with event 0: the queue is sent oldest first, and the full queue had turned
    // away the new event, not dropped an old one.
    EXPECT_EQ(Json::parse(*http->seen.front().body)["events"][0]["payload"]["width"], 0);
}

TEST(RemoteTelemetry, RequeuingTrimsTheOldestToTheCap) {
    ManualClock clock;
    auto http = std::make_shared<ScriptedHTTP>();
    RemoteTelemetry telemetry(http, clock, kIdentity, true, nullptr, "http://127.0.0.1:9/x");
    reportNumbered(telemetry, 0, 1000);
    // While the first batch is out, 30 more arrive: 950 + 30 behind it, then it fails.
    http->answer = [&](const HTTPRequest&) -> tl::expected<HTTPResponse, HTTPError> {
        // The batch being sent has already left the queue, so these 30 fit: 950 + 30 = 980.
        // Putting the 50 back makes 1030, which is 30 over the cap.
        reportNumbered(telemetry, 1000, 1030);
        return HTTPResponse{503, ""};
    };
    EXPECT_EQ(telemetry.flush(1.0), 0);
    EXPECT_EQ(telemetry.pending(), 1000u);

    Json first;
    http->answer = [&](const HTTPRequest& r) -> tl::expected<HTTPResponse, HTTPError> {
        // Keeps the first event of the first request alone; later batches find it already set.
        if (first.is_null()) first = Json::parse(*r.body)["events"][0];
        return HTTPResponse{200, ""};
    };
    EXPECT_EQ(telemetry.flush(1.0), 1000);
    EXPECT_EQ(first["payload"]["width"], 30);  // the first 30 of the failed batch were dropped
}

TEST(RemoteTelemetry, TheQuitFlushHasOneOverallDeadline) {
    ManualClock clock;
    auto http = std::make_shared<ScriptedHTTP>();
    RemoteTelemetry telemetry(http, clock, kIdentity, true, nullptr, "http://127.0.0.1:9/x");
    reportNumbered(telemetry, 0, 300);
    // Each upload takes 0.4 s of the budget.
    http->answer = [&](const HTTPRequest&) -> tl::expected<HTTPResponse, HTTPError> {
        // Time moves just here, so the time-outs below follow exactly from the number of uploads.
        clock.advanceTo(clock.monotonic() + 0.4);
        return HTTPResponse{200, ""};
    };
    // The budget is 1 s. Uploads start at 0, 0.4 and 0.8 s, each given what is left: 1.0, 0.6 and
    // 0.2 s. At 1.2 s nothing is left, so no fourth begins, and 3 * 50 = 150 events are out.
    EXPECT_EQ(telemetry.flushAtQuit(), 150);
    ASSERT_EQ(http->seen.size(), 3u);
    EXPECT_DOUBLE_EQ(http->seen[0].timeout, 1.0);
    EXPECT_NEAR(http->seen[1].timeout, 0.6, 1e-9);
    EXPECT_NEAR(http->seen[2].timeout, 0.2, 1e-9);
    EXPECT_EQ(telemetry.pending(), 150u);
    // The scripted answer takes its 0.4 s whatever its time-out, which is how the end comes to lie
    // past 1 s.
    EXPECT_LE(clock.monotonic(), 1.2 + 1e-9);

    // The periodic flush has no overall deadline.
    EXPECT_EQ(telemetry.flush(RemoteTelemetry::kUploadTimeout), 150);
    // Even the last of the three batches has the full 10 s, although the clock moved on during the
    // earlier ones.
    EXPECT_DOUBLE_EQ(http->seen.back().timeout, 10.0);
}

TEST(RemoteTelemetry, CompactJSONIsCutAtTwoThousandCharacters) {
    // The braces, key, quotes and colon take 8 characters, so 1992 more make exactly 2000, which
    // is left uncut.
    const auto fits = RemoteTelemetry::compactJSON({{"k", std::string(1992, 'x')}});
    EXPECT_EQ(fits.size(), 2000u);
    const auto cut = RemoteTelemetry::compactJSON({{"k", std::string(1993, 'x')}});
    // At 2001 characters, the first 2000 are kept and the ellipsis is added after them. The
    // closing brace is what falls away, so cut text is no longer valid JSON.
    EXPECT_EQ(cut, "{\"k\":\"" + std::string(1993, 'x') + "\"\u2026");
    // JSON has no NaN, so it is written as the text "nan".
    EXPECT_EQ(RemoteTelemetry::compactJSON({{"b", 1}, {"a", std::nan("")}}),
              R"({"a":"nan","b":1})");
}

TEST(RecordingReporter, KeepsEventsAsReported) {
    RecordingReporter r;
    r.event(Events::panel_open, "msg", {{"x", 1}}, {"t"});
    r.event(Events::app_launch);
    ASSERT_EQ(r.entries().size(), 2u);
    EXPECT_EQ(r.entries()[0].message, "msg");
    // The key "x" stays here, though the uploading reporter filters it out of update_check. Tests
    // can therefore see exactly what a caller reported.
    EXPECT_EQ(r.entries()[0].payload, Json({{"x", 1}}));
    EXPECT_EQ(r.names(), (std::vector<std::string>{"panel_open", "app_launch"}));
}
