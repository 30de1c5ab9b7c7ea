/*
 * Answers alerts in place of a user: both methods write to the one shared log first and then run
 * the caller's callback on the same stack, so the callback must be ready to run inside the call
 * that passed it.
 */
#include "VyApp/AlertPresenter.hpp"

#include "Platform/Runtime/Log.hpp"

namespace vy {

namespace {

const lumaren::platform::Log& alertPresenterLog() {
    static const lumaren::platform::Log l("services");
    return l;
}

}  // namespace

void UnattendedAlertPresenter::present(const Alert& alert, Answered answered) {
    const std::string answer =
        alert.safeChoice < alert.buttons.size() ? alert.buttons[alert.safeChoice] : "(none)";
    alertPresenterLog().notice("No display server: ", alert.name, " (\"", alert.message,
                               "\") answered \"", answer, "\" without asking");
    if (!answered) return;
    // An index past the buttons, such as 0 with an empty list, becomes nullopt.
    answered(alert.safeChoice < alert.buttons.size() ? std::optional(alert.safeChoice)
                                                     : std::nullopt);
}

void UnattendedAlertPresenter::showError(const std::string& description,
                                         std::function<void()> dismissed) {
    alertPresenterLog().error(description);
    if (dismissed) dismissed();
}

}  // namespace vy
