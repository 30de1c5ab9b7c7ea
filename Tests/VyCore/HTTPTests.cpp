// The libcurl client against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <thread>

#include "CurlHTTP.hpp"
#include "TestServer.hpp"

using namespace vy;
using vy::testing::TestServer;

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
    EXPECT_EQ(seen[0].path, "/lumaren/api/logs");
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Lumaren");
    EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[0].headers.at("x-a"), "b");
    EXPECT_EQ(seen[0].body, R"({"events":[]})");

    // The JSON helper builds the same kind of request.
    const auto json = HTTPRequest::json("http://h/x", {{"b", 1}, {"a", "z"}}, 3);
    EXPECT_EQ(json.method, "POST");
    EXPECT_EQ(json.body, std::string(R"({"a":"z","b":1})"));
    EXPECT_EQ(json.headers.at("Content-Type"), "application/json");
}

TEST(CurlHTTP, ErrorStatusesAreAnswersNotFailures) {
    TestServer server;
    server.queue({{404, "missing", "text/plain"}, {204, ""}});
    CurlHTTP http;
    const auto notFound = http.send({"GET", server.base() + "/a", {}, {}, 2.0});
    ASSERT_TRUE(notFound);
    EXPECT_EQ(*notFound, (HTTPResponse{404, "missing"}));
    EXPECT_FALSE(notFound->json());

    const auto empty = http.send({"GET", server.base() + "/b", {}, {}, 2.0});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 204);
    EXPECT_EQ(empty->body, "");
    EXPECT_EQ(empty->text(), "");
}

TEST(CurlHTTP, TransportFailuresCarryTheSystemsMessage) {
    TestServer server;
    const std::string base = server.base();
    server.stop();
    CurlHTTP http;
    const auto refused = http.send({"GET", base + "/x", {}, {}, 2.0});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message, "no response");
    EXPECT_FALSE(refused.error().message.empty());

    // A server that does not answer is given up after the request's own time-out.
    TestServer silent;
    silent.setDefault({200, "late", "text/plain", /*stall=*/true});
    const auto late = http.send({"GET", silent.base() + "/x", {}, {}, 0.2});
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;
}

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
    tl::expected<HTTPResponse, HTTPError> result = tl::unexpected(HTTPError{"not run"});
    // A long time-out: only shutdown() can end this before the server answers.
    std::thread caller([&] { result = http.send({"GET", server.base() + "/x", {}, {}, 60.0}); });
    EXPECT_TRUE(server.waitForRequest("/x"));
    http.shutdown();
    caller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cancelled");

    const auto refused = http.send({"GET", server.base() + "/y", {}, {}, 60.0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cancelled");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(CurlHTTP, ARepliesBodyIsCappedWhetherItsLengthIsSaidOrNot) {
    TestServer server;
    const std::string body(3000, 'b');
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "no length" : "with its length");
        TestServer::Reply reply{200, body, "text/plain"};
        reply.chunked = chunked;
        server.setDefault(reply);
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
    if (!http.send({"GET", mapped + "/", {}, {}, 2.0}))
        GTEST_SKIP() << "no IPv6 sockets here to reach 127.0.0.1 as ::ffff:127.0.0.1";
    TestServer::Reply moved{302, "", "text/plain"};
    moved.location = target.base() + "/there";
    server.setDefault(moved);
    const auto refused = http.send({"GET", mapped + "/here", {}, {}, 2.0});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(target.requests().empty());
}
