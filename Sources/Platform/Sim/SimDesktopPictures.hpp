#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DesktopPictures.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/SystemFolders.hpp"

namespace lumaren::sim {

// Where the desktop pictures live: "/Library/Desktop Pictures".
inline constexpr const char* kDesktopPicturesFolder = "/Library/Desktop Pictures";
inline constexpr int kSeededPictureWidth = 2560;
inline constexpr int kSeededPictureHeight = 1600;

// A PNG (8-bit RGB, no interlace) of `width` × `height` pixels from `rgb` (3 bytes a pixel,
// rows top to bottom).
std::string encodePng(int width, int height, const std::vector<std::uint8_t>& rgb);
// A display's seeded picture: a diagonal gradient between two colours of its own, from the
// world's seed and the display's number.
std::string seededPicturePng(std::uint64_t seed, std::uint32_t displayNumber,
                             int width = kSeededPictureWidth, int height = kSeededPictureHeight);

// Desktop pictures: each display's file under the system folders' "Library/Desktop Pictures",
// the one the world names for it or "<key>.png", seeded on first use. None for a display
// without a screen, in a machine without system folders, or under "wallpaper@<d>=absent".
class SimDesktopPictures final : public platform::DesktopPictures {
public:
    SimDesktopPictures(const std::shared_ptr<Core>& core, std::optional<SystemFolders> folders)
        : core_(core), folders_(std::move(folders)) {}

    std::optional<std::filesystem::path> desktopPicture(platform::DisplayID screen) override;
    void useFolders(SystemFolders folders);
    std::optional<std::filesystem::path> folder() const;

private:
    CoreRef core_;
    mutable std::mutex mutex_;  // the folders, and one seeding at a time
    std::optional<SystemFolders> folders_;
};

}  // namespace lumaren::sim
