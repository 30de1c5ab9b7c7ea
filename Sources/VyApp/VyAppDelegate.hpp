#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "VyApp/AlertPresenter.hpp"
#include "VyApp/Bundle.hpp"
#include "VyApp/Copybook.hpp"
#include "VyApp/DisplayModel.hpp"
#include "VyApp/LayoutJournal.hpp"
#include "VyApp/ServiceEvents.hpp"
#include "VyCore/AppLog.hpp"
#include "VyCore/AppPaths.hpp"
#include "VyCore/Endpoints.hpp"
#include "VyCore/FeedbackClient.hpp"
#include "VyCore/HTTPClient.hpp"
#include "VyCore/KVStore.hpp"
#include "VyCore/RemoteTelemetry.hpp"
#include "VyCore/Updater.hpp"

namespace vy {

class ServicesSettingsPage;

// vy::AppDelegate (the file name keeps it apart from the app's own AppDelegate).
// The services delegate: runs the launch sequence into which the app hooks its single-instance
// lock and its display services, owns the shared services (log file, usage statistics, update
// checker, feedback sender, key-value store, identity), ticks the 10 s service timer, and asks
// before quitting. Main loop only, except the work it hands to its queue "lumaren.services".
class AppDelegate {
public:
    enum class TerminateReply { now, cancel };

    struct Dependencies {
        lumaren::platform::MainLoop& loop;
        lumaren::platform::UserDefaults& defaults;
        AlertPresenter& alerts;
        // Gets the usage-statistics client once the services run.
        std::shared_ptr<ServiceEvents> usage = {};
        Bundle bundle = {};
        bool demo = false;
        Copybook copy;
        // The services' folders; by default those of the running user.
        std::optional<AppPaths> paths = {};
        // None: the services run without the network.
        std::optional<Endpoints> endpoints = {};
        std::function<std::shared_ptr<HTTPClient>()> makeHTTP = {};
        // The machine's platform UUID; none when it has none.
        std::function<std::optional<std::string>()> platformUUID = {};
        // The layout journal, created on first use; null while nothing provides one.
        std::function<LayoutJournal*()> layoutJournal = {};
        // Starts the app of another bundle as a new process.
        std::function<tl::expected<void, std::string>(const std::filesystem::path& bundle)>
            openApplication = {};
        // Asks the application to quit (through its usual quit path).
        std::function<void()> terminate = {};
        // Open an address in the user's browser, and a file or folder with the application
        // that handles it; false when nothing opened it.
        std::function<bool(const std::string& url)> openURL = {};
        std::function<bool(const std::filesystem::path& file)> openFile = {};
    };

    // How a feedback message ended: delivered, kept in the outbox to go later, or neither.
    enum class SendOutcome { sent, queued, failed };

    // Store keys owned here.
    static constexpr const char* kInstallID = "install_id";
    static constexpr const char* kOnboarded = "onboarded";
    static constexpr const char* kInstallPrompt = "install_prompt";
    static constexpr double kTimerInterval = 10.0;

    explicit AppDelegate(Dependencies dependencies);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The catalogue language: $JQV_DEMO_LANG when set (even empty), else the defaults string
    // "language", else "system".
    static std::string catalogueLanguage(const std::optional<std::string>& demoLanguage,
                                         const lumaren::platform::UserDefaults& defaults);

    // Once, on the main loop. In the demonstration mode only `ready` runs. Otherwise: the
    // install offer, `beforeStart` (false ends the sequence: the process is going away), the
    // layout journal's restore, the services, `ready`.
    void startSharedServices(std::function<bool()> beforeStart = {},
                             std::function<void()> ready = {});

    // Cancels the service timer and uploads pending usage statistics within 1 s, or within
    // `within` when the way out has less left.
    void applicationWillTerminate(double within = RemoteTelemetry::kQuitTimeout);
    // Quit without asking after handing over to the installed copy and in the demonstration
    // mode (`reply` runs at once); otherwise the quit alert decides, once answered. While the
    // alert is up, another call asks nothing more: the answer replies to it too.
    void applicationShouldTerminate(std::function<void(TerminateReply)> reply);

    // One update check; `completion` runs on the main loop (at once with Failed when the
    // services don't run).
    void check(std::function<void(Updater::CheckResult)> completion);
    // Sends one feedback message; `finished` receives whether it was delivered, on the loop.
    void send(const std::string& email, const std::string& message,
              std::function<void(bool)> finished);
    // The same, telling a message kept for later apart from one that was lost.
    void sendFeedback(const std::string& email, const std::string& message,
                      std::function<void(SendOutcome)> finished);

    // The services settings page of one sidebar section ("feedback", "updates", …).
    std::shared_ptr<ServicesSettingsPage> servicesPage(const std::string& section);
    bool openURL(const std::string& url) const { return openURL_ && openURL_(url); }
    bool openFile(const std::filesystem::path& file) const { return openFile_ && openFile_(file); }
    const Bundle& bundle() const { return bundle_; }

    bool demo() const { return demo_; }
    const Copybook& copy() const { return model_.copy.get(); }
    // The catalogue and the demonstration's display rows.
    DisplayModel& model() { return model_; }
    bool installedCopy() const { return installedCopy_; }
    bool startupRestoreSucceeded() const { return startupRestoreSucceeded_; }
    // Absent until the services run (and for good in the demonstration mode).
    std::shared_ptr<RemoteTelemetry> telemetry() const { return telemetry_; }
    const std::optional<RemoteTelemetry::Identity>& identity() const { return identity_; }
    std::shared_ptr<Updater> updater() const { return updater_; }
    std::shared_ptr<FeedbackClient> feedback() const { return feedback_; }
    KVStore* store() const { return kv_.get(); }
    const AppPaths& paths() const { return paths_; }

private:
    void offerInstall(std::function<void()> continueHere);
    tl::expected<std::filesystem::path, std::string> copyBundle() const;
    // Then `then`, after the first-run welcome is answered when there is one.
    void startServices(std::function<void()> then);
    std::string machineID();
    void enqueueTick();
    // Sets a key of the store on the services' queue: its write, backup and fsyncs stay off
    // the loop. Nothing waits for the outcome: a failed write keeps the value in memory, and
    // the next one that succeeds takes it.
    void storeLater(std::string key, std::string value);
    // The service timer runs while there is something to send.
    void armTimer();

    lumaren::platform::MainLoop& loop_;
    lumaren::platform::UserDefaults& defaults_;
    AlertPresenter& alerts_;
    const std::shared_ptr<ServiceEvents> usage_;
    const Bundle bundle_;
    const bool demo_;
    DisplayModel model_;
    const AppPaths paths_;
    const std::optional<Endpoints> endpoints_;
    const std::function<std::shared_ptr<HTTPClient>()> makeHTTP_;
    const std::function<std::optional<std::string>()> platformUUID_;
    const std::function<LayoutJournal*()> layoutJournal_;
    const std::function<tl::expected<void, std::string>(const std::filesystem::path&)>
        openApplication_;
    const std::function<void()> terminate_;
    const std::function<bool(const std::string&)> openURL_;
    const std::function<bool(const std::filesystem::path&)> openFile_;

    bool installedCopy_ = false;
    bool startupRestoreSucceeded_ = true;
    bool terminated_ = false;
    // The replies the quit question up now owes.
    std::vector<std::function<void(TerminateReply)>> quitReplies_;
    std::unique_ptr<KVStore> kv_;
    std::shared_ptr<HTTPClient> http_;
    std::shared_ptr<AppLog> log_;
    std::shared_ptr<RemoteTelemetry> telemetry_;
    std::optional<RemoteTelemetry::Identity> identity_;
    std::shared_ptr<FeedbackClient> feedback_;
    std::shared_ptr<Updater> updater_;
    lumaren::platform::ScopedTimer timer_;
    // Shared with the ticks: a stopped service skips them, and one tick waits at a time.
    struct TickState {
        std::atomic<bool> stopped{false};
        std::atomic<bool> pending{false};
        // Counts the moments work arrived (a record queued, feedback sent); a tick that found
        // nothing to do stops the timer only if no work arrived since it looked.
        std::atomic<std::uint64_t> arrivals{0};
    };
    std::shared_ptr<TickState> ticks_ = std::make_shared<TickState>();
    // Any thread: work to send arrived; the timer starts again on the main loop, if the
    // delegate (`alive`) is still there by then.
    static void noteWorkArrived(lumaren::platform::MainLoop& loop, AppDelegate* self,
                                const std::shared_ptr<TickState>& ticks,
                                const std::weak_ptr<int>& alive);
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last: it finishes its jobs before the rest goes.
    lumaren::platform::SerialQueue servicesQueue_{"lumaren.services"};
};

}  // namespace vy
