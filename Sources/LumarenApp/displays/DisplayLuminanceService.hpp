#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "Platform/NativeBrightness.hpp"
#include "Platform/Registry.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// The nominal peak SDR luminance of a display in nits: the built-in panel's from the system's
// display information, an external display's from the registry's display attributes, paired
// with the display by the DDC/CI matcher. Thread-safe; one registry walk serves every display
// asked for within five seconds.
class DisplayLuminanceService {
public:
    static constexpr double kCacheSeconds = 5.0;
    static constexpr double kMinimumNits = 40;
    static constexpr double kMaximumNits = 10000;

    // One registry node with display attributes.
    struct Node {
        std::optional<DDCIdentity> identity;
        std::optional<double> nits;
    };

    // Without a matcher no registry node can be paired, so external displays have no value.
    DisplayLuminanceService(platform::WindowServer& windowServer, platform::Registry& registry,
                            platform::NativeBrightness& nativeBrightness, platform::Clock& clock,
                            DDCMatcherCalls* matcher);

    // The peak, or nothing; logged either way.
    std::optional<double> maximumSDRNits(platform::DisplayID display, bool isBuiltin);

    std::optional<double> builtinMaximumSDRNits(platform::DisplayID display);
    std::optional<double> externalMaximumNits(platform::DisplayID display);
    // The registry's display nodes in registry order, at most five seconds old.
    std::vector<Node> registryNodes();

    // The "Max" of a luminance dictionary: above 10000 it is 16.16 fixed point; valid from 40
    // to 10000 nits.
    static std::optional<double> maximumNits(const platform::PropertyValue* luminance);
    // An integer or real value as a double.
    static std::optional<double> number(const platform::PropertyValue* value);

private:
    static bool isValid(double nits) { return nits >= kMinimumNits && nits <= kMaximumNits; }

    platform::WindowServer& windowServer_;
    platform::Registry& registry_;
    platform::NativeBrightness& nativeBrightness_;
    platform::Clock& clock_;
    DDCMatcherCalls* const matcher_;

    std::once_flag infoOnce_;
    bool hasInfo_ = false;

    // Held across a scan, so concurrent callers wait for one walk instead of starting their own.
    std::mutex lock_;
    std::vector<Node> nodes_;
    std::optional<double> at_;  // monotonic time of the last scan
};

}  // namespace lumaren
