#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// The short error texts of reconnects that failed, by display UUID: the header row and the
// reconnect switch rows show them. Each text removes itself after 3 s. One store for the
// process, owned by the composition root. Main loop only.
class ConnectionErrors {
public:
    static constexpr double kLifetime = 3.0;

    explicit ConnectionErrors(platform::MainLoop& loop) : loop_(loop) {}
    ConnectionErrors(const ConnectionErrors&) = delete;
    ConnectionErrors& operator=(const ConnectionErrors&) = delete;

    // Shows `message` under the display and removes it 3 s later, unless something else took
    // its place meanwhile. Every message carries a token of its own, so an earlier timer never
    // clears a later message, even one with the same text.
    void show(const std::string& message, const std::string& uuid);
    // Takes the display's text away at once (a new attempt starts).
    void remove(const std::string& uuid);
    std::optional<std::string> message(const std::string& uuid) const;

    platform::Published<std::map<std::string, std::string>> messages;

private:
    platform::MainLoop& loop_;
    std::map<std::string, std::uint64_t> tokens_;
    std::uint64_t nextToken_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lumaren
