/*
 * Builds the banner service and, on top of it, the route that picks between the banner and the
 * system's bezel, both on a machine that records what reaches it. A test calls makeBanner for the
 * banner alone, or makeRoute, which makes the banner first and gives the route a plain pointer to
 * it. Once a route exists, the banner reads the route's suppressed flag in place of the fixture's.
 * The loop and the machine are declared first, so they outlive both services.
 */
#pragma once

// The on-screen display on a simulated machine: the route, the banner service and its panels,
// on the manual loop's virtual time.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LumarenApp/osd/BrightnessHUDService.hpp"
#include "LumarenApp/osd/OSDBannerService.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::osdtest {

// The default world's displays.
inline constexpr platform::DisplayID k4K = 2;
inline constexpr platform::DisplayID k1080 = 3;

inline constexpr BannerLook kLook26{false, false};
inline constexpr BannerLook kLook27{true, false};
inline constexpr BannerLook kLookSegmented{true, true};

// The status item as the default world shows it: 300 pt from the right of the main screen,
// in its menu bar.
class FixedStatusItem final : public StatusItemAnchor {
public:
    explicit FixedStatusItem(platform::Rect screen, double fromRight = 300)
        : screen_(screen), fromRight_(fromRight) {}
    // On a 1920 by 1080 screen at the origin the middle is at 1920 - 300 = 1620, so the item
    // starts at x 1606, y 1056 and is 28 by 24. y grows upwards: maxY is the top edge.
    std::optional<StatusItemPlacement> placement() override {
        const double midX = screen_.maxX() - fromRight_;
        return StatusItemPlacement{{{midX - 14, screen_.maxY() - 24}, {28, 24}}, screen_};
    }

private:
    platform::Rect screen_;
    double fromRight_;
};

struct OsdFixture : ::testing::Test {
    platform::ManualMainLoop loop;
    // Held by pointer so that a test can swap in a new machine, which it must do before it makes
    // the services.
    std::unique_ptr<sim::Machine> machine = std::make_unique<sim::Machine>(loop.clock());
    platform::UserDefaults defaults{
        lumaren::testing::sandbox() / "config" / "lumaren" /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json")};
    // Counts only while there is no route; after makeRoute, set the route's own flag.
    bool suppressed = false;
    std::vector<bool> highlights;
    std::unique_ptr<OSDBannerService> banner;
    std::unique_ptr<BrightnessHUDService> hud;

    // Replaces the banner an earlier route still points to, so drop that route first, as the route
    // table test does between its cases.
    OSDBannerService& makeBanner(BannerLook look, BannerWindowFactory factory = {}) {
        banner = std::make_unique<OSDBannerService>(OSDBannerService::Dependencies{
            .loop = loop,
            .screens = machine->screens(),
            .look = look,
            .windows = &machine->windowList(),
            .suppressed = [this] { return hud ? hud->suppressed : suppressed; },
            .dark = [this] { return machine->screenEffects().dark(); },
            .makeWindow = std::move(factory),
            .effects = &machine->backdropEffects(),
        });
        banner->setHighlight = [this](bool on) { highlights.push_back(on); };
        return *banner;
    }

    // The banner is handed over even when bannerAvailable is false, so a test can check that it
    // stays without panels.
    BrightnessHUDService& makeRoute(bool bannerAvailable, BannerLook look = kLook26) {
        makeBanner(look);
        hud = std::make_unique<BrightnessHUDService>(BrightnessHUDService::Dependencies{
            .loop = loop,
            .defaults = defaults,
            .screens = machine->screens(),
            .osd = &machine->osd(),
            .banner = banner.get(),
            .bannerAvailable = bannerAvailable,
        });
        return *hud;
    }

    std::vector<nlohmann::json> events(const std::string& kind) {
        return machine->events().ofKind(kind);
    }

    // A missing screen is recorded as a failure, but the test goes on with an empty description.
    platform::ScreenDescription screenOf(platform::DisplayID d) {
        for (auto& s : machine->screens().screens())
            if (s.displayNumber == d) return s;
        ADD_FAILURE() << "no screen for display " << d;
        return {};
    }
};

}  // namespace lumaren::osdtest
