#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayMode.hpp"
#include "LumarenApp/displays/ResolutionService.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

// The "Hide Notch Area" switch of a built-in panel with a notch: hiding switches to the nearest
// mode of another shape than the panel's, showing back to the nearest of its own shape. The
// switch stores nothing; its state is read from the current mode every time. Main loop only;
// owned by a shared_ptr (make()), since a running switch keeps it alive to its end.
class NotchViewModel : public std::enable_shared_from_this<NotchViewModel> {
    struct Passkey {};

public:
    static constexpr double kRetryDelay = 0.2;

    struct Services {
        platform::MainLoop& loop;
        ResolutionService& resolution;
        vy::UsageEvents* usage = nullptr;
        // Holds the switch tasks, so none outlives the services. May be null.
        platform::TaskSet* tasks = nullptr;
    };

    static std::shared_ptr<NotchViewModel> make(std::shared_ptr<DisplayInfo> display,
                                                Services services);
    NotchViewModel(Passkey, std::shared_ptr<DisplayInfo> display, Services services);

    const std::shared_ptr<DisplayInfo> display;
    // A switch is running: the switch is disabled.
    platform::Published<bool> isSwitching{false};

    // Only such a display shows the switch.
    bool hasNotch() const;
    bool isNotchHidden() const;
    void setNotchHidden(bool hide);

    // The rules, as pure functions.
    // A built-in panel clearly narrower than 1.6 (aspect above 1 and at most 1.568).
    static bool hasNotch(bool builtin, DisplayInfo::Resolution native);
    static bool isNotchHidden(const std::optional<DisplayMode>& current,
                              DisplayInfo::Resolution native);
    // The mode a toggle switches to from `current`: same HiDPI kind, the wanted shape, nearest
    // width, then nearest rate, then the same variable-refresh kind; the earlier on a tie.
    static std::optional<DisplayMode> target(bool hide, const DisplayMode& current,
                                             const std::vector<DisplayMode>& modes,
                                             DisplayInfo::Resolution native);

private:
    static platform::Task<void> run(std::shared_ptr<NotchViewModel> self, DisplayMode mode);
    static platform::Task<bool> attempt(std::shared_ptr<NotchViewModel> self, DisplayMode mode);

    Services services_;
};

}  // namespace lumaren
