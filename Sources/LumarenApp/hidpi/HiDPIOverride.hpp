#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

// Display override files: the extra HiDPI sizes an external display gains when the system finds
// a property list naming them under its overrides folder.
namespace lumaren {

// A size in points.
struct LogicalSize {
    int width = 0;
    int height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// One scaled mode as the override file stores it: backing width and height, each an unsigned
// 32-bit big-endian number.
using ScaledModeEntry = std::vector<std::uint8_t>;

// The folder every override file lives under.
inline constexpr std::string_view kOverridesBase = "/Library/Displays/Contents/Resources/Overrides";

// Native width first, then every 16 pixels narrower down to `minScale` of it, each with the
// native aspect; sizes below 800 x 600 are left out. A native size of 0 or less has none.
std::vector<LogicalSize> smoothScaledLogicalSizes(int nativeWidth, int nativeHeight,
                                                  double minScale);
ScaledModeEntry encodeScaledMode(std::int64_t backingWidth, std::int64_t backingHeight);
// One entry per size, at twice the size.
std::vector<ScaledModeEntry> generateSmoothScaledModes(int nativeWidth, int nativeHeight,
                                                       double minScale);

std::string overrideFolderPath(std::uint32_t vendor);
std::string overrideFilePath(std::uint32_t vendor, std::uint32_t product);

// Whether an override file's text holds exactly these entries, in any order or repetition. A
// text that is no property list, has no dictionary at its root, or lacks the list is no match.
bool overrideHoldsEntries(std::string_view fileText, const std::vector<ScaledModeEntry>& entries);

namespace HiDPIOverrideCommand {

inline constexpr std::size_t kMaxEntries = 4096;
inline constexpr std::size_t kMaxFileBytes = 98'304;
inline constexpr const char* kInvalidModes = "Invalid HiDPI scale resolutions";

// The property list the override file holds.
std::string propertyList(const std::vector<ScaledModeEntry>& entries);

// The shell script that installs the override file, or the error's description: 1 to 4096
// entries of 8 bytes each, in a file of at most 98,304 bytes.
tl::expected<std::string, std::string> install(std::uint32_t vendor, std::uint32_t product,
                                               const std::vector<ScaledModeEntry>& entries);

}  // namespace HiDPIOverrideCommand

}  // namespace lumaren
