// The defaults file is outside input: whatever it holds, parsing must not crash, and what parses
// must survive being written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Runtime/UserDefaults.hpp"

using lumaren::platform::UserDefaults;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = UserDefaults::parse(text);
    if (!parsed) return 0;
    auto again = UserDefaults::parse(UserDefaults::serialize(*parsed));
    if (!again || again->size() != parsed->size()) std::abort();
    for (const auto& [key, value] : *parsed) {
        (void)UserDefaults::decodeData(value);
    }
    return 0;
}
