/*
 * Builds the control socket's path once and hands every caller the same stored result.
 */
#include "ControlProtocol/LumarenControlSocket.hpp"

#include "Platform/Runtime/Paths.hpp"

namespace lumaren::control::LumarenControlSocket {

const tl::expected<std::string, std::string>& path() {
    // A failure is stored too: later calls return the same error without another lookup.
    static const tl::expected<std::string, std::string> value =
        []() -> tl::expected<std::string, std::string> {
        auto dir = platform::Paths::userTemporaryDirectory();
        if (!dir) return tl::unexpected(dir.error().description());
        return (*dir / fileName).string();
    }();
    return value;
}

}  // namespace lumaren::control::LumarenControlSocket
