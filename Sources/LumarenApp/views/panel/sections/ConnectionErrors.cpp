/*
 * Keeps one error text per display for a limited time: show() stores it under a new token, and its
 * timer clears it only while that token is still the display's.
 */
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"

namespace lumaren {

void ConnectionErrors::show(const std::string& message, const std::string& uuid) {
    const auto token = ++nextToken_;
    tokens_[uuid] = token;
    messages.modify([&](auto& m) { m[uuid] = message; });
    loop_.postAfter(kLifetime, [this, uuid, token, alive = std::weak_ptr<int>(alive_)] {
        // Must come first, since the store's members may be gone when the timer fires.
        if (alive.expired()) return;
        const auto it = tokens_.find(uuid);
        if (it == tokens_.end() || it->second != token) return;
        tokens_.erase(it);
        messages.modify([&](auto& m) { m.erase(uuid); });
    });
}

void ConnectionErrors::remove(const std::string& uuid) {
    // Dropping the token makes a pending timer do nothing.
    tokens_.erase(uuid);
    if (!messages->count(uuid)) return;
    messages.modify([&](auto& m) { m.erase(uuid); });
}

std::optional<std::string> ConnectionErrors::message(const std::string& uuid) const {
    const auto it = messages->find(uuid);
    if (it == messages->end()) return std::nullopt;
    return it->second;
}

}  // namespace lumaren
