// The preset arrangement thumbnail: its layout and badge texts as tables over scripted look-ups,
// then the widget over the composition root on the simulated machine: live tiles and
// placeholders, the badge on hover, and its golden.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QVBoxLayout>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/modes/DisplayThumbnailView.hpp"
#include "LumarenApp/views/presets/PresetArrangementThumbnail.hpp"
#include "LumarenApp/views/presets/PresetThumbnailModel.hpp"
#include "LumarenApp/views/presets/PresetViews.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;
using platform::DisplayID;
using platform::Rect;

DisplayPresetEntry at(std::string uuid, std::optional<double> x, std::optional<double> y,
                      std::optional<std::int64_t> w = {}, std::optional<std::int64_t> h = {}) {
    DisplayPresetEntry e{.id = "E", .displayUUID = std::move(uuid)};
    e.arrangementX = x;
    e.arrangementY = y;
    e.width = w;
    e.height = h;
    return e;
}

struct PresetThumbnail : roottest::RootFixture {
    void SetUp() override {
        root = roottest::openRoot(loop, sim::defaultWorld(), "preset-thumbnail.json");
        ASSERT_TRUE(root);
        root->displayManager();
        loop.advance(3);
    }
    void TearDown() override {
        loop.advance(1);
        RootFixture::TearDown();
    }
    std::string uuid(DisplayID id) { return display(id)->displayUUID(); }

    // Scripted look-ups: live sizes and stored identities by display number.
    std::map<DisplayID, Rect> bounds;
    std::map<DisplayID, std::string> identities;
    PresetThumbnailModel::Lookups scripted() {
        return {.presetUUID =
                    [this](const DisplayInfo& d) {
                        auto it = identities.find(d.displayID);
                        return it == identities.end() ? d.displayUUID() : it->second;
                    },
                .bounds = [this](DisplayID d) { return bounds[d]; }};
    }
    PresetThumbnailModel model(std::vector<DisplayPresetEntry> entries, bool res = true,
                               bool bright = true) {
        return PresetThumbnailModel(
            DisplayPreset{
                .id = "P", .name = "N", .icon = "display", .displays = std::move(entries)},
            res, bright, scripted());
    }
    const DisplayList& live() { return root->displayManager().displays.get(); }

    PresetArrangementThumbnail::Services services() {
        return {.loop = loop,
                .displays = root->displayManager().displays,
                .lookups = {
                    .presetUUID =
                        [this](const DisplayInfo& d) {
                            return root->virtualDisplayService().presetUUID(d);
                        },
                    .bounds =
                        [this](DisplayID d) { return root->machine()->windowServer().bounds(d); }},
                .wallpaper = &root->desktopWallpaper(),
                .theme = [] { return Theme{}; }};
    }
    void settleDecoding() {
        for (int i = 0; i < 20; ++i) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
    }
};

void expectRect(const Rect& r, double x, double y, double w, double h, const char* what) {
    EXPECT_NEAR(r.origin.x, x, 1e-6) << what;
    EXPECT_NEAR(r.origin.y, y, 1e-6) << what;
    EXPECT_NEAR(r.size.width, w, 1e-6) << what;
    EXPECT_NEAR(r.size.height, h, 1e-6) << what;
}

TEST_F(PresetThumbnail, LayoutTable) {
    bounds[kExt1080] = {{-1920, 0}, {1920, 1080}};
    bounds[kExt4k] = {{1512, 0}, {2560, 1440}};
    identities[kExt4k] = "0000EEEE-1234-5678-9ABC-DEF012345678";

    // One display fills the view less 8 points along its limiting axis, centred on the other.
    {
        auto m = model({at(uuid(kExt1080), 0, 0, 1920, 1080)});
        auto tall = m.layout({300, 72}, live());
        ASSERT_EQ(tall.size(), 1u);
        const double w = 1920 * 56.0 / 1080;
        expectRect(tall[0].rect, (284 - w) / 2 + 8, 8, w, 56, "height limits");
        EXPECT_EQ(tall[0].display, display(kExt1080));
        auto wide = m.layout({100, 300}, live());
        const double h = 1080 * 84.0 / 1920;
        expectRect(wide[0].rect, 8, (284 - h) / 2 + 8, 84, h, "width limits");
    }
    // Two side-by-side 1920 × 1080 displays: equal tiles touching, the pair centred.
    {
        auto m = model({at("LEFT", 0, 0, 1920, 1080), at("RIGHT", 1920, 0, 1920, 1080)});
        auto tiles = m.layout({300, 72}, live());
        ASSERT_EQ(tiles.size(), 2u);
        const double s = 56.0 / 1080, w = 1920 * s;
        expectRect(tiles[0].rect, (284 - 2 * w) / 2 + 8, 8, w, 56, "left");
        expectRect(tiles[1].rect, (284 - 2 * w) / 2 + 8 + w, 8, w, 56, "right");
        EXPECT_EQ(tiles[0].rect.maxX(), tiles[1].rect.minX());
        EXPECT_FALSE(tiles[0].display);
        EXPECT_EQ(tiles[1].id, 1);
    }
    // Placeholders: 2560 × 1440 stored, and one without a size drawn as 1440 × 900.
    {
        auto m = model({at("GONE", 0, 0, 2560, 1440), at("NOSIZE", 2560, 0, 1440, {})});
        auto tiles = m.layout({400, 400}, live());
        ASSERT_EQ(tiles.size(), 2u);
        EXPECT_NEAR(tiles[1].rect.size.width / tiles[0].rect.size.width, 1440.0 / 2560, 1e-9);
        EXPECT_NEAR(tiles[1].rect.size.height / tiles[0].rect.size.height, 900.0 / 1440, 1e-9);
        EXPECT_NEAR(tiles[1].rect.minX(), tiles[0].rect.maxX(), 1e-9);
        EXPECT_FALSE(tiles[0].display || tiles[1].display);
    }
    // A connected display at its live size (2560 wide now, 1280 stored) at the stored place:
    // the placeholder stored 2560 further right touches it.
    {
        auto m = model({at("0000eeee-1234-5678-9abc-def0ffffffff", 100, 50, 1280, 720),
                        at("NEXT", 2660, 50, 2560, 1440)});
        auto tiles = m.layout({300, 100}, live());
        ASSERT_EQ(tiles.size(), 2u);
        EXPECT_EQ(tiles[0].display, display(kExt4k))
            << "a virtual display matches through the canonical form of its identity";
        EXPECT_NEAR(tiles[0].rect.size.width, tiles[1].rect.size.width, 1e-9);
        EXPECT_NEAR(tiles[0].rect.size.height, tiles[1].rect.size.height, 1e-9);
        EXPECT_NEAR(tiles[0].rect.maxX(), tiles[1].rect.minX(), 1e-9);
    }
    // Identities that are not the app's virtual displays compare as plain text.
    {
        auto m = model({at(uuid(kExt1080) + " ", 0, 0)});
        EXPECT_FALSE(m.layout({300, 72}, live())[0].display);
        std::string lower = uuid(kExt1080);
        for (auto& c : lower) c = char(std::tolower(c));
        EXPECT_FALSE(model({at(lower, 0, 0)}).layout({300, 72}, live())[0].display);
    }
    // An entry without both coordinates is not drawn; none at all leaves the ground alone.
    EXPECT_TRUE(
        model({at(uuid(kExt1080), 0, {}), at("X", {}, 5)}).layout({300, 72}, live()).empty());
    // A view smaller than its margins still gives finite tiles.
    auto tiny = model({at("A", 0, 0, 10, 10)}).layout({4, 4}, live());
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_TRUE(std::isfinite(tiny[0].rect.size.width));
}

TEST_F(PresetThumbnail, DetailTable) {
    auto entry = at(uuid(kExt1080), 0, 0, 2560, 1440);
    entry.isHiDPI = true;
    entry.brightness = 0.75;
    auto heightless = at(uuid(kExt4k), {}, {}, 1920, {});
    heightless.brightness = 0.125;
    const struct {
        bool res, bright;
        DisplayID display;
        std::optional<std::string> detail;
    } cases[] = {
        {true, true, kExt1080, "2560×1440 HiDPI · 75%"},
        {true, false, kExt1080, "2560×1440 HiDPI"},
        {false, true, kExt1080, "75%"},
        {false, false, kExt1080, std::nullopt},
        // An entry without coordinates still names its display's detail.
        {true, true, kExt4k, "— · 13%"},
        {true, true, kBuiltin, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = model({entry, heightless}, c.res, c.bright);
        EXPECT_EQ(m.detail(*display(c.display)), c.detail)
            << c.res << c.bright << " display " << c.display;
    }
    auto half = at(uuid(kExt1080), 0, 0);
    half.brightness = 0.345;
    EXPECT_EQ(model({half}).detail(*display(kExt1080)), "35%");
}

TEST(PresetThumbnailHover, AnotherTileEnteredMeanwhileKeepsItsMark) {
    PresetThumbnailModel m(DisplayPreset{}, true, true, {});
    m.enter(0);
    m.enter(1);
    m.leave(0);
    EXPECT_EQ(m.hoveredID(), 1);
    m.leave(1);
    EXPECT_FALSE(m.hoveredID());
}

TEST_F(PresetThumbnail, LiveTilesPlaceholdersAndTheBadge) {
    auto& presets = root->presetService();
    auto entries = presets.captureEntries(
        {PresetCapture::resolution, PresetCapture::brightness, PresetCapture::arrangement});
    ASSERT_EQ(entries.size(), 3u);
    // A display that is not here now, stored right of the 4K.
    entries.push_back(at("7A2B0000-0000-4000-8000-00000000FFFF", 3432, 0, 2560, 1440));
    const DisplayPreset preset{.id = "P", .name = "Desk", .icon = "display", .displays = entries};

    QWidget host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&host);
    // Room above the thumbnail for the badge, which stands above the tile's top edge.
    column->setContentsMargins(34, 40, 4, 4);
    auto* thumb = presetThumbnailFactory(services())(preset, true, true);
    thumb->setFixedHeight(72);
    column->addWidget(thumb);
    host.resize(308, 116);
    host.show();
    QCoreApplication::sendPostedEvents();
    settleDecoding();

    ASSERT_EQ(thumb->tiles().size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(dynamic_cast<DisplayThumbnailView*>(thumb->tiles()[i]), nullptr) << i;
    EXPECT_EQ(dynamic_cast<DisplayThumbnailView*>(thumb->tiles()[3]), nullptr);
    // The built-in at 0, the 1080p left of it: the tiles keep the stored order and places.
    EXPECT_LT(thumb->tiles()[2]->x(), thumb->tiles()[0]->x());
    EXPECT_LT(thumb->tiles()[1]->x(), thumb->tiles()[3]->x());

    // Pointing at a placeholder raises it but shows no badge.
    thumb->hoverTile(3, true);
    loop.advance(1);
    EXPECT_EQ(thumb->badge(), nullptr);
    EXPECT_EQ(thumb->model().hoveredID(), 3);
    thumb->hoverTile(3, false);

    // Pointing at the 4K: its name and the stored detail, above its tile.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(thumb->tiles()[1], &enter);
    loop.advance(1);
    auto* badge = thumb->badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->options().name, display(kExt4k)->name.get());
    EXPECT_EQ(badge->options().detail, "1920×1080 HiDPI · 70%");
    EXPECT_TRUE(badge->options().lift);
    EXPECT_NEAR(thumb->badgePresence(), 1, 1e-9);
    EXPECT_LE(badge->geometry().bottom(), thumb->geometry().top() + thumb->tiles()[1]->y() +
                                              DisplayNameBadge::kShadowMargin + 1);
    // Both switches off: the name alone.
    thumb->setIncludes(false, false);
    ASSERT_NE(thumb->badge(), nullptr);
    EXPECT_FALSE(thumb->badge()->options().detail);
    thumb->setIncludes(true, true);
    EXPECT_TRUE(GoldenImage::matches(host, "preset-thumbnail-badge"));

    // Leaving fades the badge out and it goes.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(thumb->tiles()[1], &leave);
    loop.advance(1);
    EXPECT_EQ(thumb->badge(), nullptr);
    EXPECT_FALSE(thumb->model().hoveredID());
}

TEST_F(PresetThumbnail, NoStoredArrangementDrawsTheGroundAlone) {
    auto* thumb = new PresetArrangementThumbnail(
        services(),
        DisplayPreset{
            .id = "P", .name = "N", .icon = "display", .displays = {at(uuid(kExt1080), {}, {})}},
        true, true);
    std::unique_ptr<QWidget> owned(thumb);
    thumb->resize(240, 72);
    EXPECT_TRUE(thumb->tiles().empty());
}

}  // namespace
}  // namespace lumaren
