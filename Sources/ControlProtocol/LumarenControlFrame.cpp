#include "ControlProtocol/LumarenControlFrame.hpp"

namespace lumaren::control {

LumarenControlFrame::Result LumarenControlFrame::parse(std::string_view buffer,
                                                       std::size_t maximumBytes, bool endOfStream) {
    const auto newline = buffer.find('\n');
    if (newline != std::string_view::npos) {
        if (newline >= maximumBytes) return Result::failed(std::string(tooLarge));
        return Result::frame(std::string(buffer.substr(0, newline + 1)));
    }
    // The size test goes first: a full buffer is too large whether or not the peer has gone.
    if (buffer.size() >= maximumBytes) return Result::failed(std::string(tooLarge));
    if (endOfStream) return Result::failed(std::string(missingNewline));
    return Result::needMore();
}

}  // namespace lumaren::control
