#pragma once

#include <optional>

#include "KeyNeighbours.hpp"

namespace lumaren {

// The banner's two shapes, chosen by the system's generation: the capsule of 27 and later, and
// the segmented capsule of 27.2 and later. Passed in, so one process can draw every look.
struct BannerLook {
    bool macOS27Capsule = false;
    bool segmentedCapsule = false;
    bool operator==(const BannerLook&) const = default;
};

// What kind of level a banner shows; images 1 and 6 are both brightness.
enum class OSDBannerKind { brightness, volume, mute };

inline OSDBannerKind bannerKind(OSDImage image) {
    switch (image) {
    case OSDImage::volume: return OSDBannerKind::volume;
    case OSDImage::muted: return OSDBannerKind::mute;
    default: return OSDBannerKind::brightness;
    }
}

// The image of a raw value: only 1, 3, 4 and 6 make one.
inline std::optional<OSDImage> osdImage(long long raw) {
    switch (raw) {
    case 1: return OSDImage::brightness;
    case 3: return OSDImage::volume;
    case 4: return OSDImage::muted;
    case 6: return OSDImage::brightnessAlt;
    default: return std::nullopt;
    }
}

}  // namespace lumaren
