// The menu-bar icon as the icon set draws it, at 1x and 2x, and the tray's icon with the
// keep-awake dot composed in.
#include <gtest/gtest.h>

#include "GoldenImage.hpp"
#include "MenuBarIcon.hpp"
#include "MenuBarSymbols.hpp"
#include "StatusItemController.hpp"
#include "StatusItemTray.hpp"

using namespace lumaren;

namespace {

// One bitmap of an image as an image of its own, the template's alpha in black.
QImage bitmap(const platform::StatusItemImage& image, std::size_t index) {
    auto single = image;
    single.representations = {image.representations.at(index)};
    return statusItemQImage(single, Qt::black);
}

}  // namespace

TEST(StatusItemIcon, TheItemsIconAt1xAnd2x) {
    const auto image = MenuBarIcon::symbol(menuBarSymbols(), "sparkles.tv", "Lumaren");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->points, (platform::Size{16, 16}));
    EXPECT_TRUE(image->isTemplate);
    EXPECT_TRUE(lumaren::testing::GoldenImage::matches(bitmap(*image, 0), "status-icon-1x"));
    EXPECT_TRUE(lumaren::testing::GoldenImage::matches(bitmap(*image, 1), "status-icon-2x"));
    EXPECT_FALSE(MenuBarIcon::symbol(menuBarSymbols(), "no.such.symbol", "x"));
}

TEST(StatusItemIcon, TheTrayIconCarriesTheBadge) {
    const auto image = MenuBarIcon::symbol(menuBarSymbols(), "sparkles.tv", "Lumaren");
    ASSERT_TRUE(image);
    const platform::Size button{28, 24};
    platform::StatusItemDecoration badge;
    badge.name = StatusItemController::kBadgeName;
    badge.frame = StatusItemController::badgeFrame(button, image->points);
    badge.rgba = StatusItemController::kBadgeColour;
    badge.cornerRadius = 3;
    // The pill is the menu bar's light: it stays out of the tray's icon.
    platform::StatusItemDecoration pill = badge;
    pill.name = "lumaren.statusItemHighlight";
    pill.frame = {{0, 0}, {28, 24}};
    pill.compositingFilter = "plusL";
    const auto icon = StatusItemTray::compose(*image, {badge, pill}, button, Qt::black);
    // 16 points of icon and the dot 1 point beyond its lower right corner, at 2x.
    EXPECT_EQ(icon.size(), QSize(34, 34));
    EXPECT_TRUE(lumaren::testing::GoldenImage::matches(icon, "status-icon-badge"));
    badge.alpha = 0;
    EXPECT_EQ(StatusItemTray::compose(*image, {badge}, button, Qt::black).size(), QSize(32, 32));
}
