/*
 * Writes the inventory as JSON, each of its displays through the Panel overload.
 */
#include "DisplayKit/Inventory.hpp"

namespace lumaren::displaykit {

void to_json(nlohmann::json& j, const Panel& p) {
    // The origin becomes a two-element array, x first, not an object.
    j = {{"displayID", p.displayID},   {"builtin", p.builtin},
         {"vendorID", p.vendorID},     {"productID", p.productID},
         {"hiDPIModes", p.hiDPIModes}, {"origin", {p.origin.x, p.origin.y}}};
    // An empty optional leaves its key out instead of writing null.
    if (p.native) j["native"] = *p.native;
    if (p.current) j["current"] = *p.current;
    if (p.mirrorSource) j["mirrorSource"] = *p.mirrorSource;
    if (p.mirrorMode) j["mirrorMode"] = *p.mirrorMode;
}

void to_json(nlohmann::json& j, const Inventory& i) {
    j = {{"appleSilicon", i.appleSilicon},
         {"chip", i.chip},
         {"macOS", i.macOS},
         {"displays", i.displays}};
}

}  // namespace lumaren::displaykit
