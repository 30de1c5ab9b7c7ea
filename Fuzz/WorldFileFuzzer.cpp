// The simulated machine's world file is edited by hand and by tests: whatever it holds, loading
// must not crash, the machine must be able to lay it out and read its fault values, and what
// loads must write out and load back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Runtime/JsonText.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/Layout.hpp"
#include "Platform/Sim/World.hpp"

using namespace lumaren::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As the machine reads its file: nothing deeper than a world holds gets to the reader.
    auto json = lumaren::platform::JsonText::parseBounded(text, false);
    if (json.is_discarded()) return 0;
    World world;
    try {
        world = worldFromJson(json);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    // As a firing reads them, known switch or not.
    for (const auto& [name, setting] : world.faults) (void)FaultValue::parse(setting.value);
    const auto layout = computeLayout(world);
    (void)diffLayouts(computeLayout(defaultWorld()), layout);
    (void)originRightOfRightmost(layout);
    const auto written = worldToJson(world);
    if (worldToJson(worldFromJson(written)) != written) std::abort();
    return 0;
}
