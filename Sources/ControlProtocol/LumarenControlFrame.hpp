#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumaren::control {

// Cuts one newline-ended line out of the bytes received so far. Both ends of the socket call it
// after every read with the whole buffer; it keeps no state.
struct LumarenControlFrame {
    struct Result {
        enum class Kind { frame, failed, needMore };
        Kind kind = Kind::needMore;
        std::string bytes;    // frame: the first line, its newline included
        std::string message;  // failed: why the exchange cannot go on

        static Result frame(std::string bytes) { return {Kind::frame, std::move(bytes), {}}; }
        static Result failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }
        static Result needMore() { return {}; }
        bool operator==(const Result&) const = default;
    };

    static constexpr std::string_view tooLarge = "frame too large";
    static constexpr std::string_view missingNewline = "frame must end with newline";

    // `maximumBytes` counts the whole line with its newline. A buffer that already holds that
    // many bytes without a newline fails at once: no further byte could make the line fit.
    static Result parse(std::string_view buffer, std::size_t maximumBytes, bool endOfStream);
};

}  // namespace lumaren::control
