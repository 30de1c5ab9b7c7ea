/*
 * Runs the feedback client over real HTTP against a local test server and looks at both ends: the
 * requests that arrived and the files left in the outbox. A send posts once, judges the reply, and
 * tries at most once more when the failure may pass or the body was too large; if that fails too,
 * the body waits as a file. resendQueued later walks those files from the oldest on. Client,
 * outbox, clock and reporter are shared through one fixture, and the clock has to move between
 * queued sends, because the file names carry its time and give the order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "Platform/Runtime/Clock.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/CurlHTTP.hpp"
#include "VyCore/FeedbackClient.hpp"
#include "VyCore/RecordingReporter.hpp"
#include "VyCore/TestServer.hpp"

using namespace vy;
using lumaren::platform::ManualClock;
using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;
using vy::testing::TestServer;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The first four values reach the body as app_id, app_version, device_id and session_id; the fifth
// does not appear in it.
const RemoteTelemetry::Identity kFeedbackIdentity{"lumaren", "1.2", "0123456789abcdef", "S-1",
                                                  "beta"};
const Json kContext = {{"scene", "settings"}, {"resolution", ""}, {"chip", "M3"}, {"lang", "en"}};
const std::string kSuccess = R"({"success":true})";

// The outbox path is the same for each fixture, so the constructor deletes the folder above it to
// get rid of an earlier test's files. A second fixture made while the first is in use would empty
// the first one's outbox. It also means that the client has to create both folders itself.
struct FeedbackFixture {
    FeedbackFixture() { fs::remove_all(outbox.parent_path()); }

    fs::path outbox = sandbox() / "Lumaren" / "data" / "feedback_outbox";
    TestServer server;
    ManualClock clock{1767225600.0};
    std::shared_ptr<RecordingReporter> events = std::make_shared<RecordingReporter>();

    // The server is a parameter so that a test can aim one client at a stopped server and another
    // at a live one while both use the same outbox and reporter. The clock is moved after clients
    // are made and they must see it, so the fixture has to outlive them.
    FeedbackClient client(TestServer& s) {
        return FeedbackClient(std::make_shared<CurlHTTP>(), outbox, events,
                              s.base() + "/lumaren/api/feedback", clock, /*timeout=*/2.0);
    }
    FeedbackClient client() { return client(server); }

    bool send(FeedbackClient& c, const std::string& message = "It flickers",
              const std::string& logTail = "") {
        return c.send("ann@example.com", message, kContext, logTail, kFeedbackIdentity,
                      FeedbackType::bug);
    }

    // Directory order is unspecified, so the paths are sorted; as the names begin with a 13-digit
    // time, that puts the oldest first. The folder may not exist yet, and iterating over it would
    // then throw.
    std::vector<fs::path> files() const {
        std::vector<fs::path> out;
        if (!fs::exists(outbox)) return out;
        for (const auto& e : fs::directory_iterator(outbox)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// st starts zeroed, so a stat that fails gives 0, which matches none of the expected modes.
unsigned feedbackFileMode(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST(FeedbackClient, SendsTheFullBodyAndReportsDelivery) {
    FeedbackFixture f;
    f.server.setDefault({200, kSuccess});
    auto client = f.client();
    EXPECT_TRUE(f.send(client, "It flickers", "log line"));
    EXPECT_EQ(client.lastFailure(), "");
    EXPECT_FALSE(client.lastQueued());

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/lumaren/api/feedback");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Lumaren");
    // The whole body is compared, so an added field fails here too. The message goes out twice, as
    // message and question, and the empty resolution in the context is sent as it is.
    EXPECT_EQ(Json::parse(requests[0].body), Json({{"name", ""},
                                                   {"email", "ann@example.com"},
                                                   {"message", "It flickers"},
                                                   {"question", "It flickers"},
                                                   {"log_summary", "log line"},
                                                   {"type", "bug"},
                                                   {"device_id", "0123456789abcdef"},
                                                   {"app_version", "1.2"},
                                                   {"app_id", "lumaren"},
                                                   {"platform", "macos"},
                                                   {"session_id", "S-1"},
                                                   {"context", kContext}}));
    // The event carries the feedback type alone, neither the address nor the text.
    ASSERT_EQ(f.events->entries().size(), 1u);
    EXPECT_EQ(f.events->entries()[0].name, "feedback_sent");
    EXPECT_EQ(f.events->entries()[0].payload, Json({{"type", "bug"}}));
    EXPECT_TRUE(f.files().empty());
}

TEST(FeedbackClient, JudgesEachReply) {
    struct Case {
        const char* what;
        TestServer::Reply reply;
        bool delivered;
        std::size_t requests;  // the one retry comes only after a failure that may pass
        std::size_t queued;
        std::string failure;
    };
    // {"success":true} counts as delivered even with status 500, and plain text needs a good
    // status as well as the word, so "no success" with 404 fails. After 408, 429 and 503 there is
    // a second request and then a queued file; 400 and 404 are final, with one request and nothing
    // kept. The failure text is "http", the status, and the reply's error field or else its body;
    // with an empty body the space after the colon goes too.
    const std::vector<Case> cases = {
        {"JSON success", {200, kSuccess}, true, 1, 0, ""},
        {"JSON success beats the status", {500, kSuccess}, true, 1, 0, ""},
        {"plain-text success", {200, "Success!", "text/plain"}, true, 1, 0, ""},
        {"JSON success false is never delivered",
         {200, R"({"success":false})"},
         false,
         1,
         0,
         R"(http 200: {"success":false})"},
        {"JSON text is not plain text",
         {201, R"("success")"},
         false,
         1,
         0,
         R"(http 201: "success")"},
        {"plain text on an error status",
         {404, "no success", "text/plain"},
         false,
         1,
         0,
         "http 404: no success"},
        {"empty 200", {200, ""}, false, 1, 0, "http 200:"},
        {"rejected with a reason",
         {400, R"({"error":"bad email"})"},
         false,
         1,
         0,
         "http 400: bad email"},
        {"server error waits in the outbox",
         {503, R"({"error":"busy"})"},
         false,
         2,
         1,
         "http 503: busy"},
        {"time-out status waits", {408, ""}, false, 2, 1, "http 408:"},
        {"rate limit waits", {429, "slow down", "text/plain"}, false, 2, 1, "http 429: slow down"},
    };
    for (const auto& c : cases) {
        // A new fixture for each case empties the outbox and the request list, so the counts
        // belong to that case alone.
        FeedbackFixture f;
        f.server.setDefault(c.reply);
        auto client = f.client();
        EXPECT_EQ(f.send(client), c.delivered) << c.what;
        EXPECT_EQ(f.server.requests().size(), c.requests) << c.what;
        EXPECT_EQ(f.files().size(), c.queued) << c.what;
        EXPECT_EQ(client.lastQueued(), c.queued > 0) << c.what;
        EXPECT_EQ(client.lastFailure(), c.failure) << c.what;
        EXPECT_EQ(f.events->entries().size(), c.delivered ? 1u : 0u) << c.what;
    }

    FeedbackFixture longText;
    longText.server.setDefault({400, std::string(300, 'e'), "text/plain"});
    auto client = longText.client();
    EXPECT_FALSE(longText.send(client));
    // The text is cut at 200 characters: "http 400: " takes 10, which leaves 190 of the 300
    // letters, and the ellipsis comes on top.
    EXPECT_EQ(client.lastFailure(), "http 400: " + std::string(190, 'e') + "\u2026");
}

TEST(FeedbackClient, NetworkFailuresRetryOnceThenQueuePrivately) {
    FeedbackFixture f;
    // The first connection is dropped without a reply and the second request succeeds, so nothing
    // needs to be queued.
    f.server.queue({TestServer::Reply::dropped(), {200, kSuccess}});
    auto client = f.client();
    EXPECT_TRUE(f.send(client));  // the immediate retry got through
    EXPECT_EQ(f.server.requests().size(), 2u);
    EXPECT_TRUE(f.files().empty());

    f.server.stop();
    EXPECT_FALSE(f.send(client));
    EXPECT_TRUE(client.lastQueued());
    EXPECT_TRUE(client.lastFailure().starts_with("network: network(\"")) << client.lastFailure();
    const auto files = f.files();
    ASSERT_EQ(files.size(), 1u);
    // Milliseconds of the clock, 13 digits, and 8 random lower-case hex digits.
    const std::string name = files[0].filename().string();
    // 13 digits, a hyphen, 8 hex digits and ".json" make 27, so the random part starts at index
    // 14.
    ASSERT_EQ(name.size(), 27u);
    EXPECT_TRUE(name.starts_with("1767225600000-") && name.ends_with(".json")) << name;
    EXPECT_EQ(name.substr(14, 8).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(feedbackFileMode(files[0]), 0600u);
    EXPECT_EQ(feedbackFileMode(f.outbox), 0700u);
    EXPECT_EQ(feedbackFileMode(f.outbox.parent_path()), 0700u);
    EXPECT_EQ(Json::parse(readFile(files[0]))["message"], "It flickers");

    // At most five wait; a sixth pushes out the oldest.
    for (int i = 1; i <= 5; ++i) {
        // Without a new time the names would share their first 13 digits and the random part would
        // decide the order, and with it which file counts as oldest.
        f.clock.advanceTo(i);
        EXPECT_FALSE(f.send(client, "message " + std::to_string(i)));
    }
    const auto kept = f.files();
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(client.queuedCount(), 5u);
    EXPECT_EQ(Json::parse(readFile(kept.front()))["message"], "message 1");
    EXPECT_EQ(Json::parse(readFile(kept.back()))["message"], "message 5");
}

TEST(FeedbackClient, TooLargeRetriesWithTheShortLogTail) {
    // "é" takes two bytes, so the log is one byte longer than kLogTailBytes and the cut leaves the
    // second half of that character at the front.
    const std::string log = "\u00e9" + std::string(FeedbackClient::kLogTailBytes - 1, 'a');
    {
        FeedbackFixture f;
        f.server.queue({{413, "too large", "text/plain"}, {200, kSuccess}});
        auto client = f.client();
        EXPECT_TRUE(f.send(client, "m", log));
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The first cut falls inside "é", so the tail starts at the next character.
        EXPECT_EQ(Json::parse(requests[0].body)["log_summary"],
                  std::string(FeedbackClient::kLogTailBytes - 1, 'a'));
        EXPECT_EQ(Json::parse(requests[1].body)["log_summary"].get<std::string>().size(),
                  FeedbackClient::kSmallLogTailBytes);
    }
    {
        // The smaller body is the one queued when its retry meets the network failing.
        FeedbackFixture f;
        // Queuing the long body instead would only meet the same 413 on a later resend.
        f.server.queue({{413, ""}, TestServer::Reply::dropped()});
        auto client = f.client();
        EXPECT_FALSE(f.send(client, "m", log));
        ASSERT_EQ(f.files().size(), 1u);
        EXPECT_EQ(Json::parse(readFile(f.files()[0]))["log_summary"].get<std::string>().size(),
                  FeedbackClient::kSmallLogTailBytes);
    }
}

TEST(FeedbackClient, ResendDeliversInOrderAndStopsAtAFailureThatMayPass) {
    FeedbackFixture f;
    TestServer down;
    down.stop();
    auto offline = f.client(down);
    for (int i = 1; i <= 4; ++i) {
        f.clock.advanceTo(i);
        offline.send("ann@example.com", "m" + std::to_string(i), {{"scene", "settings"}}, "",
                     kFeedbackIdentity, i == 2 ? FeedbackType::idea : FeedbackType::bug);
    }
    // Its zeros sort it before the four real files, so it is met first. It is valid JSON but not
    // an object, and it must use up none of the server's replies.
    writeFile(f.outbox / "0000000000000-00000000.json", "[1,2]");  // unusable: deleted unsent
    writeFile(f.outbox / "notes.txt", "not queued");
    ASSERT_EQ(offline.queuedCount(), 5u);

    // m1 delivered, m2 rejected for good, m3 meets a server error: the pass stops there.
    f.server.queue({{200, kSuccess}, {400, "no"}, {502, "bad gateway"}});
    auto client = f.client();
    // The result counts deliveries, so only m1. m2 is deleted without an event, and m3 stays with
    // m4, which is not tried. Three requests for three files also show that a resend, unlike a
    // send, has no immediate second try after the 502.
    EXPECT_EQ(client.resendQueued(), 1);
    auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const Json first = Json::parse(requests[0].body);
    EXPECT_EQ(first["message"], "m1");
    EXPECT_EQ(first["context"], Json({{"scene", "settings"}, {"resent", true}}));
    EXPECT_EQ(Json::parse(requests[2].body)["message"], "m3");
    EXPECT_EQ(client.queuedCount(), 2u);
    EXPECT_EQ(f.events->names(), std::vector<std::string>{"feedback_sent"});

    // Next pass: the rest goes out, each reported with its own type.
    f.server.setDefault({200, kSuccess});
    EXPECT_EQ(client.resendQueued(), 2);
    EXPECT_EQ(client.queuedCount(), 0u);
    EXPECT_TRUE(fs::exists(f.outbox / "notes.txt"));
    const auto entries = f.events->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].payload, Json({{"type", "bug"}}));

    // A delivered send also clears queued copies of the same feedback.
    offline.send("ann@example.com", "same", kContext, "", kFeedbackIdentity, FeedbackType::bug);
    offline.send("bob@example.com", "same", kContext, "", kFeedbackIdentity, FeedbackType::bug);
    ASSERT_EQ(client.queuedCount(), 2u);
    // Sends as ann, so her queued copy goes and bob's stays: the same message from another address
    // is different feedback.
    EXPECT_TRUE(f.send(client, "same"));
    EXPECT_EQ(client.queuedCount(), 1u);
}

// Both the outbox and the reporter may be left out; a failed send is then simply lost, and a
// resend finds nothing to do.
TEST(FeedbackClient, WithoutAnOutboxNothingIsQueued) {
    TestServer down;
    down.stop();
    ManualClock clock;
    FeedbackClient client(std::make_shared<CurlHTTP>(), std::nullopt, nullptr,
                          down.base() + "/lumaren/api/feedback", clock, 2.0);
    EXPECT_FALSE(client.send("a@b.c", "m", kContext, "", kFeedbackIdentity, FeedbackType::idea));
    EXPECT_FALSE(client.lastQueued());
    EXPECT_EQ(client.resendQueued(), 0);
    EXPECT_EQ(client.queuedCount(), 0u);
}

TEST(FeedbackClient, ChecksEmailAddresses) {
    // White space around the address is ignored, inside it is not.
    for (const char* good : {"ann@example.com", "  a.b+c@mail.example.org\n", "x@y.z"})
        EXPECT_TRUE(FeedbackClient::isValidEmail(good)) << good;
    // The domain needs a dot and no empty part, which rules out "..", a dot at either end and a
    // missing name. U+00A0, the no-break space, counts as white space although it isn't ASCII.
    for (const char* bad : {"ann@example", "ann smith@example.com", "a@b@example.com",
                            "ann@example..com", "ann@example.com.", "@example.com", "ann@.com",
                            "ann@exa mple.com", "", "ann@ex\u00a0ample.com"})
        EXPECT_FALSE(FeedbackClient::isValidEmail(bad)) << bad;
}
