#pragma once

#include <optional>

#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "Platform/Screens.hpp"
#include "Platform/StatusItems.hpp"

namespace lumaren {

// The pill-shaped light drawn behind the status item on system generation 27 and later, and the
// room the item's window makes for it. Main loop.
class StatusItemHighlight {
public:
    static constexpr const char* kPillName = "lumaren.statusItemHighlight";
    // White at 11/255, added to what lies below.
    static constexpr std::uint32_t kPillColour = 0xFFFFFF0B;
    static constexpr const char* kPillFilter = "plusL";

    // Only on 27 and later and for an item with a window: unless the window is already no
    // wider than the button and as wide as the last widening, it grows by 2 points on each side
    // and the button fills it. `buttonWidth` is the button's bounds width, updated here.
    void makeRoom(platform::StatusItems& items, platform::StatusItemID item, const SystemLook& look,
                  double& buttonWidth);
    double widened() const { return widened_; }

    // The pill's frame in the button (y down): across the whole button, from 3 points below the
    // top of the screen to 3 points above the menu bar's lower edge. None with a menu bar of
    // 6 points or less (a hidden one).
    static std::optional<platform::Rect> frame(const platform::StatusItemWindow& window,
                                               const platform::ScreenDescription& screen,
                                               double buttonWidth);
    // The pill for a lit item with a frame; none otherwise (the pill goes).
    static std::optional<platform::StatusItemDecoration> pill(
        bool lit, const std::optional<platform::Rect>& frame);

private:
    double widened_ = 0;
};

}  // namespace lumaren
