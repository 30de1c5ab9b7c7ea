#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaren::platform {

// The operating system's version as numbers.
struct OSVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(const OSVersion&) const = default;
};

// Facts about the machine and its operating system. Any thread.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // The string value of a named system control ("machdep.cpu.brand_string", "hw.model");
    // none when the control is unknown or unreadable.
    virtual std::optional<std::string> controlString(std::string_view name) = 0;
    // The operating system's version as people read it, "Version 26.2 (Build 25C56)".
    virtual std::string operatingSystemVersionString() = 0;
    // The same version as numbers, for choices that depend on the system's generation.
    virtual OSVersion operatingSystemVersion() = 0;
};

}  // namespace lumaren::platform
