#include "VyApp/AlertPresenter.hpp"

#include "Platform/Runtime/Log.hpp"

namespace vy {

namespace {

const lumaren::platform::Log& alertPresenterLog() {
    static const lumaren::platform::Log l("services");
    return l;
}

}  // namespace

std::optional<std::size_t> UnattendedAlertPresenter::run(const Alert& alert) {
    const std::string answer =
        alert.safeChoice < alert.buttons.size() ? alert.buttons[alert.safeChoice] : "(none)";
    alertPresenterLog().notice("No display server: ", alert.name, " (\"", alert.message,
                               "\") answered \"", answer, "\" without asking");
    if (alert.safeChoice >= alert.buttons.size()) return std::nullopt;
    return alert.safeChoice;
}

void UnattendedAlertPresenter::showError(const std::string& description) {
    alertPresenterLog().error(description);
}

}  // namespace vy
