// The words of a lumarenctl call are outside input. The input is split at zero bytes into
// words; parsing must not crash, every request it builds must be writable and read back as the
// same request (text that is not UTF-8 is repaired once, then stays as it is), and text shown to
// people must hold no control characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lumarenctl/LumarenControlCLIModel.hpp"
#include "lumarenctl/LumarenControlText.hpp"

using namespace lumarenctl;
namespace CLI = LumarenControlCLIModel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CLI::Words words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
            if (i > start || i < text.size()) words.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    const auto result = CLI::parse(words);
    if (result.kind == CLI::ParseResult::Kind::request) {
        const auto encoded = result.request.encoded();
        if (!encoded) std::abort();
        const auto decoded = lumaren::control::LumarenControlRequest::decode(*encoded);
        if (!decoded || decoded->encoded().value() != *encoded) std::abort();
        if (decoded->command != result.request.command) std::abort();
    }
    if (result.kind == CLI::ParseResult::Kind::usageError && result.text.empty()) std::abort();
    for (const auto& word : words) {
        for (unsigned char c : LumarenControlText::printable(word))
            if (c < 0x20 || c == 0x7f) std::abort();
    }
    return 0;
}
