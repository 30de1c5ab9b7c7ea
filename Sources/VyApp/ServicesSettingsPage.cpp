/*
 * Holds the state behind the feedback form and the product block, and hands their actions to the
 * app delegate. Sending and checking follow one pattern: set working, call the delegate, then
 * clear working and set the notice key from the answer. The notice is kept as a catalogue key and
 * turned into text when the status line is read. Answers may come after the page is gone, so the
 * callbacks hold a weak reference to alive_ and test it before touching the page.
 */
#include "VyApp/ServicesSettingsPage.hpp"

#include "VyApp/VyAppDelegate.hpp"
#include "VyCore/FeedbackClient.hpp"
#include "VyCore/Text.hpp"

namespace vy {

ServicesSettingsPage::ServicesSettingsPage(DisplayModel& model, std::string tab)
    : model_(model), tab_(std::move(tab)) {}

std::string ServicesSettingsPage::text(const std::string& key) const {
    return model_.copy->text(key);
}

std::string ServicesSettingsPage::versionLine() const {
    // Used when there is no delegate or its bundle has no short version.
    std::string version = "1.2";
    if (model_.app)
        if (auto v = model_.app->bundle().shortVersionString()) version = *v;
    // The first "%s" is replaced, or the first "%@" when there is no "%s": "Version %s" with 2.0
    // gives "Version 2.0". A text with neither placeholder comes back unchanged, without the
    // number.
    std::string line = text("version");
    if (const auto at = line.find("%s"); at != std::string::npos)
        line.replace(at, 2, version);
    else if (const auto at1 = line.find("%@"); at1 != std::string::npos)
        line.replace(at1, 2, version);
    return line;
}

std::string ServicesSettingsPage::status() const {
    return notice->empty() ? std::string() : text(notice.get());
}

bool ServicesSettingsPage::canSend() const {
    return !working.get() && !Text::trimmed(message.get()).empty() &&
           FeedbackClient::isValidEmail(email.get());
}

void ServicesSettingsPage::send() {
    // Set before the call, because the delegate may answer before sendFeedback returns; set
    // afterwards, it would overwrite the callback's false and leave the buttons disabled.
    working = true;
    auto* app = model_.app;
    if (!app) {
        // Nothing can answer: end at once rather than leave both buttons disabled for good.
        working = false;
        notice = std::string("sendFail");
        return;
    }
    // The address is checked trimmed, so it goes trimmed; the message goes as typed.
    app->sendFeedback(Text::trimmed(email.get()), message.get(),
                      [this, alive = std::weak_ptr<int>(alive_)](AppDelegate::SendOutcome outcome) {
                          // The captured page pointer is valid only while alive_ exists, so this
                          // test has to come before any member is used.
                          if (alive.expired()) return;
                          working = false;
                          switch (outcome) {
                              case AppDelegate::SendOutcome::sent:
                                  notice = std::string("sent");
                                  message = std::string();
                                  break;
                              case AppDelegate::SendOutcome::queued:
                                  // It goes by itself later: sending it again would send it twice.
                                  notice = std::string("queued");
                                  message = std::string();
                                  break;
                              // The message stays in the form here, so the user can try again
                              // without retyping it.
                              case AppDelegate::SendOutcome::failed:
                                  notice = std::string("sendFail");
                                  break;
                          }
                      });
}

void ServicesSettingsPage::checkForUpdates() {
    working = true;
    auto* app = model_.app;
    if (!app) {
        working = false;
        notice = std::string("err_network");
        return;
    }
    // As in send, the answer can arrive inside this call, so working is already set by now.
    app->check([this, alive = std::weak_ptr<int>(alive_)](Updater::CheckResult result) {
        if (alive.expired()) return;
        working = false;
        if (const auto* info = std::get_if<UpdateInfo>(&result)) {
            // An address that is empty or contains white space counts as no address, which leaves
            // openUpdate with nothing to open.
            update = info->url.empty() || info->url.find_first_of(" \t\r\n") != std::string::npos
                         ? std::optional<std::string>()
                         : std::optional<std::string>(info->url);
            notice = std::string();
        } else if (std::holds_alternative<Updater::UpToDate>(result)) {
            notice = std::string("latest");
        } else {
            notice = std::string("err_network");
        }
    });
}

void ServicesSettingsPage::openUpdate() {
    if (model_.app && update.get()) model_.app->openURL(*update.get());
}

std::optional<std::filesystem::path> ServicesSettingsPage::creditsFolder() const {
    if (!model_.app || !model_.app->bundle().resourcesDir) return std::nullopt;
    const auto folder = *model_.app->bundle().resourcesDir / "licenses";
    std::error_code ec;
    // The overload with an error code returns false on a failed lookup instead of throwing, so an
    // unreadable folder counts as absent.
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

void ServicesSettingsPage::openCredits() {
    // A folder is returned only when model_.app is set, so the pointer needs no second test here.
    if (auto folder = creditsFolder()) model_.app->openFile(*folder);
}

}  // namespace vy
