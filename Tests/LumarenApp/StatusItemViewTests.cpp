// The menu-bar icon as the icon set draws it, at 1x and 2x, and the tray's icon with the
// keep-awake dot composed in.
#include <gtest/gtest.h>

#include "LumarenApp/shell/MenuBarIcon.hpp"
#include "LumarenApp/shell/MenuBarSymbols.hpp"
#include "LumarenApp/shell/StatusItemController.hpp"
#include "LumarenApp/shell/StatusItemTray.hpp"
#include "Support/GoldenImage.hpp"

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

// A tray is not the menu bar: its colour need not follow the app's look. Where the tray says
// which colour its icons take, the glyph takes it, alone; elsewhere the glyph keeps the look's
// ink and gets an edge of the other, a device pixel out, so that it reads on a light tray and a
// dark one alike.
TEST(StatusItemIcon, TheTrayIconReadsOnAnyTray) {
    const auto image = MenuBarIcon::symbol(menuBarSymbols(), "sparkles.tv", "Lumaren");
    ASSERT_TRUE(image);
    const platform::Size button{28, 24};
    const QColor black(Qt::black), white(Qt::white), grey(128, 128, 128);
    const struct {
        const char* what;
        bool dark;
        std::optional<QColor> tray;
        QColor glyph;
        std::optional<QColor> edge;
    } cases[] = {
        {"light look, a tray that says nothing", false, std::nullopt, black, white},
        {"dark look, a tray that says nothing", true, std::nullopt, white, black},
        {"light look, a dark tray asking for white", false, white, white, std::nullopt},
        {"dark look, a light tray asking for black", true, black, black, std::nullopt},
        {"a tray asking for grey", false, grey, grey, std::nullopt},
    };
    const auto opaque = [](const QImage& image, int x, int y) {
        return image.valid(x, y) && qAlpha(image.pixel(x, y)) > 200;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto ink = StatusItemTray::ink(c.dark, c.tray);
        EXPECT_EQ(ink.glyph, c.glyph);
        EXPECT_EQ(ink.edge, c.edge);
        const QImage icon =
            StatusItemTray::compose(*image, {}, button, ink).convertToFormat(QImage::Format_ARGB32);
        const QImage plain = StatusItemTray::compose(*image, {}, button, c.glyph)
                                 .convertToFormat(QImage::Format_ARGB32);
        // The edge reaches a device pixel past the glyph on every side.
        const int pad = c.edge ? 1 : 0;
        ASSERT_EQ(icon.size(), plain.size() + QSize(2 * pad, 2 * pad));
        int glyph = 0, edge = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                if (!opaque(icon, x, y)) continue;
                const QRgb seen = icon.pixel(x, y) | 0xFF000000u;
                if (plain.valid(x - pad, y - pad) && qAlpha(plain.pixel(x - pad, y - pad)) == 255) {
                    // Where the glyph is solid, the glyph's ink.
                    EXPECT_EQ(QColor(seen), c.glyph) << x << "," << y;
                    ++glyph;
                } else if (opaque(plain, x - pad, y - pad)) {
                    // Its soft rim blends into what lies under it.
                } else if (c.edge && QColor(seen) == *c.edge) {
                    ++edge;
                } else if (!c.edge) {
                    ADD_FAILURE() << "ink outside the glyph at " << x << "," << y;
                }
            }
        EXPECT_GT(glyph, 20);
        EXPECT_EQ(edge > 20, c.edge.has_value());
    }
}
