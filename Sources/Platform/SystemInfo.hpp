#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaren::platform {

// Facts about the machine and its operating system. Any thread.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;

    // The string value of a named system control ("machdep.cpu.brand_string", "hw.model");
    // none when the control is unknown or unreadable.
    virtual std::optional<std::string> controlString(std::string_view name) = 0;
    // The operating system's version as people read it, "Version 26.2 (Build 25C56)".
    virtual std::string operatingSystemVersionString() = 0;
};

}  // namespace lumaren::platform
