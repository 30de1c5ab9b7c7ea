/*
 * Answers walks, class matches, parents and properties of a simulated device registry. An entry is
 * only a number, with the display's number above the low byte and the role in it, so no table of
 * handles is kept. Each query that names a display's entry resolves it again through displayFor
 * against the current world, and an entry kept by a caller stops resolving once its display is no
 * longer registered. Fault switches are asked before the world is read.
 */
#include <cmath>

#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/RegistryEntries.hpp"

// The registry is built from the world on every call: the platform entry, then per physical
// display in online order its framebuffer with the connect entry, the framebuffer shim and the
// AV service proxy below it. An entry's number says what it is (RegistryEntries.hpp).
namespace lumaren::sim {

using platform::PropertyValue;
using platform::RegistryEntry;
using platform::RegistryError;

using namespace RegistryEntries;

namespace {

// Takes the low byte of an entry, not the whole entry. A byte that is no role gives an empty name.
const char* roleClass(RegistryEntry role) {
    switch (role) {
        case framebuffer:
            return "DisplayFramebuffer";
        case connect:
            return "IODisplayConnect";
        case shim:
            return "IOMobileFramebufferShim";
        case avProxy:
            return "DCPAVServiceProxy";
    }
    return "";
}

std::vector<RegistryEntry> allEntries(const World& w, const Layout& l) {
    // The platform entry must stay first: walk() drops it by skipping one element.
    std::vector<RegistryEntry> out{kPlatform};
    for (const auto* rec : registered(w, l))
        for (Role role : {framebuffer, connect, shim, avProxy})
            out.push_back(entryFor(rec->number, role));
    return out;
}

}  // namespace

// Gives the displays that have registry entries. The pointers lead into `w`, so they hold only as
// long as that world does and must not leave a core->read callback.
std::vector<const DisplayRecord*> RegistryEntries::registered(const World& w, const Layout& l) {
    std::vector<const DisplayRecord*> out;
    // Layout order comes first and decides the order of the entries. Virtual displays and records
    // without registry data have none.
    for (const auto& s : l.displays)
        if (!s.isVirtual)
            if (const auto* rec = w.findKey(s.key); rec && rec->registry) out.push_back(rec);
    // A display can keep its entries without being online: plugged in and not dropped by sleep,
    // but switched to another input or held out. These follow the online ones, in the order of the
    // world.
    for (const auto& rec : w.displays)
        if (rec.registry && rec.plugged && !rec.droppedBySleep &&
            (rec.awayOnInput() || rec.heldOut))
            out.push_back(&rec);
    return out;
}

// A result that is not null comes from registered(), so its `registry` is set. property() and
// displayInfo() read it without a check of their own and depend on that.
const DisplayRecord* RegistryEntries::displayFor(const World& w, const Layout& l,
                                                 RegistryEntry entry) {
    // The root and the platform entry belong to no display.
    if (entry <= kPlatform) return nullptr;
    const auto number = RegistryEntries::displayOf(entry);
    for (const auto* rec : registered(w, l))
        if (rec->number == number) return rec;
    return nullptr;
}

RegistryEntry SimRegistry::root() {
    return kRoot;
}

// Lists what lies below `from`: everything from the root, everything but the platform entry from
// the platform, and the three lower entries from a framebuffer. A lower entry of a registered
// display has no children and gives an empty list; only an entry that no longer resolves gives
// kNotFound.
tl::expected<std::vector<RegistryEntry>, RegistryError> SimRegistry::walk(RegistryEntry from,
                                                                          std::string_view plane) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(RegistryError{kError});
    // The fault's own code is passed on; 0 means it has none and becomes kError.
    if (auto hit = core->fault("reg.walk"); hit && hit->value.kind == FaultValue::Kind::fail)
        return tl::unexpected(RegistryError{hit->value.code ? hit->value.code : kError});
    if (plane != "IOService") return tl::unexpected(RegistryError{kError});
    return core->read(
        [&](const World& w,
            const Layout& l) -> tl::expected<std::vector<RegistryEntry>, RegistryError> {
            const auto all = allEntries(w, l);
            if (from == kRoot) return all;
            if (from == kPlatform) {
                // The displays hang below the platform entry.
                return std::vector<RegistryEntry>(all.begin() + 1, all.end());
            }
            if (!displayFor(w, l, from)) return tl::unexpected(RegistryError{kNotFound});
            std::vector<RegistryEntry> out;
            // Clearing the low byte keeps the display's number, and the new role fills the gap:
            // the children of a framebuffer numbered 0x2xx are again 0x2xx, with another low byte.
            if ((from & 0xFF) == framebuffer)
                for (Role role : {connect, shim, avProxy})
                    out.push_back((from & ~RegistryEntry{0xFF}) | role);
            return out;
        });
}

// Compares whole class names and keeps the order of allEntries(). A class that nothing has gives
// an empty list, not an error.
tl::expected<std::vector<RegistryEntry>, RegistryError> SimRegistry::matching(
    std::string_view className) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(RegistryError{kError});
    if (auto hit = core->fault("reg.match"); hit && hit->value.kind == FaultValue::Kind::fail)
        return tl::unexpected(RegistryError{hit->value.code ? hit->value.code : kError});
    return core->read([&](const World& w, const Layout& l) {
        std::vector<RegistryEntry> out;
        for (auto entry : allEntries(w, l))
            if (entry == kPlatform ? className == "IOPlatformExpertDevice"
                                   : className == roleClass(entry & 0xFF))
                out.push_back(entry);
        return out;
    });
}

// An entry that does not resolve has an empty name; there is no separate error.
std::string SimRegistry::className(RegistryEntry entry) {
    auto core = core_.lock();
    if (!core) return std::string();
    if (entry == kRoot) return "Root";
    if (entry == kPlatform) return "IOPlatformExpertDevice";
    return core->read([&](const World& w, const Layout& l) {
        return displayFor(w, l, entry) ? std::string(roleClass(entry & 0xFF)) : std::string();
    });
}

std::optional<PropertyValue> SimRegistry::property(RegistryEntry entry, std::string_view key) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    const auto number = static_cast<platform::DisplayID>(entry >> 8);
    // Asked only for the one property it affects, because asking a fault switch can count as a
    // firing. Other lookups leave reg.luminance alone.
    const bool luminanceAbsent = [&] {
        if ((entry & 0xFF) != shim || key != "DisplayAttributes") return false;
        auto hit = core->fault("reg.luminance", number);
        return hit && hit->value.kind == FaultValue::Kind::absent;
    }();
    return core->read([&](const World& w, const Layout& l) -> std::optional<PropertyValue> {
        const auto* rec = displayFor(w, l, entry);
        if (!rec) return std::nullopt;
        const auto& reg = *rec->registry;
        switch (entry & 0xFF) {
            case shim:
                if (key == "EDID UUID") return PropertyValue(reg.edidUUID);
                // Without variable refresh the key is missing altogether: the test fails and the
                // case ends in nullopt.
                if (key == "TimingElements" && reg.variableRefresh) {
                    // Rates are 16.16 fixed point, with the whole number in the upper bits: a
                    // range of 48 to 120 is given as 3145728 to 7864320.
                    auto element = [](std::int64_t min, std::int64_t max) {
                        return PropertyValue(
                            PropertyValue::Dictionary{{"MinimumVariableRefreshRate", min << 16},
                                                      {"MaximumVariableRefreshRate", max << 16}});
                    };
                    // The second element has a range of 0 to 0, so a reader has to look through
                    // the list for the element with a real range.
                    return PropertyValue(PropertyValue::Array{
                        element(reg.variableRefresh->first, reg.variableRefresh->second),
                        element(0, 0)});
                }
                if (key == "DisplayAttributes") {
                    PropertyValue::Dictionary product{
                        {"LegacyManufacturerID", static_cast<std::int64_t>(rec->identity.vendor)},
                        {"ProductID", static_cast<std::int64_t>(rec->identity.model)},
                        {"SerialNumber", static_cast<std::int64_t>(rec->identity.serial)},
                        {"ProductName", reg.productName}};
                    PropertyValue::Dictionary attributes{{"ProductAttributes", product}};
                    // With no known maximum, or with the fault on, the Luminance key is left out
                    // while ProductAttributes stays.
                    if (reg.luminanceMax && !luminanceAbsent) {
                        // The value carries no mark of its scale. A maximum of 500 is given as
                        // 32768000 in fixed point and as 500 otherwise; llround rounds to the
                        // nearest integer after scaling.
                        const double scale = reg.luminanceFixedPoint ? 65536.0 : 1.0;
                        const std::int64_t max = std::llround(*reg.luminanceMax * scale);
                        PropertyValue::Dictionary luminance;
                        luminance["Max"] = max;
                        attributes["Luminance"] = std::move(luminance);
                    }
                    return PropertyValue(attributes);
                }
                return std::nullopt;
            case avProxy:
                if (key == "Location") return PropertyValue(reg.location);
                return std::nullopt;
            // Framebuffer and connect entries exist but have no properties here. What the connect
            // entry knows comes from displayInfo().
            default:
                return std::nullopt;
        }
    });
}

// The inverse of walk() by one step. The platform entry leads to the root, and the root, having no
// parent, gives kNotFound.
tl::expected<RegistryEntry, RegistryError> SimRegistry::parent(RegistryEntry entry,
                                                               std::string_view plane) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(RegistryError{kError});
    if (plane != "IOService") return tl::unexpected(RegistryError{kError});
    if (entry == kPlatform) return kRoot;
    if (entry == kRoot) return tl::unexpected(RegistryError{kNotFound});
    return core->read(
        [&](const World& w, const Layout& l) -> tl::expected<RegistryEntry, RegistryError> {
            // Checked before the parent is computed, since the arithmetic alone would also give a
            // parent to an entry whose display is gone.
            if (!displayFor(w, l, entry)) return tl::unexpected(RegistryError{kNotFound});
            // Framebuffers hang below the platform entry, the display's other entries below its
            // framebuffer.
            if (roleOf(entry) == framebuffer) return kPlatform;
            return entryFor(RegistryEntries::displayOf(entry), framebuffer);
        });
}

// Gives the connect entry, the one that displayInfo() and requestProbe() accept.
RegistryEntry SimRegistry::registryEntry(platform::DisplayID d) {
    auto core = core_.lock();
    if (!core) return platform::kNoRegistryEntry;
    if (auto hit = core->fault("reg.servicePort", d);
        hit && hit->value.kind == FaultValue::Kind::absent)
        return platform::kNoRegistryEntry;
    return core->read([&](const World& w, const Layout& l) {
        // Stricter than registered(): the display must be in the layout. One that is only held out
        // or on another input can still be found by matching() but gets no entry here.
        const auto* state = l.find(d);
        if (!state || state->isVirtual) return platform::kNoRegistryEntry;
        const auto* rec = w.find(d);
        return rec && rec->registry ? entryFor(d, connect) : platform::kNoRegistryEntry;
    });
}

std::optional<PropertyValue::Dictionary> SimRegistry::displayInfo(RegistryEntry entry,
                                                                  std::uint32_t /*options*/) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    // The other roles of the same display are turned away although displayFor would resolve them.
    if (roleOf(entry) != connect) return std::nullopt;
    return core->read(
        [&](const World& w, const Layout& l) -> std::optional<PropertyValue::Dictionary> {
            const auto* rec = displayFor(w, l, entry);
            if (!rec) return std::nullopt;
            // One localized name either way: the monitor knows no other.
            return PropertyValue::Dictionary{
                {"DisplayVendorID", static_cast<std::int64_t>(rec->identity.vendor)},
                {"DisplayProductID", static_cast<std::int64_t>(rec->identity.model)},
                {"DisplayProductName",
                 PropertyValue::Dictionary{{"en_US", rec->registry->productName}}}};
        });
}

}  // namespace lumaren::sim
