// Framing is the first thing both ends do with outside bytes. The first input byte picks the
// size limit, the second the read size; the rest is the stream. However the stream is cut into
// reads, the parser must give the same result, and a frame is one whole line within the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ControlProtocol/LumarenControlFrame.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"

using lumaren::control::LumarenControlFrame;
using Result = LumarenControlFrame::Result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t maximum = 1 + data[0] * 37u;
    const std::size_t chunk = 1 + data[1];
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    auto readAll = [&](std::size_t step) {
        std::string buffer;
        std::size_t offset = 0;
        for (;;) {
            const std::size_t n = std::min(step, stream.size() - offset);
            buffer.append(stream.substr(offset, n));
            offset += n;
            auto result = LumarenControlFrame::parse(buffer, maximum, n == 0);
            if (result.kind != Result::Kind::needMore) return result;
        }
    };
    const Result whole = LumarenControlFrame::parse(stream, maximum, true);
    if (readAll(chunk) != whole || readAll(stream.size() + 1) != whole) std::abort();
    if (whole.kind == Result::Kind::needMore) std::abort();
    if (whole.kind == Result::Kind::frame) {
        const auto& line = whole.bytes;
        if (line.size() > maximum || line.back() != '\n' || line.find('\n') != line.size() - 1)
            std::abort();
        (void)lumaren::control::LumarenControlResponse::decode(line);
    }
    return 0;
}
