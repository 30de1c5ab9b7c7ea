#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Published.hpp"
#include "VyApp/DisplayModel.hpp"

namespace vy {

// The settings page of the sections the shared services serve: "feedback" shows the feedback
// form; every other section shows the product block (name, version, the update check with its
// download link, the credits). One status line reports the last action's outcome. The widget
// draws this model and calls its actions; the page reaches the services only through the
// model's back-reference. Main loop only.
class ServicesSettingsPage {
public:
    ServicesSettingsPage(DisplayModel& model, std::string tab);
    ServicesSettingsPage(const ServicesSettingsPage&) = delete;
    ServicesSettingsPage& operator=(const ServicesSettingsPage&) = delete;

    const std::string& tab() const { return tab_; }
    // The form is shown for exactly "feedback".
    bool isFeedback() const { return tab_ == "feedback"; }

    // The catalogue's text for `key`, or the key itself.
    std::string text(const std::string& key) const;
    // "Version 2.0": the catalogue's "version" filled with the bundle's short version.
    std::string versionLine() const;
    // The status line's text; empty: no status line.
    std::string status() const;

    // Whether Send can be pressed: nothing running, a message with more than white space and a
    // valid address.
    bool canSend() const;
    void send();
    // Whether "Check for Updates" can be pressed.
    bool canCheck() const { return !working.get(); }
    void checkForUpdates();
    // Opens the download address the last check reported.
    void openUpdate();

    // The bundle's folder of licence files, while it exists.
    std::optional<std::filesystem::path> creditsFolder() const;
    void openCredits();

    lumaren::platform::Published<std::string> email{std::string()};
    lumaren::platform::Published<std::string> message{std::string()};
    // The catalogue key of the status line; empty: none.
    lumaren::platform::Published<std::string> notice{std::string()};
    lumaren::platform::Published<std::optional<std::string>> update{std::nullopt};
    lumaren::platform::Published<bool> working{false};

private:
    DisplayModel& model_;
    const std::string tab_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vy
