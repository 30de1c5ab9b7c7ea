/*
 * Lists the color profiles a display can be given, finds the one it uses and assigns another.
 * Listing walks the profile folders on a background task, then filters and sorts what it found.
 * Reading and assigning both go through the display's UUID and the default profile ID, and give up
 * if either is missing. The remaining helpers turn stored locations into paths and color space
 * names into readable text.
 */
#include "LumarenApp/color/ColorProfileService.hpp"

#include <unicode/coll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>

#include "LumarenApp/displays/OnBackground.hpp"
#include "Platform/FileURL.hpp"

namespace lumaren {

namespace {

constexpr std::string_view kDisplaysFolder = "/ColorSync/Profiles/Displays/";

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    // With an empty display UUID every path matches, so the filter in enumerateProfilesNow then
    // keeps the calibration profiles of all displays.
    if (part.empty()) return true;
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        // The cast is needed because tolower is undefined for negative char values, which bytes of
        // non-ASCII text can be.
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

std::string lowerExtension(const std::string& path) {
    auto ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// A location is either a file URL or free text that may hold a URL or a plain path; both end as a
// path, or as nothing if they cannot be read.
std::optional<std::string> locationPath(const platform::ProfileLocation& location) {
    if (location.kind == platform::ProfileLocation::Kind::url)
        return platform::pathFromFileURL(location.value);
    return ColorProfileService::parseLocationText(location.value);
}

// Names in the user's language, ignoring case (a stable sort keeps equal names in walk order).
void sortByName(std::vector<ICCProfile>& list) {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale reads as POSIX, whose order is the code points' (upper case first): the
    // language-neutral order is what such a user expects.
    auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()).starts_with("en_US_POSIX"))
        locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    // Without a collator the list is still sorted, but by bytes, so upper case comes before lower
    // case.
    if (U_FAILURE(status) || !collator) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ICCProfile& a, const ICCProfile& b) { return a.name < b.name; });
        return;
    }
    // Secondary strength compares letters and accents but not case: "Display" and "display" are
    // equal, while "e" and "é" differ.
    collator->setStrength(icu::Collator::SECONDARY);
    std::stable_sort(list.begin(), list.end(), [&](const ICCProfile& a, const ICCProfile& b) {
        UErrorCode s = U_ZERO_ERROR;
        return collator->compareUTF8(a.name, b.name, s) == UCOL_LESS;
    });
}

}  // namespace

ColorProfileService::ColorProfileService(platform::ColorProfiles& profiles,
                                         platform::WindowServer& windowServer, std::string home)
    : profiles_(profiles), windowServer_(windowServer), home_(std::move(home)) {}

// The order matters: profiles whose names compare equal stay in the order their folders are
// walked.
std::vector<std::string> ColorProfileService::profileFolders() const {
    return {"/Library/ColorSync/Profiles", "/System/Library/ColorSync/Profiles",
            (std::filesystem::path(home_) / "Library/ColorSync/Profiles").string()};
}

platform::Task<std::vector<ICCProfile>> ColorProfileService::enumerateProfiles(
    std::string displayUUID) {
    // The walk needs only the facets, which outlive the app's services.
    std::function<std::vector<ICCProfile>()> walk =
        [profiles = &profiles_, windowServer = &windowServer_, home = home_, displayUUID] {
            // The walk builds its own service from copied values, so it holds no pointer to this
            // one, which may be gone before the walk ends.
            return ColorProfileService(*profiles, *windowServer, home)
                .enumerateProfilesNow(displayUUID);
        };
    auto list = co_await onBackground<std::vector<ICCProfile>>(std::move(walk));
    co_return list;
}

std::vector<ICCProfile> ColorProfileService::enumerateProfilesNow(const std::string& displayUUID) {
    std::vector<ICCProfile> list;
    std::set<std::string> seen;
    for (const auto& folder : profileFolders()) {
        auto entries = profiles_.walkFolder(folder);
        // A folder that cannot be walked is skipped, and the others still count.
        if (!entries) continue;
        for (const auto& entry : *entries) {
            // Compares path strings only: the same profile stored under two paths is listed twice.
            if (seen.count(entry.path)) continue;
            const auto ext = lowerExtension(entry.path);
            if (ext != ".icc" && ext != ".icm") continue;
            seen.insert(entry.path);
            list.push_back(ICCProfile::make(profiles_, entry.path));
        }
    }
    // Filtering comes after loading, since isAssignable needs the finished ICCProfile. The folder
    // test looks for a part of the path, so it covers the Displays folder under each of the three
    // roots.
    std::erase_if(list, [&](const ICCProfile& p) {
        if (!p.isAssignable()) return true;
        // Calibration profiles of other displays stay out.
        return p.path.find(kDisplaysFolder) != std::string::npos &&
               !containsIgnoringCase(p.path, displayUUID);
    });
    sortByName(list);
    return list;
}

std::optional<std::string> ColorProfileService::displayUUID(platform::DisplayID d) {
    const auto uuid = windowServer_.uuid(d);
    if (!uuid) return std::nullopt;
    return uuid->toString();
}

std::optional<std::string> ColorProfileService::currentProfileURL(platform::DisplayID d) {
    const auto uuid = displayUUID(d);
    const auto defaultID = profiles_.defaultProfileID();
    if (!uuid || !defaultID) return std::nullopt;
    const auto info = profiles_.deviceInfo(*uuid);
    if (!info || !info->factoryProfiles) return std::nullopt;
    // The factory entry is required even when a custom profile is set: a device without one for
    // the default ID yields nothing.
    const auto factory = info->factoryProfiles->find(*defaultID);
    if (factory == info->factoryProfiles->end()) return std::nullopt;
    // A custom profile wins over the factory one. If its location cannot be turned into a path,
    // the result is empty and the factory profile is not used in its place.
    if (info->customProfiles) {
        if (auto custom = info->customProfiles->find(*defaultID);
            custom != info->customProfiles->end())
            return locationPath(custom->second);
    }
    // The factory entry can exist without a location, which is different from having no entry at
    // all.
    if (!factory->second) return std::nullopt;
    return locationPath(*factory->second);
}

bool ColorProfileService::applyProfile(const ICCProfile& profile, platform::DisplayID d) {
    if (!profile.isAssignable()) return false;
    const auto uuid = displayUUID(d);
    const auto defaultID = profiles_.defaultProfileID();
    if (!uuid || !defaultID) return false;
    // Sets one custom profile, under the same default ID that currentProfileURL looks up, so a
    // later read finds the new choice.
    return profiles_.setCustomProfiles(*uuid, {{*defaultID, profile.path}});
}

std::string ColorProfileService::currentColorSpaceName(platform::DisplayID d) {
    // The description of the display's profile is preferred; an empty one counts as missing and
    // the color space name is tried next.
    if (auto description = profiles_.displayProfileDescription(d);
        description && !description->empty())
        return *description;
    if (auto name = profiles_.displayColorSpaceName(d)) return humanReadable(*name);
    return "Unknown";
}

std::string ColorProfileService::humanReadable(std::string_view name) {
    static const std::array<std::pair<std::string_view, std::string_view>, 8> known = {{
        {"kCGColorSpaceDisplayP3", "Display P3"},
        {"kCGColorSpaceSRGB", "sRGB IEC61966-2.1"},
        {"kCGColorSpaceAdobeRGB1998", "Adobe RGB (1998)"},
        {"kCGColorSpaceGenericRGBLinear", "Generic RGB Linear"},
        {"kCGColorSpaceExtendedSRGB", "Extended sRGB"},
        {"kCGColorSpaceLinearSRGB", "Linear sRGB"},
        {"kCGColorSpaceExtendedLinearSRGB", "Extended Linear sRGB"},
        {"kCGColorSpaceGenericGrayGamma2_2", "Generic Gray Gamma 2.2"},
    }};
    // The table goes first because cutting the prefix alone would turn "kCGColorSpaceSRGB" into
    // "SRGB". A constant not listed, such as "kCGColorSpaceITUR_2020", becomes "ITUR_2020", and a
    // name without the prefix is returned unchanged.
    for (const auto& [key, shown] : known)
        if (name == key) return std::string(shown);
    constexpr std::string_view prefix = "kCGColorSpace";
    if (name.starts_with(prefix)) return std::string(name.substr(prefix.size()));
    return std::string(name);
}

std::optional<std::string> ColorProfileService::parseLocationText(std::string_view text) {
    // Only the all-lower and all-upper spellings are taken as URLs; "File:" falls through and is
    // refused below because it does not start with a slash.
    if (text.size() >= 5 && (text.substr(0, 5) == "file:" || text.substr(0, 5) == "FILE:"))
        return platform::pathFromFileURL(text);
    // Relative paths are refused, as there is no folder to resolve them against. A NUL inside the
    // text would cut the path short in C file calls.
    if (!text.starts_with('/') || text.find('\0') != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

}  // namespace lumaren
