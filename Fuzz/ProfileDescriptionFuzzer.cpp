// A profile file is whatever a user dropped into a profile folder: reading its header and its
// description must never read outside the bytes, and a description is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Platform/Sim/ProfileFiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto header = lumaren::sim::profileHeaderFromBytes(bytes);
    const auto text = lumaren::sim::profileDescriptionFromBytes(bytes);
    if (text && (!header || text->empty())) std::abort();
    // Dumping checks the UTF-8 and throws on a broken sequence.
    if (text) (void)nlohmann::json(*text).dump();
    return 0;
}
