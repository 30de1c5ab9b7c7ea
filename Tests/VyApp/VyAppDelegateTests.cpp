// The services bootstrap with fakes around it: the order of its steps, what each launch shows,
// the install offer's ways out, and the quit question.
#include <gtest/gtest.h>

#include <atomic>

#include <map>
#include <mutex>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/TestSupport.hpp"
#include "VyApp/InstallLocation.hpp"
#include "VyApp/VyAppDelegate.hpp"
#include "VyCore/Digest.hpp"

using vy::AppDelegate;

namespace {

using Steps = std::vector<std::string>;

struct RecordingAlerts final : vy::AlertPresenter {
    Steps& steps;
    std::map<std::string, std::optional<std::size_t>> answers;  // by alert name; else the safe one
    std::vector<vy::Alert> shown;
    std::vector<std::string> errors;

    // While set, alerts stay up (their answers wait here) until the test answers them.
    bool held = false;
    std::vector<Answered> up;

    explicit RecordingAlerts(Steps& s) : steps(s) {}
    void present(const vy::Alert& alert, Answered answered) override {
        steps.push_back("alert " + alert.name);
        shown.push_back(alert);
        if (held) {
            up.push_back(std::move(answered));
            return;
        }
        const auto it = answers.find(alert.name);
        answered(it != answers.end() ? it->second : alert.safeChoice);
    }
    // While set, failures stay unread until the test reads them.
    bool errorsHeld = false;
    std::vector<std::function<void()>> unread;
    void showError(const std::string& description, std::function<void()> dismissed) override {
        steps.push_back("error");
        errors.push_back(description);
        if (errorsHeld)
            unread.push_back(std::move(dismissed));
        else if (dismissed)
            dismissed();
    }
};

// The quit decision, when it has come by the time the call returns.
std::optional<AppDelegate::TerminateReply> quitReply(AppDelegate& services) {
    std::optional<AppDelegate::TerminateReply> reply;
    services.applicationShouldTerminate([&reply](AppDelegate::TerminateReply r) { reply = r; });
    return reply;
}

struct FakeJournal final : vy::LayoutJournal {
    Steps& steps;
    bool succeeds = true;
    explicit FakeJournal(Steps& s) : steps(s) {}
    bool restore() override {
        steps.push_back("journal.restore");
        return succeeds;
    }
    bool recoveredAtLaunch() const override { return false; }
    std::optional<std::string> inventoryChip() override { return "Apple M3 Pro"; }
};

// Accepts every request and keeps it; while `down`, every request fails and none is kept.
struct FakeHTTP final : vy::HTTPClient {
    std::mutex mutex;
    std::vector<vy::HTTPRequest> requests;
    std::atomic<bool> down{false};
    std::atomic<int> attempts{0};
    tl::expected<vy::HTTPResponse, vy::HTTPError> send(const vy::HTTPRequest& request) override {
        ++attempts;
        if (down) return tl::unexpected(vy::HTTPError{"connection refused"});
        std::lock_guard lock(mutex);
        requests.push_back(request);
        return vy::HTTPResponse{200, "{}"};
    }
    // The names of the usage events uploaded so far.
    std::vector<std::string> uploaded() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& r : requests)
            if (r.url.ends_with("/lumaren/api/logs")) {
                const auto body = nlohmann::json::parse(*r.body);
                for (const auto& e : body["events"])
                    names.push_back(e["event"].get<std::string>() +
                                    (e["payload"].empty() ? "" : " " + e["payload"].dump()));
            }
        return names;
    }
};

struct Launch {
    lumaren::platform::ManualMainLoop loop;
    lumaren::platform::UserDefaults defaults{lumaren::testing::sandbox() / "config" /
                                             "defaults.json"};
    Steps steps;
    RecordingAlerts alerts{steps};
    FakeJournal journal{steps};
    bool withJournal = true;
    std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();
    std::shared_ptr<vy::ServiceEvents> usage = std::make_shared<vy::ServiceEvents>(loop.clock());
    std::optional<std::string> platformUUID;
    std::optional<vy::Endpoints> endpoints = vy::Endpoints::make("http://127.0.0.1:9").value();
    std::vector<std::filesystem::path> opened;
    bool openFails = false;
    int terminations = 0;

    // A bundle in a downloads folder: the place the install offer is for.
    static std::filesystem::path downloadedBundle() {
        const auto bundle = lumaren::testing::sandbox() / "home" / "Downloads" / "Lumaren.app";
        lumaren::testing::writeFile(bundle / "Contents" / "MacOS" / "Lumaren", "program");
        return bundle;
    }

    std::unique_ptr<AppDelegate> make(std::filesystem::path bundleURL = downloadedBundle(),
                                      bool demo = false) {
        vy::Bundle bundle{bundleURL, std::nullopt, {{"CFBundleShortVersionString", "2.0.1"}}};
        return std::make_unique<AppDelegate>(AppDelegate::Dependencies{
            .loop = loop,
            .defaults = defaults,
            .alerts = alerts,
            .usage = usage,
            .bundle = std::move(bundle),
            .demo = demo,
            .copy = vy::Copybook("en", {}),
            .paths = vy::AppPaths::sandbox(lumaren::testing::sandbox() / "services"),
            .endpoints = endpoints,
            .makeHTTP = [this] { return http; },
            .platformUUID = [this] { return platformUUID; },
            .layoutJournal = [this]() -> vy::LayoutJournal* {
                return withJournal ? &journal : nullptr;
            },
            .openApplication =
                [this](const std::filesystem::path& b) -> tl::expected<void, std::string> {
                steps.push_back("open");
                opened.push_back(b);
                if (openFails) return tl::unexpected(std::string("no such program"));
                return {};
            },
            .terminate = [this] { ++terminations; },
        });
    }

    void start(AppDelegate& services, bool lockTaken = true) {
        services.startSharedServices(
            [this, lockTaken] {
                steps.push_back("beforeStart");
                return lockTaken;
            },
            [this] { steps.push_back("ready"); });
        loop.runUntilIdle();
    }
};

}  // namespace

TEST(ServicesBootstrap, AFirstLaunchOffersTheInstallThenLocksRestoresStartsWelcomesAndIsReady) {
    Launch launch;
    auto services = launch.make();
    launch.start(*services);
    EXPECT_EQ(launch.steps, (Steps{"alert install offer", "beforeStart", "journal.restore",
                                   "alert welcome alert", "ready"}));
    const auto& offer = launch.alerts.shown[0];
    EXPECT_EQ(offer.buttons, (std::vector<std::string>{"move", "stay"}));
    EXPECT_EQ(offer.safeChoice, 1u);
    EXPECT_TRUE(offer.floating);
    EXPECT_EQ(launch.alerts.shown[1].message, "onboard");  // no catalogue: the key shows

    // The first tick runs right away and uploads the launch events.
    EXPECT_EQ(launch.http->uploaded(),
              (std::vector<std::string>{"app_launch", R"(hidpi_restore {"result":"ok"})"}));
    ASSERT_TRUE(services->identity());
    const auto identity = *services->identity();
    EXPECT_EQ(identity.appVersion, "2.0.1");
    const auto installID = services->store()->get(AppDelegate::kInstallID);
    EXPECT_EQ(identity.deviceID, vy::sha256Hex("lumaren|" + installID).substr(0, 16));
    EXPECT_EQ(services->store()->get(AppDelegate::kInstallPrompt), "1");
    EXPECT_EQ(services->store()->get(AppDelegate::kOnboarded), "true");

    // The next launch, on a machine with a platform UUID: no offer, no welcome, and a failed
    // restore is reported as such.
    launch.steps.clear();
    launch.journal.succeeds = false;
    launch.platformUUID = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    services = launch.make();
    launch.start(*services);
    EXPECT_EQ(launch.steps, (Steps{"beforeStart", "journal.restore", "ready"}));
    EXPECT_EQ(services->identity()->deviceID,
              vy::sha256Hex("lumaren|0A1B2C3D-0000-4000-8000-00000000ABCD").substr(0, 16));
    EXPECT_NE(services->identity()->sessionID, identity.sessionID);
    EXPECT_EQ(launch.http->uploaded().back(), R"(hidpi_restore {"result":"failed"})");

    // Quitting uploads what is still pending.
    services->telemetry()->event(vy::Events::panel_open);
    services->applicationWillTerminate();
    EXPECT_EQ(launch.http->uploaded().back(), "panel_open");
}

TEST(ServicesBootstrap, TheServiceTimerRunsOnlyWhileSomethingWaitsToBeSent) {
    Launch launch;
    auto services = launch.make();
    launch.start(*services);
    ASSERT_EQ(launch.http->uploaded().size(), 2u);
    // Everything went out with the first tick: nothing is left to wake the app for.
    EXPECT_EQ(launch.loop.pendingCount(), 0u);
    launch.loop.advance(60);
    EXPECT_EQ(launch.http->attempts, 1);

    // A report starts the timer; its tick sends it and the timer stops again.
    launch.usage->action("xdr", true, 0);
    launch.loop.runUntilIdle();
    EXPECT_EQ(launch.http->uploaded().size(), 2u);
    launch.loop.advance(AppDelegate::kTimerInterval);
    EXPECT_TRUE(launch.http->uploaded().back().starts_with("display_action"))
        << launch.http->uploaded().back();
    EXPECT_EQ(launch.loop.pendingCount(), 0u);

    // While the service can't be reached, the report is tried every 10 s until it goes out.
    launch.http->down = true;
    launch.usage->action("xdr", false, 0);
    launch.loop.advance(3 * AppDelegate::kTimerInterval);
    EXPECT_EQ(launch.http->attempts, 5);
    launch.http->down = false;
    launch.loop.advance(AppDelegate::kTimerInterval);
    EXPECT_EQ(launch.http->attempts, 6);
    EXPECT_EQ(launch.http->uploaded().size(), 4u);
    launch.loop.advance(60);
    EXPECT_EQ(launch.http->attempts, 6);
}

TEST(ServicesBootstrap, WithoutTheLockOrAJournalTheSequenceStopsOrSkipsTheRestore) {
    Launch launch;
    launch.withJournal = false;
    auto services = launch.make(lumaren::testing::sandbox() / "build");  // no bundle: no offer
    launch.start(*services);
    EXPECT_EQ(launch.steps, (Steps{"beforeStart", "alert welcome alert", "ready"}));
    EXPECT_TRUE(services->startupRestoreSucceeded());

    Launch second;
    auto other = second.make(lumaren::testing::sandbox() / "build");
    second.start(*other, false);
    EXPECT_EQ(second.steps, (Steps{"beforeStart"}));
    EXPECT_FALSE(other->telemetry());
    EXPECT_TRUE(second.http->requests.empty());
}

TEST(ServicesBootstrap, TheDemonstrationOnlyCallsReadyAndQuitsWithoutAsking) {
    Launch launch;
    auto services = launch.make(Launch::downloadedBundle(), true);
    launch.start(*services);
    EXPECT_EQ(launch.steps, (Steps{"ready"}));
    EXPECT_FALSE(std::filesystem::exists(lumaren::testing::sandbox() / "services"));
    EXPECT_EQ(quitReply(*services), AppDelegate::TerminateReply::now);
    EXPECT_TRUE(launch.alerts.shown.empty());

    bool failed = false, delivered = true;
    services->check([&](const vy::Updater::CheckResult& r) {
        failed = std::holds_alternative<vy::Updater::Failed>(r);
    });
    services->send("a@b.cc", "hi", [&](bool ok) { delivered = ok; });
    EXPECT_TRUE(failed);
    EXPECT_FALSE(delivered);
}

TEST(ServicesBootstrap, MovingToApplicationsHandsOverToTheInstalledCopy) {
    Launch launch;
    launch.alerts.answers["install offer"] = 0;
    auto services = launch.make();
    launch.start(*services);
    const auto installed = vy::InstallLocation::installedBundle();
    EXPECT_EQ(installed, lumaren::testing::sandbox() / "home" / "Applications" / "Lumaren.app");
    EXPECT_EQ(lumaren::testing::readFile(installed / "Contents" / "MacOS" / "Lumaren"), "program");
    EXPECT_EQ(launch.opened, std::vector<std::filesystem::path>{installed});
    // This instance quits: neither hook runs, and it asks nothing on the way out.
    EXPECT_EQ(launch.steps, (Steps{"alert install offer", "open"}));
    EXPECT_EQ(launch.terminations, 1);
    EXPECT_TRUE(services->installedCopy());
    EXPECT_EQ(quitReply(*services), AppDelegate::TerminateReply::now);

    // A copy already there can't be replaced: the error shows and, once read, the launch goes
    // on here, offering again next time.
    Launch again;
    again.alerts.answers["install offer"] = 0;
    again.alerts.errorsHeld = true;
    auto second = again.make();
    again.start(*second);
    EXPECT_EQ(again.steps, (Steps{"alert install offer", "error"}));
    ASSERT_EQ(again.alerts.unread.size(), 1u);
    std::exchange(again.alerts.unread, {}).front()();
    again.loop.runUntilIdle();
    EXPECT_EQ(again.steps, (Steps{"alert install offer", "error", "beforeStart", "journal.restore",
                                  "alert welcome alert", "ready"}));
    EXPECT_NE(again.alerts.errors[0].find("already exists"), std::string::npos);
    EXPECT_EQ(second->store()->get(AppDelegate::kInstallPrompt), "");

    // The copy that won't open: the error, then the launch goes on here.
    std::filesystem::remove_all(installed);
    Launch third;
    third.alerts.answers["install offer"] = 0;
    third.openFails = true;
    auto thirdServices = third.make();
    third.start(*thirdServices);
    EXPECT_EQ(third.steps, (Steps{"alert install offer", "open", "error", "beforeStart",
                                  "journal.restore", "ready"}));
    EXPECT_EQ(third.terminations, 0);

    // From inside the Applications folder, the user's or the system-wide one, nothing is
    // offered.
    for (const auto& bundle : {installed, std::filesystem::path("/Applications/Lumaren.app")}) {
        Launch inside;
        auto fourth = inside.make(bundle);
        inside.start(*fourth);
        EXPECT_EQ(inside.steps.front(), "beforeStart") << bundle;
    }
}

TEST(ServicesBootstrap, TheQuitQuestionDecides) {
    Launch launch;
    auto services = launch.make(lumaren::testing::sandbox() / "build");
    launch.start(*services);
    EXPECT_EQ(quitReply(*services), AppDelegate::TerminateReply::now);
    const auto& question = launch.alerts.shown.back();
    EXPECT_EQ(question.name, "quit confirmation");
    EXPECT_EQ(question.buttons, (std::vector<std::string>{"quit", "cancel"}));
    launch.alerts.answers["quit confirmation"] = 1;
    EXPECT_EQ(quitReply(*services), AppDelegate::TerminateReply::cancel);
    launch.alerts.answers["quit confirmation"] = std::nullopt;
    EXPECT_EQ(quitReply(*services), AppDelegate::TerminateReply::cancel);

    // Up until answered: a quit asked meanwhile (a second click on Quit) stacks no second
    // question, and the answer decides both.
    launch.alerts.held = true;
    std::vector<AppDelegate::TerminateReply> replies;
    const auto record = [&replies](AppDelegate::TerminateReply r) { replies.push_back(r); };
    services->applicationShouldTerminate(record);
    services->applicationShouldTerminate(record);
    ASSERT_EQ(launch.alerts.up.size(), 1u);
    EXPECT_TRUE(replies.empty());
    std::exchange(launch.alerts.up, {}).front()(0);
    EXPECT_EQ(replies,
              std::vector<AppDelegate::TerminateReply>(2, AppDelegate::TerminateReply::now));
    // Answered, it may be asked again.
    services->applicationShouldTerminate(record);
    EXPECT_EQ(launch.alerts.up.size(), 1u);
}

// A build ships with no web service address: a first launch with none configured sends nothing
// anywhere, not the launch events and not the device identity made from this machine's id, and
// the services stay quiet while the app runs.
TEST(ServicesBootstrap, WithoutAServiceAddressNothingLeavesTheMachine) {
    unsetenv("LUMAREN_SERVICE_URL");
    Launch launch;
    launch.endpoints = vy::Endpoints::configured();
    launch.platformUUID = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    auto services = launch.make();
    launch.start(*services);
    launch.loop.advance(60);
    EXPECT_EQ(launch.http->attempts.load(), 0);
    EXPECT_TRUE(launch.http->uploaded().empty());
    EXPECT_EQ(launch.steps, (Steps{"alert install offer", "beforeStart", "journal.restore",
                                   "alert welcome alert", "ready"}));
}
