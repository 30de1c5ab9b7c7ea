// A request line is outside input: whatever it holds, decoding and validation must not crash,
// a decoded request must survive being written and read again unchanged, and a handler must
// refuse without a change or answer with at most one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "LumarenApp/control/LumarenControlHandlers.hpp"

using namespace lumaren::control;
namespace Model = LumarenControlModel;
using Command = LumarenControlRequest::Command;

namespace {

// A null uuid skips the assignment, so the row keeps the member's default. Display 4 in the table
// below is built that way.
LumarenControlDisplay row(std::uint32_t id, const char* uuid, bool builtin, bool connected) {
    LumarenControlDisplay d;
    d.id = id;
    d.name = "D";
    d.brightness = 50;
    d.maxBrightness = 150;
    d.isBuiltin = builtin;
    if (uuid) d.uuid = uuid;
    d.connected = connected;
    return d;
}

// The rules each handler's result must keep, whatever the request was. A broken rule aborts, which
// is how a fuzzer reports a failure.
void check(const LumarenControlResult& result) {
    if (result.changeCount() > 1) std::abort();
    // A refusal has to carry an error and leave nothing to apply.
    if (!result.response.ok && (result.changeCount() != 0 || !result.response.error)) std::abort();
    const auto line = Model::encode(result.response);
    // The first newline must also be the last byte, so the reply stays one line for a reader that
    // splits the stream at newlines.
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = LumarenControlRequest::decode(text);
    if (!request) return 0;
    // value() throws when the request cannot be encoded. Nothing catches it here, so that ends the
    // run as a failure too.
    const auto again = LumarenControlRequest::decode(request->encoded().value());
    if (!again || *again != *request) std::abort();

    // Built once and shared by all inputs, so a run depends on its own bytes alone. The rows cover
    // a connected built-in display, a connected external one, a disconnected one and one without a
    // uuid.
    static const std::vector<LumarenControlDisplay> displays = {
        row(1, "AAAA", true, true), row(2, "BBBB", false, true), row(3, "CCCC", false, false),
        row(4, nullptr, false, true)};
    // The two names differ only in case.
    static const std::vector<LumarenControlPreset> presets = {{"P1", "Night", {}, {}, true},
                                                              {"P2", "night", {}, {}, false}};
    // Both entries share one name, so "Desk" alone does not tell them apart.
    static const std::vector<LumarenControlVirtualDisplay> virtuals = {
        {"V1", "Desk", 1920, 1080, false, true, 60, 9},
        {"V2", "Desk", 1921, 1081, true, false, 75, {}}};
    // Displays 1 to 3 have a state and 4 has none. Only 2 has the last flag set, and only 3 lacks
    // the middle one.
    auto boost = [](std::uint32_t id) -> std::optional<LumarenControlBrightnessBoostState> {
        if (id > 3) return std::nullopt;
        return LumarenControlBrightnessBoostState{id, id != 3, id == 2};
    };
    auto hdr = [](std::uint32_t id) -> std::optional<LumarenControlHDRState> {
        if (id != 2) return std::nullopt;
        return LumarenControlHDRState{id, true};
    };
    // Matches the uuid of display 2 in the table; the other displays have no identity.
    auto identity = [](std::uint32_t id) -> std::optional<std::string> {
        if (id != 2) return std::nullopt;
        return "BBBB";
    };
    auto image = [](std::uint32_t id) -> std::optional<LumarenControlImageAdjustment> {
        LumarenControlImageAdjustment a;
        a.displayID = id;
        return a;
    };
    // Displays 1 and 2 report 90, while 3 and 4 report no rotation.
    auto rotation = [](std::uint32_t id) -> std::optional<std::int64_t> {
        if (id > 2) return std::nullopt;
        return 90;
    };

    // Each handler gets the request whatever its command is, so it must also cope with one meant
    // for another handler.
    check(Model::handleSetBrightness(*request, displays, boost));
    check(Model::handleBrightnessBoost(*request, displays, boost));
    check(Model::handleHDR(*request, displays, hdr, identity));
    check(Model::handleConnection(*request, displays));
    check(Model::handlePreset(*request, presets));
    check(Model::handleImage(*request, displays, image));
    check(Model::handleInput(*request, displays));
    check(Model::handleVirtualDisplay(*request, virtuals));
    check(Model::handleVirtualDisplayEdit(*request, virtuals));
    check(Model::handleRotation(*request, displays, rotation));
    return 0;
}
