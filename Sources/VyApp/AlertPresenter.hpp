#pragma once

#include <cstddef>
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

// Shows the services' alerts. Every call is modal: it returns once the user answered.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    // Activates the app and runs the alert; the index of the button chosen, or nothing when it
    // was dismissed another way.
    virtual std::optional<std::size_t> run(const Alert& alert) = 0;
    // Tells the user that something failed, with the system's description.
    virtual void showError(const std::string& description) = 0;
};

// For a session without a display server: nobody can answer, so every alert takes its safe
// choice at once and says so in the log, and errors go to the log.
class UnattendedAlertPresenter final : public AlertPresenter {
public:
    std::optional<std::size_t> run(const Alert& alert) override;
    void showError(const std::string& description) override;
};

}  // namespace vy
