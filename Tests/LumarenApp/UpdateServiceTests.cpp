// The update front-end over a running services delegate that asks a real HTTP server on the
// loopback interface.
#include <gtest/gtest.h>

#include "LumarenApp/services/UpdateService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/TestSupport.hpp"
#include "VyApp/VyAppDelegate.hpp"
#include "VyCore/CurlHTTP.hpp"
#include "VyCore/TestServer.hpp"

using lumaren::UpdateService;
using vy::testing::TestServer;
namespace fs = std::filesystem;

namespace {

// Drives UpdateService through a real vy::AppDelegate whose HTTP requests go to a TestServer
// inside the test. Each test sets the server's reply, builds the services, then makes the
// front-end, and runs the manual loop so that answers can arrive. What comes out is read from
// three records: alert messages, opened addresses and the server's request log. These records grow
// over a whole test, so later expectations count what earlier steps left behind. The alert
// recorder answers at once with the safe choice, so no check waits for a user, and it keeps
// messages of the "update check" alert alone.
struct RecordingAlerts final : vy::AlertPresenter {
    std::vector<std::string> shown;
    void present(const vy::Alert& alert, Answered answered) override {
        if (alert.name == "update check") shown.push_back(alert.message);
        if (answered) answered(alert.safeChoice);
    }
    // Dismissed but not recorded: an error shown this way does not appear in `shown`.
    void showError(const std::string&, std::function<void()> dismissed) override {
        if (dismissed) dismissed();
    }
};

struct Updates : ::testing::Test {
    TestServer server;
    lumaren::platform::ManualMainLoop loop;
    lumaren::platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" /
                                             "defaults.json"};
    RecordingAlerts alerts;
    // Named after the running test, so tests do not share a build or services folder.
    fs::path root = lumaren::testing::sandbox() /
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> opened;
    // Declared last and so destroyed first, while the loop, defaults, alerts and server it was
    // built with still exist.
    std::unique_ptr<vy::AppDelegate> services;

    // Newer than the 2.0 that startServices() puts in the bundle; kNothingNew below equals it.
    static constexpr const char* kOffer =
        R"({"version":"3.0","download_url":"https://dl.example/Lumaren-3.0.zip"})";
    static constexpr const char* kNothingNew =
        R"({"version":"2.0","download_url":"https://dl.example/Lumaren-2.0.zip"})";

    // Has to run before make(), which reads the bundle version through `services`, unless the test
    // builds the delegate itself.
    void startServices() {
        services = std::make_unique<vy::AppDelegate>(vy::AppDelegate::Dependencies{
            .loop = loop,
            .defaults = defaults,
            .alerts = alerts,
            .usage = nullptr,
            .bundle =
                vy::Bundle{root / "build", std::nullopt, {{"CFBundleShortVersionString", "2.0"}}},
            .demo = false,
            .copy = vy::Copybook("en", {}),
            .paths = vy::AppPaths::sandbox(root / "services"),
            .endpoints = vy::Endpoints::make(server.base()).value(),
            .makeHTTP = [] { return std::make_shared<vy::CurlHTTP>(); },
            .platformUUID = [] { return std::optional<std::string>("UUID"); },
            .layoutJournal = [] { return static_cast<vy::LayoutJournal*>(nullptr); },
        });
        services->startSharedServices();
        loop.runUntilIdle();
    }

    // The text lookup returns its key, so the alert messages the tests expect are the keys
    // themselves. Opening an address is only recorded and reported as a success.
    std::unique_ptr<UpdateService> make(bool demo = false) {
        return std::make_unique<UpdateService>(UpdateService::Dependencies{
            .loop = loop,
            .check =
                [this](std::function<void(UpdateService::CheckResult)> completion) {
                    services->check(std::move(completion));
                },
            .openURL =
                [this](const std::string& url) {
                    opened.push_back(url);
                    return true;
                },
            .alerts = alerts,
            .text = [](const std::string& key) { return key; },
            .bundleVersion = services->bundle().shortVersionString(),
            .demo = demo,
        });
    }

    // Counts by path, so other requests the services may send do not disturb the numbers.
    std::size_t versionRequests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == "/lumaren/api/version";
        return n;
    }
};

}  // namespace

TEST_F(Updates, CreationChecksOnceQuietlyAndNeverInTheDemonstration) {
    server.setDefault({200, kNothingNew});
    startServices();
    auto demo = make(/*demo=*/true);
    loop.runUntilIdle();
    EXPECT_EQ(versionRequests(), 0u);

    // No news, a server error and a dropped connection must look alike after a quiet check: one
    // request, no version, no alert.
    for (const auto& reply : {TestServer::Reply{200, kNothingNew}, TestServer::Reply{500, "{}"},
                              TestServer::Reply::dropped()}) {
        server.setDefault(reply);
        // The log carries over from the previous reply, so each round measures its own increase.
        const auto before = versionRequests();
        auto service = make();
        loop.runUntilIdle();
        EXPECT_EQ(versionRequests(), before + 1);
        EXPECT_EQ(service->currentVersion(), "2.0");
        EXPECT_FALSE(service->latestVersion().get());
        EXPECT_TRUE(alerts.shown.empty());
    }
}

TEST_F(Updates, WithoutServicesAnInteractiveCheckFailsAtOnce) {
    // Built without endpoints or an HTTP maker, and startSharedServices() is not called.
    services = std::make_unique<vy::AppDelegate>(
        vy::AppDelegate::Dependencies{.loop = loop,
                                      .defaults = defaults,
                                      .alerts = alerts,
                                      .usage = nullptr,
                                      .bundle = vy::Bundle{root / "build", std::nullopt, {}},
                                      .demo = false,
                                      .copy = vy::Copybook("en", {}),
                                      .paths = vy::AppPaths::sandbox(root / "services")});
    auto service = make();
    // The bundle has no version entry here, so this is the fallback value.
    EXPECT_EQ(service->currentVersion(), "1.2");
    service->installUpdate();
    // The loop has not run since the press, so the alert must come before installUpdate() returns.
    // The single entry also shows that the quiet check at creation raised none.
    EXPECT_EQ(alerts.shown, std::vector<std::string>{"Update check failed."});
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Updates, AFoundUpdateOpensWithoutAnotherRequest) {
    server.setDefault({200, kOffer});
    startServices();
    auto service = make();
    std::vector<std::optional<std::string>> seen;
    // Connected before the loop runs, so that the result of the creation's check is seen as a
    // change.
    auto watch = service->latestVersion().didChange.connect(
        [&](const std::optional<std::string>& v) { seen.push_back(v); });
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"3.0"}));
    EXPECT_TRUE(opened.empty());  // the quiet check opens nothing
    ASSERT_EQ(versionRequests(), 1u);

    service->installUpdate();
    loop.runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{"https://dl.example/Lumaren-3.0.zip"});
    // Still the one request from creation: the press used the address already found.
    EXPECT_EQ(versionRequests(), 1u);
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(Updates, AnInteractiveCheckTellsTheOutcomeOrOpensTheDownload) {
    server.setDefault({200, kNothingNew});
    startServices();
    auto service = make();
    loop.runUntilIdle();

    service->installUpdate();
    loop.runUntilIdle();
    EXPECT_EQ(alerts.shown, std::vector<std::string>{"You\u2019re up to date."});

    server.setDefault({503, R"({"error":"maintenance"})"});
    service->installUpdate();
    loop.runUntilIdle();
    // The list still holds the first outcome, hence back().
    EXPECT_EQ(alerts.shown.back(), "Update check failed.");

    // An offer whose address is no address: the version shows, the next press checks again.
    server.setDefault({200, R"({"version":"3.0","download_url":"https://dl.example/a b.zip"})"});
    service->installUpdate();
    loop.runUntilIdle();
    EXPECT_EQ(service->latestVersion().get(), "3.0");
    // The space in the address leaves no download URL, though the version is kept.
    EXPECT_FALSE(service->downloadURL());
    EXPECT_TRUE(opened.empty());

    server.setDefault({200, kOffer});
    service->installUpdate();
    loop.runUntilIdle();
    EXPECT_EQ(opened, std::vector<std::string>{"https://dl.example/Lumaren-3.0.zip"});
    // The two are "up to date" and "failed"; neither press that met an offer added an alert.
    EXPECT_EQ(alerts.shown.size(), 2u);
    // One at creation and one for each of the four presses, since none of them had a usable
    // address to start from.
    EXPECT_EQ(versionRequests(), 5u);
}
