#pragma once

#include "Platform/SystemInfo.hpp"

namespace lumaren {

// The operating system's generation, read once from the SystemInfo facet at start-up and handed
// to whatever draws differently by it.
struct SystemLook {
    platform::OSVersion version;

    static SystemLook from(platform::SystemInfo& info) { return {info.operatingSystemVersion()}; }

    bool isMacOS26OrLater() const { return version.major >= 26; }
    bool isMacOS27OrLater() const { return version.major > 26; }
    bool isMacOS27Point2OrLater() const {
        return (version.major == 27 && version.minor > 1) || version.major > 27;
    }
};

}  // namespace lumaren
