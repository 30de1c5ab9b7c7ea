/*
 * Turns a level change into at most one on-screen display. show() first rules out the cases that
 * display nothing, then hands the level to the banner or sends it to the bezel as a count of
 * filled chiclets. A bezel connection stays in connections_ after its message until a main loop
 * timer ends it, and the destructor ends those still open.
 */
#include "LumarenApp/osd/BrightnessHUDService.hpp"

#include <algorithm>
#include <cmath>

#include "LumarenApp/osd/OSDBannerService.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& brightnessHUDServiceLog() {
    static const platform::Log l("osd");
    return l;
}

}  // namespace

BrightnessHUDService::BrightnessHUDService(Dependencies deps)
    : loop_(deps.loop),
      defaults_(deps.defaults),
      screens_(deps.screens),
      osd_(deps.osd),
      banner_(deps.banner),
      bannerAvailable_(deps.bannerAvailable) {}

// The pending timers capture this, so each is cancelled before the service goes.
BrightnessHUDService::~BrightnessHUDService() {
    for (auto& [_, open] : connections_) {
        loop_.cancel(open.timer);
        open.connection->invalidate();
    }
}

std::optional<std::uint32_t> BrightnessHUDService::filledChiclets(double level) {
    // Clamping would let NaN through, and converting NaN to an integer is undefined. A finite 30
    // gives 19.2, so 19.
    if (!std::isfinite(level)) return std::nullopt;
    // Halves away from zero, as std::round does; a level past 100 (Extra Brightness) still
    // fills 64 of 64.
    return static_cast<std::uint32_t>(std::round(std::clamp(level, 0.0, 100.0) / 100 * 64));
}

void BrightnessHUDService::show(double level, OSDImage image, platform::DisplayID display) {
    if (suppressed) return;
    const auto style = defaults_.integerForKey(kStyleKey);
    if (style == 2) return;
    if (!std::isfinite(level)) {
        brightnessHUDServiceLog().error(
            "On-screen display level is not a number; nothing shown on display ", display);
        return;
    }
    level = std::clamp(level, 0.0, 100.0);
    // With style 0 and the banner available, the call ends here even when banner_ is null; it
    // doesn't fall back to the bezel.
    if (bannerAvailable_ && style == 0) {
        if (banner_) banner_->show(level, image, display);
        return;
    }
    const auto screens = screens_.screens();
    if (std::none_of(screens.begin(), screens.end(),
                     [&](const auto& s) { return s.displayNumber == display; }))
        return;
    if (!osd_) return;
    // The dereference relies on the finite check above.
    const auto filled = *filledChiclets(level);
    auto connection = osd_->connect();
    if (!connection) return;
    brightnessHUDServiceLog().debug("bezel connection opened for display ", display);
    if (!connection->answersProtocol()) {
        connection->invalidate();
        brightnessHUDServiceLog().debug(
            "bezel connection closed: the service does not speak the protocol");
        return;
    }
    connection->showImage(static_cast<std::int64_t>(image), display, 500, 1500, filled, 64, false);
    const auto id = nextConnection_++;
    // The callback captures the id, not the connection, which moves into the map only afterwards.
    // Ids count up, so a timer finds just its own entry.
    const auto timer = loop_.postAfter(kConnectionLife, [this, id] {
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        it->second.connection->invalidate();
        connections_.erase(it);
        brightnessHUDServiceLog().debug("bezel connection closed");
    });
    connections_.emplace(id, Open{std::move(connection), timer});
}

}  // namespace lumaren
