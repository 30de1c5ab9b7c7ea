// The presets file is outside input: whatever it holds, reading must not crash, and what reads
// must survive being written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "LumarenApp/presets/DisplayPreset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto presets = lumaren::decodePresetsFile(text);
    if (!presets) return 0;
    const auto written = lumaren::encodePresetsFile(*presets);
    auto again = lumaren::decodePresetsFile(written);
    if (!again || *again != *presets) std::abort();
    if (lumaren::encodePresetsFile(*again) != written) std::abort();
    for (const auto& preset : *presets) {
        (void)preset.includedCaptures();
        (void)preset.connectionPlan({"A"}, {"B"});
        for (const auto& entry : preset.displays) {
            (void)entry.resolutionLabel();
            (void)entry.resolutionRoute({{1920, 1080, true}}, {{3840, 2160}});
            (void)lumaren::canonicalDisplayUUID(entry.displayUUID);
        }
    }
    return 0;
}
