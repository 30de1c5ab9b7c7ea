#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity
    nlohmann::json userInfo = nlohmann::json::object();
};

// Named notifications. Observers run on the main loop in the order they registered; a post
// made on the loop is delivered before post() returns, one made elsewhere at the loop's next turn.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    explicit NotificationCenter(MainLoop& loop) : loop_(loop) {}

    // `object` nullptr observes every sender.
    [[nodiscard]] Connection addObserver(std::string name, const void* object, Handler handler);
    [[nodiscard]] Connection addObserver(std::string name, Handler handler) {
        return addObserver(std::move(name), nullptr, std::move(handler));
    }

    void post(std::string name, const void* object = nullptr,
              nlohmann::json userInfo = nlohmann::json::object());

private:
    void deliver(const Notification& n);

    MainLoop& loop_;
    Signal<const Notification&> all_;
};

}  // namespace lumaren::platform
