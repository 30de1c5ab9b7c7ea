#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LumarenApp/color/ICCProfile.hpp"
#include "Platform/ColorProfiles.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"

namespace lumaren {

// Lists the profiles a display can be given, tells which one it uses, gives it another and
// names the colour space it shows. Holds no state of its own; the facets outlive it.
class ColorProfileService {
public:
    // `home`: the user's home folder, whose Library holds the user's own profiles.
    ColorProfileService(platform::ColorProfiles& profiles, platform::WindowServer& windowServer,
                        std::string home);

    // The profiles a display (by UUID) can be given, sorted by name; walks the folders afresh
    // off the main loop.
    platform::Task<std::vector<ICCProfile>> enumerateProfiles(std::string displayUUID);
    // The same, on the calling thread (it blocks on the file system).
    std::vector<ICCProfile> enumerateProfilesNow(const std::string& displayUUID);

    // The profile the colour system uses for the display now.
    std::optional<std::string> currentProfileURL(platform::DisplayID d);
    // Makes the profile the display's own default; false when it can't be given to a display,
    // the display has no UUID, or the colour system refused.
    bool applyProfile(const ICCProfile& profile, platform::DisplayID d);
    // The name of the current profile, else of the colour space shown, else "Unknown".
    std::string currentColorSpaceName(platform::DisplayID d);

    // The folders walked, in order.
    std::vector<std::string> profileFolders() const;
    // A colour space's name as people read it.
    static std::string humanReadable(std::string_view colorSpaceName);
    // A profile location written as text: a "file:" URL or an absolute path; none otherwise.
    static std::optional<std::string> parseLocationText(std::string_view text);

private:
    std::optional<std::string> displayUUID(platform::DisplayID d);

    platform::ColorProfiles& profiles_;
    platform::WindowServer& windowServer_;
    const std::string home_;
};

}  // namespace lumaren
