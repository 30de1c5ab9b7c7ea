#pragma once

// What the display inventory calls in the services around it (DDC/CI, brightness, volume,
// gamma, mirroring, colour modes, disconnects, mode switching), one small interface per
// service. Each service implements its interface and the composition root hands it over in
// DisplayNeighbours; a service that is not there is simply not called.
//
// Everything here is called on the main loop, except DDCMatcherCalls, which the luminance
// lookup calls from background threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/displays/DisplayRotation.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/PropertyValue.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VyApp/UsageEvents.hpp"

namespace lumaren {

class DisplayInfo;
class DisplayManager;
using DisplayList = std::vector<std::shared_ptr<DisplayInfo>>;
// Display number → "vendor/model/serial/channel location" of every online external display.
using ChannelFingerprints = std::map<platform::DisplayID, std::string>;

// The DDC/CI service's channel state.
class DDCServiceCalls {
public:
    virtual ~DDCServiceCalls() = default;
    // Forgets every display's pairing with its channel and the read quarantines.
    virtual void invalidateAllChannelMappings() = 0;
    // Drops the display's cached VCP values, read-failure streak and quarantine.
    virtual void clearCache(platform::DisplayID display) = 0;
    // The display's I2C channel location, or none.
    virtual std::optional<std::string> channelLocation(platform::DisplayID display) = 0;
    // Displays whose fingerprint is new or different in `current`, plus those only in `previous`.
    virtual std::set<platform::DisplayID> changedChannels(const ChannelFingerprints& previous,
                                                          const ChannelFingerprints& current) = 0;
};

// The identity of one registry display node as the DDC/CI matcher pairs it.
struct DDCIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    std::optional<std::string> location;
    bool operator==(const DDCIdentity&) const = default;
};

// One display as the matcher sees it.
struct DDCMatchDisplay {
    platform::DisplayID displayID = platform::kNullDisplay;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::optional<std::string> location;
    bool operator==(const DDCMatchDisplay&) const = default;
};

// The DDC/CI service's pairing of registry nodes with displays. Pure; any thread.
class DDCMatcherCalls {
public:
    virtual ~DDCMatcherCalls() = default;
    // From "LegacyManufacturerID" and "ProductID" (both required) and "SerialNumber" (0 when
    // missing) of a registry attribute dictionary.
    virtual std::optional<DDCIdentity> displayIdentity(
        const platform::PropertyValue::Dictionary& attributes,
        const std::optional<std::string>& location) = 0;
    // Display number → index into `services` of the entry paired with it.
    virtual std::map<platform::DisplayID, std::size_t> match(
        const std::vector<std::optional<DDCIdentity>>& services,
        const std::vector<DDCMatchDisplay>& displays) = 0;
};

// The brightness service.
class BrightnessServiceCalls {
public:
    virtual ~BrightnessServiceCalls() = default;
    // The system's own brightness service can drive the display, as far as known without asking
    // it: never waits on the system.
    virtual bool hasNativeBrightness(platform::DisplayID display) = 0;
    // Reads the display's brightness into DisplayInfo::brightness; a failed read changes nothing.
    // May settle DisplayInfo::hasNativeBrightness first, off the main loop.
    virtual platform::Task<void> refreshBrightness(std::shared_ptr<DisplayInfo> display,
                                                   bool animated) = 0;
    // A dimming that reapplySoftwareBrightnessIfNeeded would put back on the display now.
    virtual bool hasDimmingToReapply(const DisplayInfo& display) = 0;
    virtual void reapplySoftwareBrightnessIfNeeded(const std::shared_ptr<DisplayInfo>& display) = 0;
    virtual void invalidateDDCTopology(const std::set<platform::DisplayID>& displays) = 0;
    virtual void invalidateDDCState(platform::DisplayID display) = 0;
    virtual void migrateLegacySoftBrightnessIfNeeded(const DisplayList& displays) = 0;
    virtual void startObservingNativeBrightness(const DisplayList& displays) = 0;
};

// Extra Brightness.
class BrightnessBoostCalls {
public:
    virtual ~BrightnessBoostCalls() = default;
    // Drops the display's Extra Brightness state.
    virtual void invalidate(platform::DisplayID display) = 0;
};

// The volume service.
class VolumeServiceCalls {
public:
    virtual ~VolumeServiceCalls() = default;
    virtual void refreshVolume(const std::shared_ptr<DisplayInfo>& display) = 0;
    // Empties the audio output ties; done on every rebuild.
    virtual void emptyAudioOutputTies() = 0;
    // Removes a departed display's VCP maximum and volume before mute.
    virtual void forgetDisplay(platform::DisplayID display) = 0;
};

// The gamma service's image adjustments.
class GammaServiceCalls {
public:
    // What the display list needs to know of the adjustment in effect on a display.
    struct ActiveAdjustment {
        bool isPaused = false;
        int quantizationLevels = 256;
        bool operator==(const ActiveAdjustment&) const = default;
    };

    virtual ~GammaServiceCalls() = default;
    // The display's entry of the adjustments in effect, read under the service's lock.
    virtual std::optional<ActiveAdjustment> activeAdjustment(platform::DisplayID display) = 0;
    // Removes the display's entry, under the service's lock.
    virtual void removeActiveAdjustment(platform::DisplayID display) = 0;
    // Apply the display's adjustment in effect by formula, or as a posterised table.
    virtual void applyFormula(platform::DisplayID display) = 0;
    virtual void applyQuantizedTable(platform::DisplayID display) = 0;
    virtual void migrateLegacyStateIfNeeded(const DisplayList& displays) = 0;
    // A saved adjustment, not paused, that reapplyIfNeeded would show on the display now.
    virtual bool hasAdjustmentToReapply(const DisplayInfo& display) = 0;
    // Loads and applies the display's saved adjustment unless it is paused.
    virtual void reapplyIfNeeded(const std::shared_ptr<DisplayInfo>& display) = 0;
};

// Mirrored HiDPI.
class MirroredModeCalls {
public:
    virtual ~MirroredModeCalls() = default;
    // Forgets mirrorings whose physical or mirror display is not in `online` (which holds the
    // app's own mirror displays too). No window-server calls.
    virtual void reconcile(const std::set<platform::DisplayID>& online) = 0;
    // Applies the display's remembered mirrored size again when it still needs mirroring.
    virtual platform::Task<void> reapplySaved(std::shared_ptr<DisplayInfo> display) = 0;
    virtual void recoverStrandedMirrors() = 0;
};

// Saved colour modes.
class ColorModeCalls {
public:
    virtual ~ColorModeCalls() = default;
    virtual void restoreAfterConnectionIfNeeded(const std::shared_ptr<DisplayInfo>& display) = 0;
};

// Displays held out of the layout.
class DisplayToggleCalls {
public:
    virtual ~DisplayToggleCalls() = default;
    // The manager the service refreshes through; nullptr when it goes away. Not owned.
    virtual void setDisplayManager(DisplayManager* manager) = 0;
    // Drops the records of displays that are online again.
    virtual void reconcile() = 0;
    virtual void reapplyParkedIfDocked() = 0;
};

// Mode switching and rotation.
class ResolutionCalls {
public:
    virtual ~ResolutionCalls() = default;
    virtual platform::Task<bool> performSetRotationAction(DisplayRotation rotation,
                                                          platform::DisplayID display) = 0;
};

// The services the inventory calls; none owned, each may be missing.
struct DisplayNeighbours {
    DDCServiceCalls* ddc = nullptr;
    DDCMatcherCalls* ddcMatcher = nullptr;
    BrightnessServiceCalls* brightness = nullptr;
    BrightnessBoostCalls* brightnessBoost = nullptr;
    VolumeServiceCalls* volume = nullptr;
    GammaServiceCalls* gamma = nullptr;
    MirroredModeCalls* mirroredMode = nullptr;
    ColorModeCalls* colorMode = nullptr;
    DisplayToggleCalls* displayToggle = nullptr;
    ResolutionCalls* resolution = nullptr;
    // Usage statistics; missing until they run.
    vy::UsageEvents* usage = nullptr;
};

}  // namespace lumaren
