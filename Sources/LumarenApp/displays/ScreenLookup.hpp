#pragma once

#include <optional>

#include "Platform/Screens.hpp"

namespace lumaren {

// The first screen, in the system's screen order, that belongs to the display number.
inline std::optional<platform::ScreenDescription> screenFor(platform::Screens& screens,
                                                            platform::DisplayID display) {
    for (auto& screen : screens.screens())
        if (screen.displayNumber == display) return screen;
    return std::nullopt;
}

}  // namespace lumaren
