#include <cmath>

#include "Facets.hpp"

// The registry is built from the world on every call: the platform entry, then per physical
// display in online order its framebuffer with the connect entry, the framebuffer shim and the
// AV service proxy below it. An entry's number says what it is: (display number << 8) | role.
namespace lumaren::sim {

using platform::PropertyValue;
using platform::RegistryEntry;
using platform::RegistryError;

namespace {

constexpr RegistryEntry kRoot = 1;
constexpr RegistryEntry kPlatform = 2;

enum Role : RegistryEntry { framebuffer = 1, connect = 2, shim = 3, avProxy = 4 };

constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0xE00002F0);  // "not found"
constexpr std::int32_t kError = static_cast<std::int32_t>(0xE00002BC);     // general error

RegistryEntry entryFor(platform::DisplayID d, Role role) {
    return static_cast<RegistryEntry>(d) << 8 | role;
}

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

// The physical displays with registry entries, in online order: plugged and in the layout.
std::vector<const DisplayRecord*> registered(const World& w, const Layout& l) {
    std::vector<const DisplayRecord*> out;
    for (const auto& s : l.displays)
        if (!s.isVirtual)
            if (const auto* rec = w.findKey(s.key); rec && rec->registry) out.push_back(rec);
    return out;
}

std::vector<RegistryEntry> allEntries(const World& w, const Layout& l) {
    std::vector<RegistryEntry> out{kPlatform};
    for (const auto* rec : registered(w, l))
        for (Role role : {framebuffer, connect, shim, avProxy})
            out.push_back(entryFor(rec->number, role));
    return out;
}

const DisplayRecord* displayOf(const World& w, const Layout& l, RegistryEntry entry) {
    if (entry <= kPlatform) return nullptr;
    const auto number = static_cast<platform::DisplayID>(entry >> 8);
    for (const auto* rec : registered(w, l))
        if (rec->number == number) return rec;
    return nullptr;
}

}  // namespace

RegistryEntry SimRegistry::root() {
    return kRoot;
}

tl::expected<std::vector<RegistryEntry>, RegistryError> SimRegistry::walk(RegistryEntry from,
                                                                          std::string_view plane) {
    if (auto hit = core_.fault("reg.walk"); hit && hit->value.kind == FaultValue::Kind::fail)
        return tl::unexpected(RegistryError{hit->value.code ? hit->value.code : kError});
    if (plane != "IOService") return tl::unexpected(RegistryError{kError});
    return core_.read(
        [&](const World& w,
            const Layout& l) -> tl::expected<std::vector<RegistryEntry>, RegistryError> {
            const auto all = allEntries(w, l);
            if (from == kRoot) return all;
            if (from == kPlatform) {
                // The displays hang below the platform entry.
                return std::vector<RegistryEntry>(all.begin() + 1, all.end());
            }
            if (!displayOf(w, l, from)) return tl::unexpected(RegistryError{kNotFound});
            std::vector<RegistryEntry> out;
            if ((from & 0xFF) == framebuffer)
                for (Role role : {connect, shim, avProxy})
                    out.push_back((from & ~RegistryEntry{0xFF}) | role);
            return out;
        });
}

tl::expected<std::vector<RegistryEntry>, RegistryError> SimRegistry::matching(
    std::string_view className) {
    if (auto hit = core_.fault("reg.match"); hit && hit->value.kind == FaultValue::Kind::fail)
        return tl::unexpected(RegistryError{hit->value.code ? hit->value.code : kError});
    return core_.read([&](const World& w, const Layout& l) {
        std::vector<RegistryEntry> out;
        for (auto entry : allEntries(w, l))
            if (entry == kPlatform ? className == "IOPlatformExpertDevice"
                                   : className == roleClass(entry & 0xFF))
                out.push_back(entry);
        return out;
    });
}

std::string SimRegistry::className(RegistryEntry entry) {
    if (entry == kRoot) return "Root";
    if (entry == kPlatform) return "IOPlatformExpertDevice";
    return core_.read([&](const World& w, const Layout& l) {
        return displayOf(w, l, entry) ? std::string(roleClass(entry & 0xFF)) : std::string();
    });
}

std::optional<PropertyValue> SimRegistry::property(RegistryEntry entry, std::string_view key) {
    const auto number = static_cast<platform::DisplayID>(entry >> 8);
    const bool luminanceAbsent = [&] {
        if ((entry & 0xFF) != shim || key != "DisplayAttributes") return false;
        auto hit = core_.fault("reg.luminance", number);
        return hit && hit->value.kind == FaultValue::Kind::absent;
    }();
    return core_.read([&](const World& w, const Layout& l) -> std::optional<PropertyValue> {
        const auto* rec = displayOf(w, l, entry);
        if (!rec) return std::nullopt;
        const auto& reg = *rec->registry;
        switch (entry & 0xFF) {
            case shim:
                if (key == "EDID UUID") return PropertyValue(reg.edidUUID);
                if (key == "TimingElements" && reg.variableRefresh) {
                    auto element = [](std::int64_t min, std::int64_t max) {
                        return PropertyValue(
                            PropertyValue::Dictionary{{"MinimumVariableRefreshRate", min << 16},
                                                      {"MaximumVariableRefreshRate", max << 16}});
                    };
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
                    if (reg.luminanceMax && !luminanceAbsent) {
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
            default:
                return std::nullopt;
        }
    });
}

}  // namespace lumaren::sim
