#pragma once

#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// Takes a display out of the layout and puts it back through the window server's own
// disconnect, where the platform has one. Each call runs off the main loop under a time-out,
// on the queue the display transactions use, so it never overlaps a mode switch or an
// arrangement. Main loop.
class LayoutDisconnect final : public DisplayDisconnectPrimitive {
public:
    static constexpr double kTimeout = 10.0;

    LayoutDisconnect(platform::MainLoop& loop, platform::WindowServer& windowServer,
                     platform::SerialQueue& transactions);

    // Whether the window server can do it at all.
    static bool available(platform::WindowServer& windowServer) {
        return windowServer.supportsDisconnect();
    }

    platform::Task<tl::expected<void, ToggleError>> disconnect(const DisconnectedDisplay& display,
                                                               bool fromPreset) override;
    platform::Task<tl::expected<void, ToggleError>> reconnect(std::string uuid,
                                                              bool byUser) override;

    // The display number of a display taken out whose identity is `uuid` (its UUID, the
    // display list's "v…-m…-s…" form or "id-<number>"), or none.
    std::optional<platform::DisplayID> heldOutNumber(const std::string& uuid);
    // The display number of an online display whose identity is `uuid` (its UUID, or
    // "id-<number>" for one without), or none.
    std::optional<platform::DisplayID> onlineNumber(const std::string& uuid);

private:
    platform::Task<tl::expected<void, ToggleError>> run(
        std::function<platform::WsResult<void>()> call);

    platform::WindowServer& ws_;
    platform::SerialQueue& transactions_;
};

}  // namespace lumaren
