// The login item's autostart entry is a file the user may edit: whatever it holds, reading it
// must not crash. And the entry the app writes for any program path must read back as enabled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Sim/Facets.hpp"

using lumaren::sim::SimLoginItems;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)SimLoginItems::entryEnabled(text);
    if (const auto entry = SimLoginItems::entryText(std::string(text)))
        if (!SimLoginItems::entryEnabled(*entry)) std::abort();
    return 0;
}
