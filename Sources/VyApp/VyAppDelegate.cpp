/*
 * Takes the app through launch, background sending and quit. Launch is a chain of callbacks: open
 * the store, offer to install the bundle, restore the layout, start the services, show the
 * welcome, report ready; a stage that doesn't call on ends the chain. Update checks, feedback,
 * periodic uploads and store writes run on servicesQueue_, and results are posted back to the main
 * loop, where alive_ is tested before the delegate is used. A repeating timer queues upload ticks
 * while something is left to send and stops when nothing is.
 */
#include "VyApp/VyAppDelegate.hpp"

#include <cstdlib>

#include "Platform/Runtime/Log.hpp"
#include "VyApp/InstallLocation.hpp"
#include "VyApp/ServicesSettingsPage.hpp"
#include "VyCore/Digest.hpp"
#include "VyCore/Features.hpp"
#include "VyCore/InstallChannel.hpp"

namespace vy {

namespace {

const lumaren::platform::Log& vyAppDelegateLog() {
    static const lumaren::platform::Log l("services");
    return l;
}

AppPaths defaultPaths(const Bundle& bundle) {
    return AppPaths::live(bundle.resourcesDir ? *bundle.resourcesDir : bundle.bundleURL);
}

}  // namespace

// Members are initialised in the order the class declares them, so bundle_ must be declared before
// paths_: the default paths are worked out from bundle_, as d.bundle may already have been moved
// from.
AppDelegate::AppDelegate(Dependencies d)
    : loop_(d.loop),
      defaults_(d.defaults),
      alerts_(d.alerts),
      usage_(std::move(d.usage)),
      bundle_(std::move(d.bundle)),
      demo_(d.demo),
      model_(d.demo, std::move(d.copy)),
      paths_(d.paths ? std::move(*d.paths) : defaultPaths(bundle_)),
      endpoints_(std::move(d.endpoints)),
      makeHTTP_(std::move(d.makeHTTP)),
      platformUUID_(std::move(d.platformUUID)),
      layoutJournal_(std::move(d.layoutJournal)),
      openApplication_(std::move(d.openApplication)),
      terminate_(std::move(d.terminate)),
      openURL_(std::move(d.openURL)),
      openFile_(std::move(d.openFile)) {}

AppDelegate::~AppDelegate() {
    // Set first, so that a tick still waiting on the queue skips its sending and the queue drains
    // quickly.
    ticks_->stopped = true;
    timer_.cancel();
    // Others share ownership of the telemetry object, such as the usage sink, so it can outlive
    // the delegate. Its handler holds a raw pointer to the delegate and is therefore removed here.
    if (telemetry_) telemetry_->setQueuedHandler({});
}

std::string AppDelegate::catalogueLanguage(const std::optional<std::string>& demoLanguage,
                                           const lumaren::platform::UserDefaults& defaults) {
    return DisplayModel::catalogueLanguage(demoLanguage, defaults);
}

void AppDelegate::startSharedServices(std::function<bool()> beforeStart,
                                      std::function<void()> ready) {
    // The settings page reaches the services through this pointer; until it is set, the page's
    // actions end at once.
    model_.app = this;
    // The demonstration mode calls ready before returning and makes no store and no services, so
    // kv_ stays null and check and sendFeedback report failure.
    if (demo_) {
        model_.demoState("ready");
        if (ready) ready();
        return;
    }
    kv_ = std::make_unique<KVStore>(paths_.dataJSON(), loop_.clock());
    offerInstall([this, beforeStart = std::move(beforeStart), ready = std::move(ready)] {
        // A false answer ends the launch here: no layout is restored, no services start and ready
        // isn't called.
        if (beforeStart && !beforeStart()) return;
        // Both the factory and the journal it returns may be missing. The restore has to come
        // before startServices, which reports its result in the hidpi_restore event.
        if (auto* journal = layoutJournal_ ? layoutJournal_() : nullptr)
            startupRestoreSucceeded_ = journal->restore();
        startServices([this, ready] {
            // A quit during the welcome alert ends the launch here.
            if (terminated_) return;
            if (ready) ready();
        });
    });
}

void AppDelegate::offerInstall(std::function<void()> continueHere) {
    // The rest of the launch runs once, whichever way the offer ends.
    auto once = [done = std::make_shared<bool>(false), continueHere = std::move(continueHere)] {
        // The flag sits behind a shared pointer because the closure is copied into several
        // callbacks; with a flag of its own, each copy could run the launch once more.
        if (std::exchange(*done, true)) return;
        continueHere();
    };
    const auto& bundle = bundle_.bundleURL;
    // No offer is made for something that isn't an .app bundle, for a copy already installed, or
    // after the user chose to stay.
    if (bundle.extension() != ".app" || InstallLocation::isInside(bundle) ||
        kv_->get(kInstallPrompt) == "1") {
        once();
        return;
    }
    const Alert offer{"install offer",
                      model_.copy->text("install"),
                      model_.copy->text("installBody"),
                      {model_.copy->text("move"), model_.copy->text("stay")},
                      1,
                      true};
    alerts_.present(
        offer, [this, alive = std::weak_ptr<int>(alive_), once](std::optional<std::size_t> answer) {
            if (alive.expired() || terminated_) return;
            // Button 0 is "move". Any other outcome, including an alert closed without an answer,
            // counts as staying and is remembered. A failed copy or a failed opening stores
            // nothing, so the next launch offers again.
            if (answer != std::optional<std::size_t>(0)) {
                storeLater(kInstallPrompt, "1");
                once();
                return;
            }
            const auto copied = copyBundle();
            // The launch goes on here once the failure is read.
            if (!copied) {
                alerts_.showError(copied.error(), once);
                return;
            }
            const auto opened = openApplication_ ? openApplication_(*copied)
                                                 : tl::expected<void, std::string>(
                                                       tl::unexpect, "can't open apps here");
            loop_.post([this, alive, opened, once] {
                if (alive.expired()) return;
                if (opened) {
                    vyAppDelegateLog().notice("Started the installed copy; this instance quits");
                    // Must be set before terminate_ is called: applicationShouldTerminate sees it
                    // and agrees to quit without asking. The continuation isn't called on this
                    // path, so this instance starts no services.
                    installedCopy_ = true;
                    if (terminate_) terminate_();
                    return;
                }
                alerts_.showError(
                    "The installed copy of Lumaren could not be opened: " + opened.error(), once);
            });
        });
}

// Copies the running bundle into the Applications folder and returns the new path, or a complete
// error text for the user. An existing item is never replaced.
tl::expected<std::filesystem::path, std::string> AppDelegate::copyBundle() const {
    namespace fs = std::filesystem;
    const auto target = InstallLocation::installedBundle();
    const auto failure = [&](const std::string& reason) {
        return tl::unexpected("Lumaren could not be copied to " + target.parent_path().string() +
                              ": " + reason);
    };
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link whose target is gone counts as an
    // existing item; a check that follows links would miss it.
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found)
        return failure("an item named " + target.filename().string() + " already exists there");
    fs::create_directories(target.parent_path(), ec);
    if (ec) return failure(ec.message());
    // Links inside the bundle are copied as links; without copy_symlinks their targets would be
    // copied in their place.
    fs::copy(bundle_.bundleURL, target,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        // Nothing was there before: leave no half-copied bundle behind.
        std::error_code ignored;
        // The cleanup has its own error code, so that ec still holds the reason the copy failed.
        fs::remove_all(target, ignored);
        return failure(ec.message());
    }
    return target;
}

// Tries the platform's UUID, then the stored ID, then makes a new one; an empty string counts as
// missing. The new ID is written through the queue, so a second call before that write could make
// a different one. Call it once per launch, as startServices does.
std::string AppDelegate::machineID() {
    if (platformUUID_)
        if (auto uuid = platformUUID_(); uuid && !uuid->empty()) return *uuid;
    if (auto stored = kv_->get(kInstallID); !stored.empty()) return stored;
    const auto made = randomUUIDString();
    storeLater(kInstallID, made);
    return made;
}

// Writes to the store on the services queue, so the main loop doesn't wait for it. Needs kv_,
// which startSharedServices creates outside the demonstration mode.
void AppDelegate::storeLater(std::string key, std::string value) {
    // The queue goes before the store does and runs what it holds first.
    servicesQueue_.async(
        [kv = kv_.get(), key = std::move(key), value = std::move(value)] { kv->set(key, value); });
}

void AppDelegate::startServices(std::function<void()> then) {
    const std::string machine = machineID();
    const std::string appVersion = bundle_.shortVersionString().value_or("1.2");
    auto& clock = loop_.clock();
    http_ = makeHTTP_ ? makeHTTP_() : nullptr;

    // The identity carries the first 16 hex digits (64 bits) of a hash in place of the machine ID.
    // That part stays the same from launch to launch while the machine ID does; the UUID beside it
    // is new at each start.
    identity_ = RemoteTelemetry::Identity{"lumaren", appVersion,
                                          sha256Hex("lumaren|" + machine).substr(0, 16),
                                          randomUUIDString(), InstallChannel::read(paths_)};
    // The stored preference is an opt-out, hence the negation. With the feature switched off, it
    // isn't consulted at all.
    const bool telemetryOn =
        Features::telemetry ? !defaults_.boolForKey("lumaren.telemetryDisabled") : false;
    log_ = std::make_shared<AppLog>(paths_.logFile(), clock, AppLog::kMaxBytes, AppLog::kKeepBytes);
    // Both the endpoints and an HTTP client are needed. Otherwise telemetry_, updater_ and
    // feedback_ stay null, which the later methods test for.
    if (endpoints_ && http_) {
        // Made first because the updater and the feedback client are both given it.
        telemetry_ = std::make_shared<RemoteTelemetry>(http_, clock, *identity_, telemetryOn, log_,
                                                       endpoints_->logs());
        updater_ = std::make_shared<Updater>(http_, telemetry_, appVersion, endpoints_->version());
        feedback_ = std::make_shared<FeedbackClient>(http_, paths_.feedbackOutbox(), telemetry_,
                                                     endpoints_->feedback(), clock);
        if (usage_) usage_->attach(telemetry_);
        telemetry_->event(Events::app_launch);
        telemetry_->event(Events::hidpi_restore, "",
                          {{"result", startupRestoreSucceeded_ ? "ok" : "failed"}});
    } else if (endpoints_) {
        // Without an address the endpoints said so themselves, once.
        vyAppDelegateLog().notice(
            "Services run without the network: no usage statistics, update checks or "
            "feedback");
    }

    // The rest of the start follows the welcome, once it is answered.
    auto rest = [this, then = std::move(then)] {
        if (telemetry_ || feedback_) {
            if (telemetry_)
                telemetry_->setQueuedHandler([loop = &loop_, self = this, ticks = ticks_,
                                              alive = std::weak_ptr<int>(alive_)] {
                    noteWorkArrived(*loop, self, ticks, alive);
                });
            // The launch events were recorded before the handler above was installed, so nothing
            // has asked for a tick on their behalf; this one sends them without waiting for the
            // timer's first interval.
            enqueueTick();
            armTimer();
        }
        if (then) then();
    };
    if (kv_->boolValue(kOnboarded, false)) {
        rest();
        return;
    }
    alerts_.present({"welcome alert",
                     model_.copy->text("onboard"),
                     model_.copy->text("onboardBody"),
                     {model_.copy->text("done")},
                     0,
                     false},
                    [this, alive = std::weak_ptr<int>(alive_),
                     rest = std::move(rest)](std::optional<std::size_t>) {
                        // After a quit the welcome isn't marked as seen, so it appears again at
                        // the next launch.
                        if (alive.expired() || terminated_) return;
                        storeLater(kOnboarded, "true");
                        rest();
                    });
}

void AppDelegate::armTimer() {
    // Several arrivals may each post a call here, and the first one to run starts the timer. After
    // termination a late post must not start it again.
    if (terminated_ || timer_.active()) return;
    timer_ = lumaren::platform::ScopedTimer(
        loop_, loop_.repeating(kTimerInterval, [this] { enqueueTick(); }));
}

// Static and given all it needs, because it also runs on the services queue, where the delegate's
// members must not be touched. The delegate pointer is used only in the posted closure, after the
// alive test.
void AppDelegate::noteWorkArrived(lumaren::platform::MainLoop& loop, AppDelegate* self,
                                  const std::shared_ptr<TickState>& ticks,
                                  const std::weak_ptr<int>& alive) {
    // Counted before the post, so a tick that finishes meanwhile already sees the new number and
    // leaves the timer running.
    ++ticks->arrivals;
    loop.post([self, alive] {
        if (!alive.expired()) self->armTimer();
    });
}

void AppDelegate::enqueueTick() {
    // A tick still waiting or running (a slow upload) absorbs the next one.
    if (ticks_->pending.exchange(true)) return;
    servicesQueue_.async([loop = &loop_, self = this, ticks = ticks_,
                          alive = std::weak_ptr<int>(alive_), feedback = feedback_,
                          telemetry = telemetry_] {
        // Read before sending starts, so that work arriving during the upload shows up as a
        // difference. If the tick reads 5 and a record then raises it to 6, the posted closure
        // finds 6 instead of 5 and doesn't cancel the timer.
        const std::uint64_t arrivals = ticks->arrivals;
        if (!ticks->stopped) {
            if (feedback) feedback->resendQueued();
            if (telemetry) telemetry->flush(RemoteTelemetry::kUploadTimeout);
        }
        // With nothing left to send the timer stops, so an idle app is not woken every 10 s;
        // queued records and failed feedback start it again.
        const bool idle = (!telemetry || telemetry->pending() == 0) &&
                          (!feedback || feedback->queuedCount() == 0);
        // Cleared on both the sending and the stopped path; left set, it would make enqueueTick
        // turn away all later ticks.
        ticks->pending = false;
        if (!idle) return;
        loop->post([self, ticks, alive, arrivals] {
            // Compared again on the main loop, since work may have arrived between the idle test
            // and this closure.
            if (!alive.expired() && ticks->arrivals == arrivals) self->timer_.cancel();
        });
    });
}

void AppDelegate::applicationWillTerminate(double within) {
    terminated_ = true;
    // Keeps waiting ticks from starting another upload while the last flush, given the limit in
    // within, is under way.
    ticks_->stopped = true;
    timer_.cancel();
    if (telemetry_) telemetry_->flushAtQuit(within);
}

void AppDelegate::applicationShouldTerminate(std::function<void(TerminateReply)> reply) {
    if (installedCopy_ || demo_) {
        reply(TerminateReply::now);
        return;
    }
    // One question at a time: the one up answers for every quit asked meanwhile.
    quitReplies_.push_back(std::move(reply));
    // The first request makes the size 1 and shows the alert; a second makes it 2 and just waits
    // for the same answer.
    if (quitReplies_.size() > 1) return;
    alerts_.present({"quit confirmation",
                     model_.copy->text("quitTitle"),
                     model_.copy->text("quitBody"),
                     {model_.copy->text("quit"), model_.copy->text("cancel")},
                     0,
                     false},
                    [this, alive = std::weak_ptr<int>(alive_)](std::optional<std::size_t> answer) {
                        if (alive.expired()) return;
                        // An alert closed without an answer counts as cancel, so the app quits
                        // only on an explicit "quit".
                        const auto decided = answer == std::optional<std::size_t>(0)
                                                 ? TerminateReply::now
                                                 : TerminateReply::cancel;
                        // The list is emptied before the replies run, so a reply that asks to quit
                        // again opens a new question instead of changing the vector being walked.
                        for (auto& reply : std::exchange(quitReplies_, {})) reply(decided);
                    });
}

void AppDelegate::check(std::function<void(Updater::CheckResult)> completion) {
    // Without services the completion runs before check returns; otherwise it runs later on the
    // main loop. Callers must cope with both. If the delegate is gone by then, it isn't called.
    if (!updater_ || !identity_) {
        completion(Updater::Failed{});
        return;
    }
    // The task takes shared ownership of the updater and a copy of the device ID, so it doesn't
    // touch the delegate from the queue.
    servicesQueue_.async([loop = &loop_, alive = std::weak_ptr<int>(alive_), updater = updater_,
                          deviceID = identity_->deviceID, completion = std::move(completion)] {
        auto result = updater->check(deviceID);
        loop->post([alive, completion, result = std::move(result)] {
            if (!alive.expired()) completion(result);
        });
    });
}

// The two-way form of sendFeedback: a message that was queued for later is reported as false, just
// like one that failed.
void AppDelegate::send(const std::string& email, const std::string& message,
                       std::function<void(bool)> finished) {
    sendFeedback(email, message, [finished = std::move(finished)](SendOutcome outcome) {
        finished(outcome == SendOutcome::sent);
    });
}

void AppDelegate::sendFeedback(const std::string& email, const std::string& message,
                               std::function<void(SendOutcome)> finished) {
    // As in check, this answer is given before the method returns.
    if (!feedback_ || !identity_) {
        finished(SendOutcome::failed);
        return;
    }
    // The chip and the context are collected before the task is queued, because the model belongs
    // to the main loop; the task works on copies. An unknown chip is sent as an empty string.
    std::string chip;
    if (auto* journal = layoutJournal_ ? layoutJournal_() : nullptr)
        chip = journal->inventoryChip().value_or("");
    // Only the demonstration model has display rows to describe; the app has none.
    const nlohmann::json context = {{"scene", "settings"},
                                    {"resolution", model_.externalResolution()},
                                    {"chip", chip},
                                    {"lang", model_.copy->language}};
    servicesQueue_.async([self = this, ticks = ticks_, loop = &loop_,
                          alive = std::weak_ptr<int>(alive_), feedback = feedback_,
                          identity = *identity_, email, message, context,
                          finished = std::move(finished)] {
        const bool ok = feedback->send(email, message, context, "", identity, FeedbackType::bug);
        // Sends run one at a time on this queue, so this is this send's own answer.
        const auto outcome = ok                       ? SendOutcome::sent
                             : feedback->lastQueued() ? SendOutcome::queued
                                                      : SendOutcome::failed;
        // A message that went to the outbox is sent again by the timer.
        if (!ok) noteWorkArrived(*loop, self, ticks, alive);
        loop->post([alive, finished, outcome] {
            if (!alive.expired()) finished(outcome);
        });
    });
}

// The page keeps a reference to model_, which its shared pointer doesn't keep alive, so the page
// must be released before the delegate.
std::shared_ptr<ServicesSettingsPage> AppDelegate::servicesPage(const std::string& section) {
    return std::make_shared<ServicesSettingsPage>(model_, section);
}

}  // namespace vy
