// The libcurl client against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "VyCore/CurlHTTP.hpp"
#include "VyCore/TestServer.hpp"

using namespace vy;
using vy::testing::TestServer;

// The request goes through a real server, which records what arrived. The caller's "X" for
// User-Agent is replaced by the client's own value, while the other two headers pass through
// unchanged.
TEST(CurlHTTP, SendsMethodHeadersBodyAndAlwaysItsOwnUserAgent) {
    TestServer server;
    server.setDefault({201, R"({"ok":true})"});
    CurlHTTP http;
    HTTPRequest request{"POST",
                        server.base() + "/lumaren/api/logs?x=1",
                        {{"Content-Type", "application/json"}, {"User-Agent", "X"}, {"X-A", "b"}},
                        std::string(R"({"events":[]})"),
                        2.0};
    const auto response = http.send(request);
    ASSERT_TRUE(response) << response.error().description();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->json(), nlohmann::json({{"ok", true}}));

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    // The server records the path without the query, so the "?x=1" of the URL does not show here.
    EXPECT_EQ(seen[0].path, "/lumaren/api/logs");
    // Header names are recorded in lower case: what was sent as "User-Agent" is found under
    // "user-agent".
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Lumaren");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[0].headers.at("x-a"), "b");
    EXPECT_EQ(seen[0].body, R"({"events":[]})");

    // The JSON helper builds the same kind of request.
    const auto json = HTTPRequest::json("http://h/x", {{"b", 1}, {"a", "z"}}, 3);
    EXPECT_EQ(json.method, "POST");
    // nlohmann::json keeps object keys sorted, so "a" comes before "b" although "b" was given
    // first.
    EXPECT_EQ(json.body, std::string(R"({"a":"z","b":1})"));
    EXPECT_EQ(json.headers.at("Content-Type"), "application/json");
}

TEST(CurlHTTP, ErrorStatusesAreAnswersNotFailures) {
    TestServer server;
    // Queued replies are used up in order: /a gets the 404 and /b the 204.
    server.queue({{404, "missing", "text/plain"}, {204, ""}});
    CurlHTTP http;
    const auto notFound = http.send({"GET", server.base() + "/a", {}, {}, 2.0});
    // The result is false just when the exchange itself failed. A 404 is a completed exchange, so
    // callers must look at the status themselves.
    ASSERT_TRUE(notFound);
    EXPECT_EQ(*notFound, (HTTPResponse{404, "missing"}));
    // A body that is not JSON gives a false result from json() instead of an exception.
    EXPECT_FALSE(notFound->json());

    const auto empty = http.send({"GET", server.base() + "/b", {}, {}, 2.0});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);
    EXPECT_EQ(empty->body, "");
    EXPECT_EQ(empty->text(), "");
}

TEST(CurlHTTP, TransportFailuresCarryTheSystemsMessage) {
    TestServer server;
    // Taken before stop(), so that the request below goes to an address where a server was
    // listening a moment ago.
    const std::string base = server.base();
    server.stop();
    CurlHTTP http;
    const auto refused = http.send({"GET", base + "/x", {}, {}, 2.0});
    ASSERT_FALSE(refused);
    // The transport's own text has to reach the caller, not the generic "no response".
    EXPECT_NE(refused.error().message, "no response");
    EXPECT_FALSE(refused.error().message.empty());

    // A server that does not answer is given up after the request's own time-out.
    TestServer silent;
    silent.setDefault({200, "late", "text/plain", /*stall=*/true});
    // The last field is the time-out in seconds. The server stalls, so the client's own limit of
    // 0.2 s has to end the exchange, and libcurl's wording for that contains "timed out".
    const auto late = http.send({"GET", silent.base() + "/x", {}, {}, 0.2});
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;
}

// Bytes may already have arrived when the connection goes, but a partial reply must not be passed
// off as an answer. The test asks for some message and leaves its wording open.
TEST(CurlHTTP, AConnectionBrokenMidReplyIsATransportFailure) {
    TestServer server;
    server.queue({TestServer::Reply::dropped()});
    CurlHTTP http;
    const auto broken = http.send({"GET", server.base() + "/x", {}, {}, 2.0});
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().message.empty());
}

TEST(CurlHTTP, ShutdownEndsExchangesInFlightAndRefusesNewOnes) {
    TestServer server;
    server.setDefault({200, "late", "text/plain", /*stall=*/true});
    CurlHTTP http;
    // Starts as an error with a text of its own, so that "cancelled" below can only have come from
    // send().
    tl::expected<HTTPResponse, HTTPError> result = tl::unexpected(HTTPError{"not run"});
    // A long time-out: only shutdown() can end this before the server answers.
    std::thread caller([&] { result = http.send({"GET", server.base() + "/x", {}, {}, 60.0}); });
    // Waits until the request has reached the server. Without this, shutdown() could run before
    // send() had begun, and the test would cover just the refusal of new requests. This is EXPECT
    // and not ASSERT because an early return would destroy a joinable std::thread, which
    // terminates the process.
    EXPECT_TRUE(server.waitForRequest("/x"));
    http.shutdown();
    // The caller thread writes result without a lock. Joining it first is what makes reading
    // result below free of a race.
    caller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cancelled");

    // Shutdown is lasting: the same client refuses later requests too, at once and with the same
    // message, in spite of the 60 s time-out.
    const auto refused = http.send({"GET", server.base() + "/y", {}, {}, 60.0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cancelled");
    // Still just the request for /x: the one for /y was refused before it reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlHTTP, ARepliesBodyIsCappedWhetherItsLengthIsSaidOrNot) {
    TestServer server;
    const std::string body(3000, 'b');
    // A reply that states its length can be judged by its header, but a chunked one can only be
    // counted while it arrives. The cap has to hold both ways, with the same message.
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "no length" : "with its length");
        TestServer::Reply reply{200, body, "text/plain"};
        reply.chunked = chunked;
        server.setDefault(reply);
        // The constructor argument is the cap in bytes, and it is inclusive: a body of 3000 bytes
        // passes under 3000 and fails under 2999.
        const auto fits = CurlHTTP(3000).send({"GET", server.base() + "/x", {}, {}, 2.0});
        ASSERT_TRUE(fits) << fits.error().message;
        EXPECT_EQ(fits->body, body);
        const auto over = CurlHTTP(2999).send({"GET", server.base() + "/x", {}, {}, 2.0});
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().message, "the reply is too large");
    }
}

TEST(CurlHTTP, RedirectsLeadToHttpsOnlyUnlessALoopbackServerSendsThemOnToItself) {
    struct Case {
        std::string url, protocols;
    };
    for (const auto& c :
         {Case{"https://orlvane.com/lumaren/api", "https"},
          Case{"https://127.0.0.1:8443/x", "https"}, Case{"http://orlvane.com/x", "https"},
          Case{"http://127.0.0.1:9/x", "http,https"}, Case{"http://localhost:9/x", "http,https"},
          Case{"http://[::1]:9/x", "http,https"}, Case{"not an address", "https"}})
        EXPECT_EQ(CurlHTTP::redirectProtocols(c.url), c.protocols) << c.url;

    // Two servers on different ports: the redirect leaves the first server but stays on the
    // loopback address, so it is followed.
    TestServer target;
    target.setDefault({200, "arrived", "text/plain"});
    TestServer server;
    TestServer::Reply moved{302, "", "text/plain"};
    moved.location = target.base() + "/there";
    server.setDefault(moved);
    CurlHTTP http;
    const auto followed = http.send({"GET", server.base() + "/here", {}, {}, 2.0});
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->body, "arrived");
}

// The same server under an address that is not loopback by name: its redirect to plain http is
// refused, as one from any https address is.
TEST(CurlHTTP, ARedirectToPlainHttpFromAnAddressNotLoopbackByNameIsRefused) {
    TestServer target;
    target.setDefault({200, "arrived", "text/plain"});
    TestServer server;
    const std::string port = server.base().substr(server.base().rfind(':'));
    const std::string mapped = "http://[::ffff:127.0.0.1]" + port;
    server.setDefault({200, "direct", "text/plain"});
    CurlHTTP http;
    // A trial request while the server still answers directly. Without it, a machine that cannot
    // reach the mapped address would fail the later request for that reason, and the refusal would
    // seem proven.
    if (!http.send({"GET", mapped + "/", {}, {}, 2.0}))
        GTEST_SKIP() << "no IPv6 sockets here to reach 127.0.0.1 as ::ffff:127.0.0.1";
    TestServer::Reply moved{302, "", "text/plain"};
    moved.location = target.base() + "/there";
    server.setDefault(moved);
    const auto refused = http.send({"GET", mapped + "/here", {}, {}, 2.0});
    ASSERT_FALSE(refused);
    // The refusal comes before a second request goes out, not after the target has answered.
    EXPECT_TRUE(target.requests().empty());
}

// A loopback service is on this machine: its redirects are followed while they stay on the
// loopback address, and never to anywhere else, where they would take the request (its headers
// and its body, with the device and session ids) off the machine. The 3xx reply is then the
// answer, as any other status is.
TEST(CurlHTTP, ALoopbackServicesRedirectsAreFollowedOnlyWhileTheyStayOnThisMachine) {
    // Stands for another host: this machine in fact, but under no loopback name.
    TestServer elsewhere;
    elsewhere.setDefault({200, "left the machine", "text/plain"});
    const std::string elsewherePort = elsewhere.base().substr(elsewhere.base().rfind(':'));
    TestServer server;
    CurlHTTP http;
    // One request serves all the rounds. Its X-Device header and session id are the marks by which
    // the target shows what a followed redirect carried along.
    const HTTPRequest upload{"POST",
                             server.base() + "/lumaren/api/logs",
                             {{"Content-Type", "application/json"}, {"X-Device", "D-1"}},
                             std::string(R"({"session_id":"S-1"})"),
                             2.0};
    for (const int status : {301, 302, 307}) {
        for (const std::string& away :
             {"http://[::ffff:127.0.0.1]" + elsewherePort + "/there",
              "https://[::ffff:127.0.0.1]" + elsewherePort + "/there",
              "http://127.0.0.1.elsewhere.invalid" + elsewherePort + "/there",
              std::string("http://elsewhere.invalid/there"),
              std::string("https://elsewhere.invalid/there")}) {
            SCOPED_TRACE(std::to_string(status) + " to " + away);
            TestServer::Reply moved{status, "moved", "text/plain"};
            moved.location = away;
            server.setDefault(moved);
            const auto answer = http.send(upload);
            ASSERT_TRUE(answer) << answer.error().message;
            // Unlike the mapped address in the test before, which ends in an error, a loopback
            // start hands the 3xx reply itself to the caller.
            EXPECT_EQ(answer->status, status);
            EXPECT_EQ(answer->body, "moved");
        }
    }
    EXPECT_TRUE(elsewhere.requests().empty());

    // On the loopback address: followed, the request repeated as curl repeats it.
    TestServer target;
    target.setDefault({200, "arrived", "text/plain"});
    const std::string targetPort = target.base().substr(target.base().rfind(':'));
    struct Case {
        int status;
        std::string location;
        std::string method;
        std::string body;
    };
    // The method and body are those the target must see. After 301, 302 and 303 the POST becomes a
    // GET without a body; 307 repeats the POST with its body.
    for (const auto& c : {Case{301, "http://localhost" + targetPort + "/there", "GET", ""},
                          Case{302, target.base() + "/there", "GET", ""},
                          Case{303, "http://127.0.0.1" + targetPort + "/there", "GET", ""},
                          Case{307, target.base() + "/there", "POST", R"({"session_id":"S-1"})"}}) {
        SCOPED_TRACE(std::to_string(c.status) + " to " + c.location);
        TestServer::Reply moved{c.status, "", "text/plain"};
        moved.location = c.location;
        server.setDefault(moved);
        // The target keeps the requests of earlier rounds, so each round checks for one more than
        // before.
        const auto seenBefore = target.requests().size();
        const auto answer = http.send(upload);
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, (HTTPResponse{200, "arrived"}));
        const auto seen = target.requests();
        ASSERT_EQ(seen.size(), seenBefore + 1);
        EXPECT_EQ(seen.back().path, "/there");
        EXPECT_EQ(seen.back().method, c.method);
        EXPECT_EQ(seen.back().body, c.body);
        EXPECT_EQ(seen.back().headers.at("x-device"), "D-1");
        EXPECT_EQ(seen.back().headers.at("user-agent"), "Lumaren");
    }

    // A relative address stays on the server; a redirect that never ends is given up.
    TestServer::Reply relative{302, "", "text/plain"};
    relative.location = "/there";
    // Queued replies go ahead of the default, which is still the last round's redirect to the
    // target.
    server.queue({relative, {200, "here", "text/plain"}});
    const auto followed = http.send({"GET", server.base() + "/here", {}, {}, 2.0});
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->body, "here");
    EXPECT_EQ(server.requests().back().path, "/there");

    TestServer::Reply loop{302, "", "text/plain"};
    loop.location = "/again";
    server.setDefault(loop);
    const auto before = server.requests().size();
    const auto endless = http.send({"GET", server.base() + "/again", {}, {}, 2.0});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().message, "Maximum (10) redirects followed");
    // The first request plus the 10 redirects followed make 11 requests; the limit counts
    // redirects, not requests.
    EXPECT_EQ(server.requests().size(),
              before + 1 + static_cast<std::size_t>(CurlHTTP::kMaxRedirects));
}
