/*
 * Watches mouse-downs across the session and answers where the latest press was. Starting creates
 * a listening tap on the main loop; its callback passes each event to note(), which keeps just the
 * last press with its time. pressPoint() uses that record while it is fresh and otherwise asks for
 * the mouse's location.
 */
#include "LumarenApp/shell/PressTap.hpp"

namespace lumaren {

void PressTap::start() {
    if (tap_) return;
    auto created = input_.createTap(platform::TapLocation::session, platform::TapPlacement::head,
                                    platform::TapMode::listenOnly,
                                    platform::eventMaskBit(platform::kEventLeftMouseDown) |
                                        platform::eventMaskBit(platform::kEventRightMouseDown),
                                    [this](std::uint32_t type, const platform::InputEvent& event) {
                                        note(type, event);
                                        // The event goes back unchanged, as the tap only listens.
                                        return std::optional<platform::InputEvent>(event);
                                    });
    if (!created) return;
    tap_ = std::move(*created);
    tap_->attach(loop_);
    tap_->enable(true);
}

void PressTap::stop() {
    // Presses after this are not seen: the last one seen must not stand in for them.
    last_.reset();
    if (!tap_) return;
    tap_->enable(false);
    tap_->remove();
    tap_.reset();
}

void PressTap::note(std::uint32_t type, const platform::InputEvent& event) {
    // These notices come through the same callback as the presses, so they are handled before the
    // filter on mouse-downs would drop them.
    if (type == platform::kEventTapDisabledByTimeout ||
        type == platform::kEventTapDisabledByUserInput) {
        if (tap_) tap_->enable(true);
        return;
    }
    if (type != platform::kEventLeftMouseDown && type != platform::kEventRightMouseDown) return;
    // Flips the event's top-down y against the first screen's height: 100 on a screen 900 high
    // becomes 800. The screens are read at each press, so a new arrangement counts at once.
    const auto screens = screens_.screens();
    const double firstHeight = screens.empty() ? 0 : screens.front().frame.size.height;
    last_ = Press{{event.location.x, firstHeight - event.location.y}, loop_.clock().uptime()};
}

platform::Point PressTap::pressPoint() {
    // The limit is exclusive: a press exactly kFresh old no longer counts.
    if (last_ && loop_.clock().uptime() - last_->at < kFresh) return last_->location;
    return input_.location().screen;
}

}  // namespace lumaren
