#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/settings/SettingsNeighbours.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "VyApp/AlertPresenter.hpp"
#include "VyCore/Updater.hpp"

namespace lumaren {

// The app's front-end to the services' update check: one quiet check when it is created (never
// in the demonstration mode), the newest version found for the panel's update row, and one
// action that opens the download page in the user's browser or, with no update known, checks
// and tells the user the outcome. It never downloads or installs anything itself. Main loop.
class UpdateService final : public UpdateServiceCalls {
public:
    using CheckResult = vy::Updater::CheckResult;

    struct Dependencies {
        platform::MainLoop& loop;
        // One check; the completion runs on the main loop (at once with a failure when the
        // services don't run). The services delegate's check.
        std::function<void(std::function<void(CheckResult)>)> check;
        // Opens an address in the user's browser; false when nothing opened it.
        std::function<bool(const std::string&)> openURL;
        // Where the interactive outcome is told.
        vy::AlertPresenter& alerts;
        // The app's text for an English key.
        std::function<std::string(const std::string&)> text;
        // The bundle's short version, or none.
        std::optional<std::string> bundleVersion;
        bool demo = false;
    };

    static constexpr const char* kUpToDate = "You\u2019re up to date.";
    static constexpr const char* kCheckFailed = "Update check failed.";

    explicit UpdateService(Dependencies dependencies);
    ~UpdateService() override;
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    platform::Published<std::optional<std::string>>& latestVersion() override {
        return latestVersion_;
    }
    std::string currentVersion() const override { return currentVersion_; }
    void installUpdate() override;

    const std::optional<std::string>& downloadURL() const { return downloadURL_; }

    // Whether `text` reads as an absolute address (a scheme, then no spaces or control
    // characters).
    static bool isValidURL(const std::string& text);

private:
    void check(bool interactive);
    void handle(const CheckResult& result, bool interactive);
    void tell(const std::string& key);

    const std::function<void(std::function<void(CheckResult)>)> check_;
    const std::function<bool(const std::string&)> openURL_;
    vy::AlertPresenter& alerts_;
    const std::function<std::string(const std::string&)> text_;
    const std::string currentVersion_;
    platform::Published<std::optional<std::string>> latestVersion_;
    std::optional<std::string> downloadURL_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
