#pragma once

#include <optional>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// Where the app's status item sits, for centring banners under it. Screen space, y up.
struct StatusItemPlacement {
    platform::Rect window;       // the item's window
    platform::Rect screenFrame;  // the frame of the screen that shows it
};

// The app shell's status item, as the banner sees it. Main loop.
class StatusItemAnchor {
public:
    virtual ~StatusItemAnchor() = default;
    // None while the item, its window or its screen is missing.
    virtual std::optional<StatusItemPlacement> placement() = 0;
};

}  // namespace lumaren
