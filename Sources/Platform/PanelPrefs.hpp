#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/PropertyValue.hpp"

namespace lumaren::platform {

// One display as the system's monitor-panel service describes it. Values come as the service
// answers them: any of them may be missing or of another kind, and the caller checks.
struct PanelDisplay {
    // Names this display in calls back to the service.
    std::string object;
    // "displayNumber", "hasPresets", "presets" (a list of {"index", "name", "valid"}),
    // "activePreset" (the active entry of "presets"), "hasHDRModes" and "prefersHDR".
    PropertyValue::Dictionary values;
};

// The monitor-panel service: the reference presets of displays that carry them. Any thread.
class PanelPrefs {
public:
    virtual ~PanelPrefs() = default;

    // Whether the service is there at all.
    virtual bool available() = 0;
    // Every physical display in the layout the service lists; none without the service.
    virtual std::optional<std::vector<PanelDisplay>> panelDisplays() = 0;
    // Makes the entry at `position` of the display's "presets" its active preset, at once and
    // for good. Nothing happens for an object or position the service doesn't know.
    virtual void setActivePreset(const std::string& object, std::size_t position) = 0;
    // Switches the display between its HDR and standard modes. "prefersHDR" reads the new value
    // at once; the display itself follows a moment later (it re-enumerates, its headroom and
    // colour mode change). Nothing happens for an object the service doesn't know.
    virtual void setPrefersHDR(const std::string& object, bool on) = 0;
};

}  // namespace lumaren::platform
