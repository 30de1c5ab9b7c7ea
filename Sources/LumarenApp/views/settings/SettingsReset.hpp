#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/UserDefaults.hpp"

namespace lumaren {

// "Reset Settings…": every stored "lumaren." key goes, except the usage-data opt-out (resetting
// must not share usage data the user declined to share), and the app quits through its normal
// way out with its question. The keys go only once the quit goes ahead, after the teardown, so
// nothing the teardown writes brings one back; a declined quit removes nothing.
class SettingsReset {
public:
    static constexpr const char* kPrefix = "lumaren.";
    static constexpr const char* kKept = "lumaren.telemetryDisabled";

    struct Dependencies {
        platform::UserDefaults& defaults;
        // A step for the end of a confirmed quit, after the teardown.
        std::function<void(std::function<void()>)> addConfirmedQuitStep;
        // The quit as the user asks for it: the question first; `declined` runs when the user
        // says no.
        std::function<void(std::function<void()> declined)> terminate;
    };

    // The keys a reset removes, in byte order.
    static std::vector<std::string> keysToRemove(const platform::UserDefaults& defaults);
    static void removeKeys(platform::UserDefaults& defaults);

    explicit SettingsReset(Dependencies dependencies) : d_(std::move(dependencies)) {}

    // Arms the removal for this quit and asks to quit; a declined quit disarms it again, once
    // the question is answered.
    void run();

private:
    Dependencies d_;
    std::shared_ptr<bool> armed_ = std::make_shared<bool>(false);
    bool stepAdded_ = false;
};

}  // namespace lumaren
