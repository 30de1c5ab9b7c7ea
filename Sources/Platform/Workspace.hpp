#pragma once

#include <functional>
#include <string>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

enum class WorkspaceEvent {
    willSleep,
    didWake,
    screensDidSleep,
    screensDidWake,
    // The app became the active application.
    appDidBecomeActive,
};

// How the app shows itself: a regular app has a Dock icon and a menu bar while in front; an
// accessory app lives in its menu-bar item only.
enum class ActivationPolicy { regular, accessory };

// The workspace's power and activation notifications, and opening URLs.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Delivered on `loop`, in the order the system sends them.
    [[nodiscard]] virtual Connection observe(WorkspaceEvent event, MainLoop& loop,
                                             std::function<void()> handler) = 0;
    // Opens a URL with the application that handles it; false when nothing opened it.
    virtual bool openURL(const std::string& url) = 0;
    // Opens a file or folder with the application that handles it; false when nothing opened
    // it (a platform without the call opens nothing).
    virtual bool openFile(const std::string& path) {
        (void)path;
        return false;
    }
    // The system's alert sound.
    virtual void beep() = 0;
    // The app's activation policy; a menu-bar app starts as an accessory.
    virtual void setActivationPolicy(ActivationPolicy policy) { (void)policy; }
    virtual ActivationPolicy activationPolicy() { return ActivationPolicy::accessory; }
};

}  // namespace lumaren::platform
