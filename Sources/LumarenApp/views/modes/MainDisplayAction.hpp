#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/displays/ArrangementService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// What the main-display row does when tapped: makes its display the main one through the
// arrangement service (which reports "main_display") and shows a failure for 3 s. A tap while an
// attempt runs is ignored: a second attempt would only fail once the first made the display
// main. Main loop only; always owned by a shared_ptr (make()).
class MainDisplayAction : public std::enable_shared_from_this<MainDisplayAction> {
    struct Passkey {};

public:
    static constexpr double kErrorDuration = 3.0;

    struct Services {
        platform::MainLoop& loop;
        ArrangementService& arrangement;
        DisplayManager& displayManager;
        std::string failureText = "Failed to set main display";
        // Holds the attempts, so none outlives the services. May be null: they run detached.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<MainDisplayAction> make(std::shared_ptr<DisplayInfo> display,
                                                   Services services);
    MainDisplayAction(Passkey, std::shared_ptr<DisplayInfo> display, Services services);

    const std::shared_ptr<DisplayInfo> display;
    platform::Published<std::optional<std::string>> errorMessage;

    // Starts an attempt unless one runs.
    void tap();
    bool busy() const { return busy_; }

private:
    static platform::Task<void> run(std::shared_ptr<MainDisplayAction> self);
    void showError();

    Services services_;
    bool busy_ = false;
    std::uint64_t errorToken_ = 0;
};

}  // namespace lumaren
