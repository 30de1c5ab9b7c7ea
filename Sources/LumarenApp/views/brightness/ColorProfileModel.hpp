#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/color/ICCProfile.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The profiles a display can be given, the one it uses, and the switch to another. The colour
// system can block, so a switch is made off the main loop, the new mark standing meanwhile; one
// that failed, or did not answer within kApplyTimeout, puts the mark back and shows an error
// line for 3 s. Main loop only.
class ColorProfileModel : public std::enable_shared_from_this<ColorProfileModel> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        std::function<platform::Task<std::vector<ICCProfile>>(std::string displayUUID)> enumerate =
            {};
        std::function<std::optional<std::string>(platform::DisplayID)> currentProfile = {};
        // Called off the main loop.
        std::function<bool(const ICCProfile&, platform::DisplayID)> applyProfile = {};
        vy::UsageEvents* usage = nullptr;
        // The screen-parameters notification; none: only load() loads.
        std::function<platform::Connection(std::function<void()>)> observeScreens = {};
        // The embedding row's profile name, renamed after a switch.
        std::function<void(const std::string& name)> renamed = {};
        std::string errorText = "Failed to apply. Please try again.";
    };

    static constexpr double kErrorShownFor = 3.0;
    static constexpr double kApplyTimeout = 2.0;
    static constexpr double kDebounce = 0.5;
    // How long a read after a screen change keeps the app from rest at most: a walk of the
    // profile folders that hangs holds no wait for ever.
    static constexpr double kReadHeldAtMost = 2.0;

    static std::shared_ptr<ColorProfileModel> make(Dependencies dependencies,
                                                   std::shared_ptr<DisplayInfo> display);

    const std::shared_ptr<DisplayInfo> display;
    platform::Published<std::vector<ICCProfile>> profiles{{}};
    platform::Published<bool> isLoading{false};
    platform::Published<std::optional<std::string>> selectedPath{std::nullopt};
    platform::Published<std::optional<std::string>> applyError{std::nullopt};

    // Lists the profiles afresh; the loading line only while the list is empty.
    void load();
    void select(const ICCProfile& profile);

private:
    ColorProfileModel(Dependencies dependencies, std::shared_ptr<DisplayInfo> display);
    void load(platform::BoundedHold reading);
    static platform::Task<void> runLoad(std::weak_ptr<ColorProfileModel> weak,
                                        platform::BoundedHold reading);
    void screensChanged();
    void applied(const ICCProfile& profile, const std::optional<std::string>& previous,
                 double since, bool ok);

    Dependencies d_;
    platform::TaskSet tasks_;
    platform::Connection screens_;
    // Until the list is read again after the screens changed it is not at rest.
    platform::AnimationTimer debounce_;
    std::uint64_t errorGeneration_ = 0;
};

}  // namespace lumaren
