/*
 * Sends every notification through one signal; each observer's wrapper drops those whose name or
 * sender doesn't match. A post from another thread moves the notification into a loop job, so
 * handlers run on the loop either way.
 */
#include "Platform/Runtime/NotificationCenter.hpp"

namespace lumaren::platform {

Connection NotificationCenter::addObserver(std::string name, const void* object, Handler handler) {
    // One signal carries every notification; registration order is the signal's order.
    return all_.connect(
        [name = std::move(name), object, handler = std::move(handler)](const Notification& n) {
            if (n.name != name) return;
            if (object && n.object != object) return;
            handler(n);
        });
}

void NotificationCenter::post(std::string name, const void* object, nlohmann::json userInfo) {
    Notification n{std::move(name), object, std::move(userInfo)};
    if (loop_.isCurrent()) {
        deliver(n);
    } else {
        // The job captures `this`, so the center has to outlive it.
        loop_.post([this, n = std::move(n)] { deliver(n); });
    }
}

void NotificationCenter::deliver(const Notification& n) {
    all_.emit(n);
}

}  // namespace lumaren::platform
