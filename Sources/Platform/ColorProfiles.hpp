#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren::platform {

// Where a device entry says a profile is: a file URL object, or a path written as text, which
// the reader has to parse itself.
struct ProfileLocation {
    enum class Kind { url, text };
    Kind kind = Kind::text;
    std::string value;  // "file:///…" for a URL; anything for text
    bool operator==(const ProfileLocation&) const = default;
};

// What the colour system keeps for one display.
struct ColorDeviceInfo {
    // The factory profiles by profile id, each with its location (when it has one).
    std::optional<std::map<std::string, std::optional<ProfileLocation>>> factoryProfiles;
    // The profiles the user chose, by profile id.
    std::optional<std::map<std::string, ProfileLocation>> customProfiles;
};

// One entry of a profile folder's walk.
struct ProfileFolderEntry {
    std::string path;  // as the system names it, under the folder that was walked
    bool isRegularFile = false;
};

enum class ProfileNotification {
    deviceProfiles,         // any device's profiles changed
    displayDeviceProfiles,  // a display's profiles changed
};

// The colour system's profiles: the folders that hold them, the files themselves, and which
// profile each display uses. Paths are the system's own ("/Library/ColorSync/Profiles/…").
// Callable from any thread.
class ColorProfiles {
public:
    virtual ~ColorProfiles() = default;

    // Every entry below `folder`, hidden ones left out and links to folders not followed; none
    // when the folder can't be walked.
    virtual std::optional<std::vector<ProfileFolderEntry>> walkFolder(
        const std::string& folder) = 0;

    // The first 128 bytes of a profile file: none when it is shorter, can't be read, or lacks
    // the profile signature. The caller decodes them.
    virtual std::optional<std::array<std::uint8_t, 128>> profileHeader(const std::string& path) = 0;
    // The profile's description text; none when it has none that can be read.
    virtual std::optional<std::string> profileDescription(const std::string& path) = 0;

    // The key under which a device names its default profile; none when the system does not
    // provide it.
    virtual std::optional<std::string> defaultProfileID() = 0;
    // The display's entry, by display UUID (upper-case 8-4-4-4-12); none for an unknown device.
    virtual std::optional<ColorDeviceInfo> deviceInfo(const std::string& displayUUID) = 0;
    // Makes the given profiles (profile id → path) the display's own. False when refused.
    virtual bool setCustomProfiles(const std::string& displayUUID,
                                   const std::map<std::string, std::string>& profiles) = 0;

    // The description of the profile the display uses now; none without one.
    virtual std::optional<std::string> displayProfileDescription(DisplayID d) = 0;
    // The name of the colour space the display shows; none for a display that is not there.
    virtual std::optional<std::string> displayColorSpaceName(DisplayID d) = 0;

    // Delivered on `loop` after a profile assignment changed.
    [[nodiscard]] virtual Connection observe(ProfileNotification notification, MainLoop& loop,
                                             std::function<void()> handler) = 0;
};

}  // namespace lumaren::platform
