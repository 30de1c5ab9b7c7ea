#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/PropertyValue.hpp"

namespace lumaren::platform {

// An entry of the I/O registry; 0 is none.
using RegistryEntry = std::uint64_t;
inline constexpr RegistryEntry kNoRegistryEntry = 0;

// Options of displayInfo(): only the preferred localized name.
inline constexpr std::uint32_t kDisplayInfoOnlyPreferredName = 0x200;

struct RegistryError {
    std::int32_t code = 0;  // the registry's status number
    std::string description() const;
};

// The I/O registry: a tree of entries with class names and typed properties.
class Registry {
public:
    virtual ~Registry() = default;

    virtual RegistryEntry root() = 0;
    // Every entry below `from` in the plane, depth first, as a recursive iterator gives them.
    virtual tl::expected<std::vector<RegistryEntry>, RegistryError> walk(
        RegistryEntry from, std::string_view plane) = 0;
    // The services of a class, in registry order.
    virtual tl::expected<std::vector<RegistryEntry>, RegistryError> matching(
        std::string_view className) = 0;

    virtual std::string className(RegistryEntry entry) = 0;
    virtual std::optional<PropertyValue> property(RegistryEntry entry, std::string_view key) = 0;

    // The entry above `entry` in the plane; the root has none (an error).
    virtual tl::expected<RegistryEntry, RegistryError> parent(RegistryEntry entry,
                                                              std::string_view plane) = 0;

    // The display's connect entry (its service port), or none: a display that is not online,
    // not physical, or whose port the system does not give out. Its parent is the framebuffer
    // that owns the display's I2C buses.
    virtual RegistryEntry registryEntry(DisplayID display) = 0;

    // A connect entry's information dictionary ("DisplayVendorID", "DisplayProductID",
    // "DisplayProductName"); none for other entries.
    virtual std::optional<PropertyValue::Dictionary> displayInfo(RegistryEntry entry,
                                                                 std::uint32_t options) = 0;

    // Asks the system to probe the display behind a connect entry again: it reads the display's
    // override file anew and lists its modes again. A registry that can't probe refuses.
    virtual tl::expected<void, RegistryError> requestProbe(RegistryEntry entry) {
        (void)entry;
        return tl::unexpected(RegistryError{-536870201});  // unsupported
    }

    // A connect entry's float display parameter (the built-in panel's "brightness", 0…1).
    virtual tl::expected<float, RegistryError> floatParameter(RegistryEntry entry,
                                                              std::string_view name) = 0;
    virtual tl::expected<void, RegistryError> setFloatParameter(RegistryEntry entry,
                                                                std::string_view name,
                                                                float value) = 0;
};

}  // namespace lumaren::platform
