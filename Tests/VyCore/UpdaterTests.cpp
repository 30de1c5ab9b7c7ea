/*
 * Runs the updater through the curl client against a local TestServer, so the encoding of the
 * query and the reading of replies are tested over a real connection. A test scripts the reply,
 * calls check(), then compares the returned result with the single event the recorder holds. The
 * version comparison is tested directly, without a server.
 */
#include <gtest/gtest.h>

#include "VyCore/CurlHTTP.hpp"
#include "VyCore/RecordingReporter.hpp"
#include "VyCore/TestServer.hpp"
#include "VyCore/Updater.hpp"

using namespace vy;
using vy::testing::TestServer;
using Json = nlohmann::json;

namespace {

// The order of members matters: updater is built from server.base(), so server must be declared,
// and its port bound, before it. Destruction runs the other way, so the server outlives the
// updater.
struct Fixture {
    TestServer server;
    std::shared_ptr<RecordingReporter> events = std::make_shared<RecordingReporter>();
    Updater updater{std::make_shared<CurlHTTP>(), events, "1.2",
                    server.base() + "/lumaren/api/version", /*timeout=*/2.0};
};

}  // namespace

TEST(Updater, AsksWithAnEncodedQueryAndReportsAnAvailableUpdate) {
    Fixture f;
    // The unknown key "extra" must not disturb the result.
    f.server.setDefault({200, R"({"version":"1.3","download_url":"https://dl.example/L.zip",
                                  "notes":"Fixes","extra":1})"});
    const auto result = f.updater.check("ab cd&e=f");
    EXPECT_EQ(result, Updater::CheckResult(
                          UpdateInfo{"1.3", "", "Fixes", "https://dl.example/L.zip", false}));
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/lumaren/api/version");
    // The space, & and = of the device id travel as %20, %26 and %3D. Unescaped, the & would end
    // the value and start a second parameter "e".
    EXPECT_EQ(requests[0].rawTarget, "/lumaren/api/version?ver=1.2&device_id=ab%20cd%26e%3Df");
    EXPECT_EQ(requests[0].params.find("device_id")->second, "ab cd&e=f");
    EXPECT_EQ(requests[0].headers.at("user-agent"), "Lumaren");
    EXPECT_TRUE(requests[0].body.empty());

    const auto entries = f.events->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "update_check");
    EXPECT_EQ(entries[0].message, "available");
    EXPECT_EQ(entries[0].payload, Json({{"current", "1.2"}, {"latest", "1.3"}, {"force", false}}));
}

TEST(Updater, DecidesEachReplyCase) {
    struct Case {
        const char* what;
        TestServer::Reply reply;
        Updater::CheckResult result;
        const char* message;
        Json payload;
    };
    // Expected for the 500 reply below: an offer counts despite the error status, and "notes"
    // given as the number 3 becomes an empty text instead of spoiling the offer.
    const UpdateInfo forced{"2.0", "", "", "https://x/y", true};
    const std::vector<Case> cases = {
        {"insecure download address",
         {200, R"({"version":"1.3","download_url":"http://x/y"})"},
         Updater::UpToDate{},
         "up_to_date",
         {{"current", "1.2"}, {"latest", "1.3"}}},
        {"no version",
         {200, R"({"download_url":"https://x/y"})"},
         Updater::UpToDate{},
         "up_to_date",
         {{"current", "1.2"}, {"latest", ""}}},
        {"same version",
         {200, R"({"version":"1.2.0","download_url":"https://x/y"})"},
         Updater::UpToDate{},
         "up_to_date",
         {{"current", "1.2"}, {"latest", "1.2.0"}}},
        {"error status with an offer",
         {500, R"({"version":"2.0","download_url":"https://x/y",
                                            "force":true,"notes":3})"},
         forced,
         "available",
         {{"current", "1.2"}, {"latest", "2.0"}, {"force", true}}},
        {"not JSON",
         {200, "<html>", "text/html"},
         Updater::Failed{},
         "failed",
         {{"current", "1.2"}}},
        {"JSON array",
         {200, R"([{"version":"9"}])"},
         Updater::Failed{},
         "failed",
         {{"current", "1.2"}}},
        {"empty body", {200, ""}, Updater::Failed{}, "failed", {{"current", "1.2"}}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps the event count at exactly one.
        Fixture f;
        f.server.setDefault(c.reply);
        EXPECT_EQ(f.updater.check("dev"), c.result) << c.what;
        const auto entries = f.events->entries();
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_EQ(entries[0].message, c.message) << c.what;
        EXPECT_EQ(entries[0].payload, c.payload) << c.what;
    }

    // With the port closed the request fails in transport, which must end as Failed just like an
    // unreadable reply.
    Fixture down;
    down.server.stop();
    EXPECT_EQ(down.updater.check("dev"), Updater::CheckResult(Updater::Failed{}));
    EXPECT_EQ(down.events->entries().at(0).message, "failed");
}

TEST(Updater, ComparesVersionsPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"1.10", "1.9", true},  {"1.2", "1.2.0", false},
        {"1.2.1", "1.2", true}, {"2", "1.99.99", true},
        {"1..3", "1.2", true},  {"1.2a", "1.0", false},
        {"1.0", "1.2a", false}, {"", "1", false},
        {"2", "", false},       {".", "0", false},
        {"1.3 ", "1.2", true},  {"1.3\n", "1.2", false},
        {"+2", "1", true},      {"-1", "0", false},
        {"\t3", "2", true},     {"99999999999999999999", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Covers the eight combinations of status, version and format. The status changes the outcome in
// one pair: readable JSON with nothing newer is UpToDate at 200 but Failed at 500.
TEST(Updater, AnErrorStatusCountsOnlyWhenItOffersSomethingNewer) {
    struct Case {
        int status;
        bool newer;
        bool json;
        Updater::CheckResult result;
    };
    const UpdateInfo offer{"1.3", "", "", "https://x/y", false};
    const std::vector<Case> cases = {
        {200, true, true, offer},
        {200, false, true, Updater::UpToDate{}},
        {200, true, false, Updater::Failed{}},
        {200, false, false, Updater::Failed{}},
        {500, true, true, offer},
        {500, false, true, Updater::Failed{}},
        {500, true, false, Updater::Failed{}},
        {500, false, false, Updater::Failed{}},
    };
    for (const auto& c : cases) {
        Fixture f;
        const std::string version = c.newer ? "1.3" : "1.2";
        f.server.setDefault(
            {c.status,
             c.json ? R"({"version":")" + version + R"(","download_url":"https://x/y"})"
                    : "version " + version,
             c.json ? "application/json" : "text/plain"});
        EXPECT_EQ(f.updater.check("dev"), c.result)
            << c.status << (c.newer ? " newer" : " same") << (c.json ? " JSON" : " text");
        const auto entries = f.events->entries();
        ASSERT_EQ(entries.size(), 1u);
        const bool failed = std::holds_alternative<Updater::Failed>(c.result);
        if (failed) {
            EXPECT_EQ(entries[0].message, "failed");
        }
    }
}
