// The services settings page over a running services delegate that talks to a real HTTP server
// on the loopback interface.
#include <gtest/gtest.h>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/TestSupport.hpp"
#include "VyApp/ServicesSettingsPage.hpp"
#include "VyApp/VyAppDelegate.hpp"
#include "VyCore/CurlHTTP.hpp"
#include "VyCore/TestServer.hpp"

using vy::testing::TestServer;
namespace fs = std::filesystem;

namespace {

// Answers inside the call itself, with the alert's own safe choice, so no test has to wait for a
// dialog. An empty callback is skipped, because calling an empty std::function throws.
struct QuietAlerts final : vy::AlertPresenter {
    void present(const vy::Alert& alert, Answered answered) override {
        if (answered) answered(alert.safeChoice);
    }
    void showError(const std::string&, std::function<void()> dismissed) override {
        if (dismissed) dismissed();
    }
};

// The delegate is declared last and so destroyed first, while the server, loop, defaults and
// alerts it was built with, and the vectors its open callbacks write to, are still alive. Keep it
// last when adding members.
struct Page : ::testing::Test {
    TestServer server;
    lumaren::platform::ManualMainLoop loop;
    lumaren::platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" /
                                             "defaults.json"};
    QuietAlerts alerts;
    // Named after the running test, so the folders and queued files one test leaves behind can't
    // be found by another. The test info is already set when gtest constructs the fixture.
    fs::path root = lumaren::testing::sandbox() /
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<fs::path> openedFiles;
    std::vector<std::string> openedURLs;
    std::unique_ptr<vy::AppDelegate> services;

    // Builds the delegate against the loopback server and runs its start-up to the end. The
    // copybook reads the English source texts, which is why tests can compare status() with whole
    // sentences.
    void start(bool demo = false) {
        const fs::path bundle = root / "build";  // not an .app: no install offer
        services = std::make_unique<vy::AppDelegate>(vy::AppDelegate::Dependencies{
            .loop = loop,
            .defaults = defaults,
            .alerts = alerts,
            .usage = nullptr,
            .bundle =
                vy::Bundle{bundle, root / "Resources", {{"CFBundleShortVersionString", "2.0"}}},
            .demo = demo,
            .copy = vy::Copybook("en", {vy::Copybook::sourceResources()}),
            .paths = vy::AppPaths::sandbox(root / "services"),
            .endpoints = vy::Endpoints::make(server.base()).value(),
            .makeHTTP = [] { return std::make_shared<vy::CurlHTTP>(); },
            .platformUUID = [] { return std::optional<std::string>("UUID"); },
            .layoutJournal = [] { return static_cast<vy::LayoutJournal*>(nullptr); },
            .openApplication = {},
            .terminate = {},
            .openURL =
                [this](const std::string& url) {
                    openedURLs.push_back(url);
                    return true;
                },
            .openFile =
                [this](const fs::path& file) {
                    openedFiles.push_back(file);
                    return true;
                },
        });
        // No hooks are passed. Running the loop until idle finishes what start-up queued, so a
        // test begins with nothing pending and its own loop runs show only its own actions.
        services->startSharedServices();
        loop.runUntilIdle();
    }

    // The padding around both fields is deliberate: it shows which of them is trimmed on the way
    // out. The address is sent without it, the message exactly as typed.
    std::shared_ptr<vy::ServicesSettingsPage> feedbackForm() {
        auto page = services->servicesPage("feedback");
        page->email = std::string("  ada@example.org \n");
        page->message = std::string(" It flickers. ");
        return page;
    }

    // Filters by path, so other requests to the same server don't disturb the counts. A body that
    // isn't JSON makes parse throw, which fails the test.
    std::vector<nlohmann::json> feedbackBodies() const {
        std::vector<nlohmann::json> out;
        for (const auto& r : server.requests())
            if (r.path == "/lumaren/api/feedback") out.push_back(nlohmann::json::parse(r.body));
        return out;
    }
};

}  // namespace

TEST_F(Page, ADeliveryClearsTheMessageKeepsTheAddressAndSendsItTrimmed) {
    server.setDefault({200, R"({"success":true})"});
    start();
    auto page = feedbackForm();
    ASSERT_TRUE(page->canSend());
    page->send();
    // The outcome arrives through the loop, so between send() and runUntilIdle() the page is still
    // busy. One busy state blocks both actions, sending and checking for updates.
    EXPECT_TRUE(page->working.get());
    EXPECT_FALSE(page->canSend());
    EXPECT_FALSE(page->canCheck());
    loop.runUntilIdle();
    EXPECT_FALSE(page->working.get());
    EXPECT_EQ(page->notice.get(), "sent");
    EXPECT_EQ(page->message.get(), "");
    // Trimming applies only to the copy that is sent; the field keeps what the user typed,
    // whitespace included.
    EXPECT_EQ(page->email.get(), "  ada@example.org \n");
    const auto bodies = feedbackBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["email"], "ada@example.org");
    EXPECT_EQ(bodies[0]["message"], " It flickers. ");
}

TEST_F(Page, WithoutAConnectionTheMessageIsQueuedOnceAndSaidSo) {
    start();
    // Stopped only after start(), because the endpoints are built there from the server's address.
    // The address stays well formed but nothing answers, which makes this a connection failure and
    // not a rejection.
    server.stop();
    auto page = feedbackForm();
    page->send();
    loop.runUntilIdle();
    EXPECT_EQ(page->notice.get(), "queued");
    EXPECT_EQ(page->status(), "No connection. Your feedback will be sent automatically.");
    // The message can leave the form because the outbox now holds it; a rejected one stays, as the
    // next test shows.
    EXPECT_EQ(page->message.get(), "");
    EXPECT_FALSE(page->working.get());
    // Counts the files on disk as well as asking the service: one queued message must be exactly
    // one file, so a double write would show here even if queuedCount() still said 1.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator(services->paths().feedbackOutbox()))
        ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(services->feedback()->queuedCount(), 1u);
}

// A 400 is an answer from the server, so the message is not queued for another try. It stays in
// the form for the user to change or send again.
TEST_F(Page, ARejectionKeepsTheMessage) {
    server.setDefault({400, R"({"error":"bad request"})"});
    start();
    auto page = feedbackForm();
    page->send();
    loop.runUntilIdle();
    EXPECT_EQ(page->notice.get(), "sendFail");
    EXPECT_EQ(page->message.get(), " It flickers. ");
    EXPECT_EQ(services->feedback()->queuedCount(), 0u);
}

TEST_F(Page, SendIsOfferedOnlyForAMessageAndAValidAddress) {
    start();
    auto page = services->servicesPage("feedback");
    struct Case {
        const char* email;
        const char* message;
        bool can;
    };
    // Whitespace alone is no message, and an address needs a dot in its domain, so "ada@example"
    // fails. The last case passes because the address is judged after trimming.
    const std::vector<Case> cases = {
        {"ada@example.org", "hi", true},    {"ada@example.org", " \n\t ", false},
        {"ada@example", "hi", false},       {"", "hi", false},
        {" ada@example.org\n", "hi", true},
    };
    for (const auto& c : cases) {
        page->email = std::string(c.email);
        page->message = std::string(c.message);
        EXPECT_EQ(page->canSend(), c.can) << c.email << " / " << c.message;
    }
}

TEST_F(Page, ChecksForUpdatesAndShowsTheOutcome) {
    // The bundle made in start() is version 2.0, so an offered 1.0 counts as up to date and gives
    // no link, while the 3.0 below does.
    server.setDefault({200, R"({"version":"1.0","download_url":"https://x/y"})"});
    start();
    auto page = services->servicesPage("updates");
    EXPECT_FALSE(page->isFeedback());
    EXPECT_EQ(page->versionLine(), "Version 2.0");
    page->checkForUpdates();
    loop.runUntilIdle();
    EXPECT_EQ(page->status(), "You are running the latest version.");
    EXPECT_FALSE(page->update.get());

    server.setDefault({200, R"({"version":"3.0","download_url":"https://dl.example/L.zip"})"});
    page->checkForUpdates();
    loop.runUntilIdle();
    // When an update is found, the link takes the place of the notice: the "latest version" text
    // of the previous check must be gone.
    EXPECT_EQ(page->notice.get(), "");
    EXPECT_EQ(page->update.get(), "https://dl.example/L.zip");
    page->openUpdate();
    EXPECT_EQ(openedURLs, std::vector<std::string>{"https://dl.example/L.zip"});

    // A later failure keeps the link.
    server.stop();
    page->checkForUpdates();
    loop.runUntilIdle();
    EXPECT_EQ(page->notice.get(), "err_network");
    EXPECT_TRUE(page->update.get());
}

TEST_F(Page, OnlyLowerCaseFeedbackIsTheFormAndCreditsFollowTheFolder) {
    start();
    EXPECT_TRUE(services->servicesPage("feedback")->isFeedback());
    // The section name is compared exactly, so a capital F gives an ordinary page without the
    // form.
    auto page = services->servicesPage("Feedback");
    EXPECT_FALSE(page->isFeedback());
    EXPECT_FALSE(page->creditsFolder());
    // The same page object sees the folder appear here and vanish after remove_all:
    // creditsFolder() looks at the disk on each call and keeps no earlier result.
    fs::create_directories(root / "Resources" / "licenses");
    ASSERT_TRUE(page->creditsFolder());
    page->openCredits();
    EXPECT_EQ(openedFiles, std::vector<fs::path>{root / "Resources" / "licenses"});
    fs::remove_all(root / "Resources" / "licenses");
    EXPECT_FALSE(page->creditsFolder());
}

TEST_F(Page, WithoutServicesBothActionsEndAtOnce) {
    // The demonstration mode: a delegate without services.
    start(/*demo=*/true);
    auto page = feedbackForm();
    // The loop is not run between the call and the checks, so the failure has to be reported
    // before send() returns. Otherwise the page would stay busy with nothing left to finish it.
    page->send();
    EXPECT_FALSE(page->working.get());
    EXPECT_EQ(page->notice.get(), "sendFail");
    page->checkForUpdates();
    EXPECT_FALSE(page->working.get());
    EXPECT_EQ(page->notice.get(), "err_network");

    // No delegate at all.
    vy::DisplayModel model(false, vy::Copybook("en", {}));
    vy::ServicesSettingsPage orphan(model, "feedback");
    orphan.email = std::string("ada@example.org");
    orphan.message = std::string("hi");
    orphan.send();
    EXPECT_FALSE(orphan.working.get());
    EXPECT_EQ(orphan.notice.get(), "sendFail");
    // Still sendable: the failure kept the message and ended the busy state.
    EXPECT_TRUE(orphan.canSend());
    orphan.checkForUpdates();
    EXPECT_FALSE(orphan.working.get());
    EXPECT_EQ(orphan.notice.get(), "err_network");
    // Covers the whole test, start-up included: neither the demonstration nor the page without a
    // delegate reached the server.
    EXPECT_TRUE(server.requests().empty());
}
