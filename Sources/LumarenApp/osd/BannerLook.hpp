#pragma once

#include <optional>

#include "LumarenApp/brightness/KeyNeighbours.hpp"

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
        case OSDImage::volume:
            return OSDBannerKind::volume;
        case OSDImage::muted:
            return OSDBannerKind::mute;
        default:
            return OSDBannerKind::brightness;
    }
}

}  // namespace lumaren
