#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vy {

// One modal question to the user.
struct Alert {
    std::string name;                  // what it is, for the log ("install offer")
    std::string message;               // the bold first line
    std::string informative;           // the text below it
    std::vector<std::string> buttons;  // the first one is the default (Return)
    // The answer given when nobody can be asked: the choice that loses nothing.
    std::size_t safeChoice = 0;
    bool floating = false;  // kept above other windows
};

// Shows the services' alerts. Each is modal to the app while it shows, and none holds up the
// loop: a call returns at once (with the alert up) and the answer comes later, on the main loop.
class AlertPresenter {
public:
    // The index of the button chosen, or nothing when the alert was dismissed another way.
    using Answered = std::function<void(std::optional<std::size_t>)>;

    virtual ~AlertPresenter() = default;

    // Activates the app and shows the alert; `answered` runs once it is answered (never for an
    // alert taken away by closeAll).
    virtual void present(const Alert& alert, Answered answered) = 0;
    // Tells the user that something failed, with the system's description; `dismissed` runs
    // once the user has read it (never for an alert taken away by closeAll).
    virtual void showError(const std::string& description, std::function<void()> dismissed) = 0;
    // Takes every alert still up away, unanswered: the app is going.
    virtual void closeAll() {}
};

// For a session without a display server: nobody can answer, so every alert takes its safe
// choice at once (before `present` returns) and says so in the log, and errors go to the log
// (and count as read at once).
class UnattendedAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert, Answered answered) override;
    void showError(const std::string& description, std::function<void()> dismissed) override;
};

}  // namespace vy
