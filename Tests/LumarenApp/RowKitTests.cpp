// The panel's row kit and block host: what each piece shows and tells accessibility, how clicks
// pass the panel's tap guard, the curtain and the host's height reports, and goldens of the
// pieces in both looks.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <filesystem>
#include <map>

#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/BlockHost.hpp"
#include "LumarenApp/views/panel/CurtainReveal.hpp"
#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/ExpandableRowStateful.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"
#include "LumarenApp/views/panel/SectionHeader.hpp"
#include "LumarenApp/views/panel/SettingSwitchRow.hpp"
#include "LumarenApp/views/panel/UpdateRow.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::accessible;
using lumaren::testing::GoldenImage;
using lumaren::testing::hover;
using lumaren::testing::sendClickAt;

// Drives the panel's row pieces on a loop whose time moves just when a test calls advance, so
// springs and the tap guard's delay can be stopped at chosen moments. The rows reach that loop and
// the guard through the pointers in `context`, which is why both are declared before it. Clicks go
// through bindings onto plain bools or section flags, and tests read back the value, the widget
// and its accessible text. gtest builds a new fixture for each test, so a `localize` set in one
// does not reach the next. The closing tests cover measured heights, which need posted layout
// events delivered first, and the golden pictures.
struct RowKitTest : ::testing::Test {
    platform::ManualMainLoop loop;
    PanelOpenGuard guard;
    RowContext context{&loop, &guard, {}};
};

TEST(MenuItemIconTest, InactiveBadgesShowTheOutlineWhereOneExists) {
    // An active badge keeps its name. An inactive one loses ".fill" where an outline symbol
    // exists, so "sun.min.fill" becomes "sun.min", while "no.such.fill" stays whole because
    // cutting the suffix blindly would name a symbol that is not there.
    const struct {
        const char* name;
        bool active;
        const char* shown;
    } cases[] = {
        {"sun.min.fill", false, "sun.min"},
        {"sun.min.fill", true, "sun.min.fill"},
        {"wrench.and.screwdriver.fill", false, "wrench.and.screwdriver"},
        {"cup.and.saucer.fill", false, "cup.and.saucer"},
        {"gearshape", false, "gearshape"},
        {"no.such.fill", false, "no.such.fill"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuItemIcon::symbolName(c.name, c.active), c.shown) << c.name;
}

TEST_F(RowKitTest, MenuItemIconCrossFadesOnTheSpring) {
    MenuItemIcon icon(loop, {"sun.min.fill", Theme::Tint::orange, false, 13});
    EXPECT_EQ(icon.size(), QSize(26, 26));
    EXPECT_EQ(icon.activeness(), 0);
    icon.setActive(true);
    // 0.03 s is short enough to catch the spring between its ends; the full second further down
    // lets it come to rest on exactly 1.
    loop.advance(0.03);
    EXPECT_GT(icon.activeness(), 0);
    EXPECT_LT(icon.activeness(), 1);
    loop.advance(1);
    EXPECT_EQ(icon.activeness(), 1);
}

// Clicks within 0.25 s of the panel opening are dropped, whichever guarded row takes them.
TEST_F(RowKitTest, TapGuard) {
    // The limit itself still counts as too early: a click at 0.25 s is dropped and one at 0.26 s
    // acts.
    const struct {
        double after;
        bool acts;
    } cases[] = {{0.1, false}, {0.25, false}, {0.26, true}};
    // Each case builds its own rows and counters, so a click that acted in one case cannot hide a
    // dropped one in the next.
    for (const auto& c : cases) {
        bool open = false;
        int updates = 0;
        ExpandableRow row(context, {"display", Theme::Tint::blue, true, "Displays", {}},
                          Binding<bool>::of(open));
        UpdateRow update(context, "2.1.0", [&] { ++updates; });
        // Set after the rows are built, which works because their context points at this same
        // guard. Taking the loop's uptime makes `after` count from here, however far earlier cases
        // have moved the clock.
        guard.openedAt = loop.uptime();
        loop.advance(c.after);
        row.click();
        update.click();
        EXPECT_EQ(open, c.acts) << c.after;
        EXPECT_EQ(updates, c.acts ? 1 : 0) << c.after;
        EXPECT_EQ(row.isExpanded(), c.acts);
        // A dropped click is not queued.
        loop.advance(1);
        EXPECT_EQ(open, c.acts) << c.after;
    }
    // Before the panel was ever shown, a row acts on the first click.
    PanelOpenGuard never;
    bool open = false;
    // This row needs a context around `never`, as the fixture's guard already carries an opening
    // time from the cases above. No loop time passes before the click, so a guard that took the
    // unset time for a recent opening would drop it.
    ExpandableRow row({&loop, &never, {}}, {"display", Theme::Tint::blue, true, "Displays", {}},
                      Binding<bool>::of(open));
    row.click();
    EXPECT_TRUE(open);
}

TEST_F(RowKitTest, ExpandableRowIsOneAccessibleButton) {
    bool open = false;
    // Only the title's key is translated and other keys come back as they are, so "Bildschirme,
    // collapsed" proves that the title passes through `localize` before the state is added to it.
    context.localize = [](const std::string& key) {
        return key == "Displays" ? std::string("Bildschirme") : key;
    };
    ExpandableRow row(context, {"display", Theme::Tint::blue, true, "Displays", "2 connected"},
                      Binding<bool>::of(open));
    auto* a = accessible(&row);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "Bildschirme, collapsed");
    EXPECT_EQ(a->text(QAccessible::Description), "Click to expand or collapse this section");
    // The badge, title and subtitle are not exposed as children, so a screen reader meets one
    // button and not several loose texts.
    EXPECT_EQ(a->childCount(), 0);
    EXPECT_EQ(row.sizeHint(), QSize(308, 32));
    EXPECT_TRUE(row.showsSubtitle());

    // The padding is part of the hit area.
    row.resize(308, 32);
    sendClickAt(&row, QPoint(2, 1));
    EXPECT_TRUE(open);
    // The name follows the new state at once, before any loop time passes; the chevron is still at
    // 0 and needs the loop to turn it to 90.
    EXPECT_EQ(a->text(QAccessible::Name), "Bildschirme, expanded");
    EXPECT_EQ(row.chevronAngle(), 0);  // turns on the spring
    loop.advance(0.04);
    EXPECT_GT(row.chevronAngle(), 0);
    EXPECT_LT(row.chevronAngle(), 90);
    loop.advance(1);
    EXPECT_EQ(row.chevronAngle(), 90);

    // Hover comes and goes with the pointer; a new row starts without it.
    EXPECT_FALSE(row.isHovered());
    hover(&row, true);
    EXPECT_TRUE(row.isHovered());
    hover(&row, false);
    EXPECT_FALSE(row.isHovered());
}

TEST_F(RowKitTest, AnEmptySubtitleShowsNothing) {
    bool open = false;
    // A new row for each subtitle, with the same size and the same closed state, so two pictures
    // can differ through the subtitle alone.
    const auto draw = [&](std::optional<std::string> subtitle) {
        ExpandableRow row(context, {"display", Theme::Tint::blue, true, "Displays", subtitle},
                          Binding<bool>::of(open));
        row.resize(308, 32);
        EXPECT_EQ(row.showsSubtitle(), subtitle && !subtitle->empty());
        return row.grab().toImage();
    };
    const auto none = draw(std::nullopt);
    EXPECT_TRUE(GoldenImage::matches(draw(""), none));
    // The mismatch this test expects leaves no picture among the goldens' failures.
    const auto failures = [] {
        // Keyed by file name with the write time as value, so the comparison notices a failure
        // picture that was overwritten as well as one that was added.
        std::map<std::string, std::filesystem::file_time_type> out;
        std::error_code ec;
        // With the error code, a failures folder that does not exist gives an empty listing
        // instead of an exception.
        for (const auto& e : std::filesystem::directory_iterator(GoldenImage::failuresFolder(), ec))
            out[e.path().filename().string()] = e.last_write_time(ec);
        return out;
    };
    const auto before = failures();
    // The counterpart that gives the first comparison its worth: a real subtitle must change the
    // picture, or "" and no subtitle would match even if rows drew no subtitles at all.
    EXPECT_FALSE(GoldenImage::matches(draw("4K"), none));
    EXPECT_EQ(failures(), before);
}

TEST_F(RowKitTest, StatefulRowFollowsItsFlag) {
    PanelSectionState state;
    // The row is given the state and a pointer to one of its members, so the same class can serve
    // any section's flag.
    ExpandableRowStateful row(context,
                              {"wrench.and.screwdriver.fill", Theme::Tint::blue, true, "Tools"},
                              state, &PanelSectionState::showTools);
    auto* a = accessible(&row);
    EXPECT_EQ(a->text(QAccessible::Name), "Tools, collapsed");
    EXPECT_FALSE(row.showsSubtitle());
    row.click();
    EXPECT_TRUE(state.showTools.get());
    EXPECT_TRUE(row.isExpanded());
    // The flag changes from outside the row here, and the row and its accessible name follow with
    // no refresh call.
    state.collapseAll();
    EXPECT_FALSE(row.isExpanded());
    EXPECT_EQ(a->text(QAccessible::Name), "Tools, collapsed");
    state.showTools = true;
    EXPECT_EQ(a->text(QAccessible::Name), "Tools, expanded");
    // Other flags leave it alone.
    state.showSettings = false;
    EXPECT_TRUE(row.isExpanded());
}

TEST_F(RowKitTest, DisabledSwitchRowStillShowsTheValue) {
    bool on = false;
    // The first field is whether the row sits in a form and the last whether it is disabled: here
    // a panel row that starts disabled.
    SettingSwitchRow row(context,
                         {false, "sun.min.fill", Theme::Tint::orange, "Auto Brightness", true},
                         Binding<bool>::of(on));
    row.show();
    auto* control = row.control();
    ASSERT_TRUE(dynamic_cast<SwitchControl*>(control));
    EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(accessible(control)->text(QAccessible::Name), "Auto Brightness");
    // Qt ignores click() on a disabled button, so the binding must stay untouched.
    control->click();
    EXPECT_FALSE(on);
    // The value changes elsewhere: switch and badge follow.
    on = true;
    // A plain bool cannot announce that it changed, so the row has to be told to read its binding
    // again.
    row.refresh();
    EXPECT_TRUE(control->isChecked());
    // The switch is already checked at this point; the badge gets there on its spring and needs
    // the loop to run.
    loop.advance(1);
    EXPECT_EQ(row.badgeActiveness(), 1);
    // Enabled, a flip of the switch writes the binding; the row itself takes no click.
    row.setDisabled(false);
    row.resize(308, 32);
    // The point lies on the row away from the trailing switch. `on` was true before the click and
    // must still be, which shows that the row does not toggle.
    sendClickAt(&row, QPoint(60, 16));
    EXPECT_TRUE(on);
    row.setDisabled(false);
    control->click();
    EXPECT_FALSE(on);
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(row.sizeHint(), QSize(308, 32));
}

// In a form the row is the settings pages' switch row, like every other setting there: the
// label leading, a switch (not a check box) trailing, with the label as its accessible name.
TEST_F(RowKitTest, SwitchRowInAFormIsTheSettingsPagesSwitchRow) {
    bool on = true;
    SettingSwitchRow row(context,
                         {true, "sun.min.fill", Theme::Tint::orange, "Launch at login", false},
                         Binding<bool>::of(on));
    auto* control = row.control();
    ASSERT_TRUE(control);
    EXPECT_TRUE(dynamic_cast<SwitchControl*>(control));
    EXPECT_EQ(control->accessibleName(), "Launch at login");
    auto* label = row.findChild<QLabel*>(QStringLiteral("title"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "Launch at login");
    EXPECT_TRUE(control->isChecked());
    // A default QMargins is zero on all four sides: in a form the row's layout adds no inset of
    // its own.
    EXPECT_EQ(row.layout()->contentsMargins(), QMargins());
    control->click();
    EXPECT_FALSE(on);
}

TEST_F(RowKitTest, UpdateRow) {
    int opened = 0;
    UpdateRow row(context, "2.1.0", [&] { ++opened; });
    auto* a = accessible(&row);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "Update available, version 2.1.0");
    EXPECT_EQ(a->text(QAccessible::Description), "Click to open the release page");
    EXPECT_EQ(row.versionCaption(), "v2.1.0");
    hover(&row, true);
    EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
    hover(&row, false);
    EXPECT_EQ(row.cursor().shape(), Qt::ArrowCursor);
    // The guard's opening time was never set in this test, so the click acts without first
    // advancing the loop.
    row.click();
    EXPECT_EQ(opened, 1);
}

TEST_F(RowKitTest, GroupSeparators) {
    context.localize = [](const std::string& key) {
        return key == "Color" ? std::string("Farbe") : key;
    };
    SectionHeader header(context, "Color");
    EXPECT_EQ(accessible(&header)->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible(&header)->text(QAccessible::Name), "Farbe");
    EXPECT_EQ(header.contentsMargins(), QMargins(12, 4, 12, 3));
    EXPECT_EQ(header.font().pixelSize(), 12);
    EXPECT_EQ(header.font().weight(), QFont::DemiBold);
    // The header already exists when the theme changes, so this checks that setTheme recolours it
    // in both directions and not just at construction.
    for (bool dark : {false, true}) {
        header.setTheme(Theme{dark});
        EXPECT_EQ(header.palette().color(QPalette::WindowText), Theme{dark}.groupHeader());
    }
    SectionDivider divider;
    EXPECT_EQ(divider.height(), 7);
}

// A column whose height a test changes: a label of a given minimum height.
QLabel* tallContent(int height) {
    auto* l = new QLabel("content");
    // The heights used, 60 to 120, are well above one line of text, so the minimum alone decides
    // the measured height.
    l->setMinimumHeight(height);
    return l;
}

TEST_F(RowKitTest, CurtainRevealMeasuresEvenWhileClosed) {
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* content = tallContent(60);
    auto* curtain = new CurtainReveal(loop, content, false);
    column->addWidget(curtain);
    // At 200 the holder is taller than the 120 the content reaches at most, so it never limits the
    // curtain.
    holder.resize(308, 200);
    holder.show();
    // Layout work is posted, not done on the spot; without delivering it the heights read next
    // would be stale.
    QCoreApplication::sendPostedEvents();
    // Closed: no height, no input, nothing for accessibility; yet measured.
    EXPECT_EQ(curtain->height(), 0);
    EXPECT_EQ(curtain->naturalHeight(), 60);
    EXPECT_TRUE(content->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(accessible(content)->state().invisible);

    curtain->setExpanded(true);
    EXPECT_FALSE(content->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(accessible(content)->state().invisible);
    loop.advance(0.03);
    EXPECT_GT(curtain->visibleHeight(), 0);
    EXPECT_LT(curtain->visibleHeight(), 60);
    loop.advance(1);
    EXPECT_EQ(curtain->height(), 60);

    // Growth while open moves the height on the spring.
    content->setMinimumHeight(90);
    QCoreApplication::sendPostedEvents();
    // The measured height jumps to 90 as soon as the layout event is delivered, while the
    // curtain's own height still has to travel there from 60.
    EXPECT_EQ(curtain->naturalHeight(), 90);
    loop.advance(1);
    EXPECT_EQ(curtain->height(), 90);

    // Closing takes input and accessibility away at once and slides the height to 0.
    curtain->setExpanded(false);
    EXPECT_TRUE(content->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(accessible(content)->state().invisible);
    loop.advance(0.02);
    // Still above 0 just after closing, so the height slides although input and accessibility are
    // already gone.
    EXPECT_GT(curtain->height(), 0);
    loop.advance(1);
    EXPECT_EQ(curtain->height(), 0);

    // Grown while closed: opening goes to the new height.
    content->setMinimumHeight(120);
    QCoreApplication::sendPostedEvents();
    curtain->setExpanded(true);
    loop.advance(1);
    EXPECT_EQ(curtain->height(), 120);
}

TEST_F(RowKitTest, BlockHostReportsTheContentsHeight) {
    // Keeps each report in order, so the test can tell a repeated report from a single one. Both
    // hosts write here, hence the clear between them.
    std::vector<double> heights;
    const auto record = [&](double h) { heights.push_back(h); };

    // Empty content reports 0.
    BlockHost empty(record, new QWidget);
    empty.show();
    QCoreApplication::sendPostedEvents();
    // One report holding the value 0, not an empty list: the host must speak up even when there is
    // nothing to show.
    EXPECT_EQ(heights, std::vector<double>{0});

    // A block laid out 308 wide, however wide it would be; its height for that width.
    heights.clear();
    auto* text = new QLabel(QString("word ").repeated(60));
    text->setWordWrap(true);
    // Wider than the 308 the block is given, so an ordinary layout would let the label push it out
    // to 500; the host must hold its width regardless.
    text->setMinimumWidth(500);
    BlockHost host(record, text);
    host.resize(388, 600);
    host.show();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(heights.size(), 1u);
    EXPECT_EQ(text->width(), 308);
    EXPECT_EQ(heights[0], text->heightForWidth(308));
    EXPECT_EQ(text->y(), 0);

    // Layout requests that change nothing report nothing.
    QCoreApplication::postEvent(text, new QEvent(QEvent::LayoutRequest));
    QCoreApplication::sendPostedEvents();
    // Just the host's height changes. The block keeps its width and so its height, and the count
    // must stay at one.
    host.resize(388, 700);
    EXPECT_EQ(heights.size(), 1u);

    // A change is reported as measured.
    text->setText("short");
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_EQ(heights[1], text->heightForWidth(308));
    EXPECT_LT(heights[1], heights[0]);
}

// One sheet of every piece in its states, drawn over the panel's backdrop for a look.
QImage sheet(platform::ManualMainLoop& loop, const RowContext& context, const Theme& theme) {
    QWidget page;
    page.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    static bool closed = false, open = true, on = true, off = false;
    auto* header = new SectionHeader(context, "Display");
    header->setTheme(theme);
    column->addWidget(header);
    // Themes the piece before it joins the column and returns it under its own type, so the caller
    // can go on to hover it.
    const auto add = [&](auto* row) {
        row->setTheme(theme);
        column->addWidget(row);
        return row;
    };
    add(new ExpandableRow(context,
                          {"display", Theme::Tint::blue, true, "Resolution", "3840 × 2160"},
                          Binding<bool>::of(closed)));
    auto* hovered = add(new ExpandableRow(
        context, {"wrench.and.screwdriver.fill", Theme::Tint::blue, true, "Tools", {}},
        Binding<bool>::of(open)));
    hover(hovered, true);
    add(new ExpandableRow(context, {"sun.min.fill", Theme::Tint::orange, false, "Brightness", {}},
                          Binding<bool>::of(closed)));
    add(new SectionDivider);
    add(new SettingSwitchRow(
        context, {false, "cup.and.saucer.fill", Theme::Tint::purple, "Keep Awake", false},
        Binding<bool>::of(on)));
    add(new SettingSwitchRow(
        context, {false, "cup.and.saucer.fill", Theme::Tint::purple, "Keep Awake", true},
        Binding<bool>::of(off)));
    // A curtain open over a caption, and a closed one that takes no room.
    auto* revealed = new QLabel("Revealed by the curtain");
    revealed->setContentsMargins(12, 2, 12, 2);
    // A plain QLabel has no setTheme, so its text colour is taken from the theme by hand;
    // otherwise it would keep the default colour in the dark sheet.
    auto palette = revealed->palette();
    palette.setColor(QPalette::WindowText, theme.primary());
    revealed->setPalette(palette);
    column->addWidget(new CurtainReveal(loop, revealed, true));
    column->addWidget(new CurtainReveal(loop, new QLabel("Hidden"), false));
    auto* update = add(new UpdateRow(context, "2.1.0", [] {}));
    hover(update, true);
    auto* controls = new QWidget;
    auto* strip = new QHBoxLayout(controls);
    strip->setContentsMargins(12, 4, 12, 4);
    for (bool checked : {false, true}) {
        auto* s = new SwitchControl(loop, "switch");
        s->setTheme(theme);
        s->setChecked(checked);
        strip->addWidget(s);
    }
    auto* spinner = new Spinner(loop, "spinner");
    spinner->setTheme(theme);
    strip->addWidget(spinner);
    strip->addStretch(1);
    column->addWidget(controls);
    // The loop runs for a second so that springs started by the hovers and the checked switch are
    // at rest; caught halfway they would make the picture depend on timing.
    lumaren::testing::showSized(page, 308, [&] { loop.advance(1); });
    // The result is a finished image, so `page` and the pieces its layout has parented to it can
    // go when the function returns.
    return lumaren::testing::onPanelBackdrop(page, theme.dark);
}

TEST_F(RowKitTest, GoldenSheets) {
    // Each look has its own golden, so a colour that is wrong in just one theme fails under that
    // theme's name.
    EXPECT_TRUE(GoldenImage::matches(sheet(loop, context, Theme{false}), "rowkit-light"));
    EXPECT_TRUE(GoldenImage::matches(sheet(loop, context, Theme{true}), "rowkit-dark"));
}

}  // namespace
}  // namespace lumaren
