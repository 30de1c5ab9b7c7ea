#pragma once

#include <filesystem>
#include <optional>

#include "Platform/DisplayTypes.hpp"

namespace lumaren::platform {

// The picture the desktop shows on a screen. Callable from any thread.
class DesktopPictures {
public:
    virtual ~DesktopPictures() = default;

    // The picture file of the screen of `screen` (its "NSScreenNumber"); none when the display
    // has no screen or the screen no picture.
    virtual std::optional<std::filesystem::path> desktopPicture(DisplayID screen) = 0;
};

}  // namespace lumaren::platform
