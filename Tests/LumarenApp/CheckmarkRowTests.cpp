// The panel's choice row and disclosure line: what they show and tell accessibility, which clicks
// act, and how a list keeps its rows across redraws.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"
#include "LumarenApp/views/modes/DisclosureSubRow.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using lumaren::testing::accessible;
using lumaren::testing::sendClickAt;

struct ChoiceRowTest : ::testing::Test {
    platform::ManualMainLoop loop;
    PanelOpenGuard guard;
    RowContext context{&loop, &guard, {}};
    int picks = 0;

    CheckmarkRow::Options options(std::string label, bool selected, bool pending) {
        return {std::move(label), selected, pending, [this] { ++picks; }};
    }
};

TEST_F(ChoiceRowTest, AccessibleNamesAndTheTree) {
    context.localize = [](const std::string& key) {
        if (key == "Default") return std::string("Standard");
        if (key == ", selected") return std::string(", ausgewählt");
        return key;
    };
    const struct {
        const char* label;
        bool selected, pending;
        const char* name;
        bool spinner, checkmark;
    } cases[] = {
        {"Default", false, false, "Standard", false, false},
        {"Default", true, false, "Standard, ausgewählt", false, true},
        {"1920 × 1080", false, true, "1920 × 1080", true, false},
        // Both: the spinner wins the slot, the label stays semibold.
        {"60Hz", true, true, "60Hz, ausgewählt", true, false},
    };
    for (const auto& c : cases) {
        CheckmarkRow row(context, options(c.label, c.selected, c.pending));
        row.resize(308, row.sizeHint().height());
        row.show();
        auto* a = accessible(&row);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::Button) << c.label;
        EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8(c.name));
        EXPECT_EQ(row.showsCheckmark(), c.checkmark) << c.name;
        ASSERT_EQ(row.spinner() != nullptr, c.spinner) << c.name;
        if (c.spinner) {
            EXPECT_TRUE(row.spinner()->spinning()) << c.name;
        }
        EXPECT_EQ(row.labelFont().weight(), c.selected ? QFont::DemiBold : QFont::Normal);
        // The tree: a button, with a busy progress bar inside while the entry is applied.
        EXPECT_EQ(a->childCount(), c.spinner ? 1 : 0) << c.name;
        if (c.spinner) {
            EXPECT_EQ(a->child(0)->role(), QAccessible::ProgressBar);
        }
    }
}

TEST_F(ChoiceRowTest, LabelsLineUpWhateverTheSlotShows) {
    CheckmarkRow plain(context, options("50Hz", false, false));
    CheckmarkRow chosen(context, options("60Hz", true, false));
    CheckmarkRow pending(context, options("ProMotion", false, true));
    for (auto* row : {&plain, &chosen, &pending}) row->resize(308, row->sizeHint().height());
    // 3 points above and below a line of body text or the 16-point slot.
    EXPECT_EQ(plain.sizeHint().height(), std::max(16, QFontMetrics(Theme::body()).height()) + 6);
    EXPECT_EQ(plain.sizeHint().width(), 308);
    // The spinner sits in the slot, 24 points in.
    ASSERT_TRUE(pending.spinner());
    EXPECT_EQ(pending.spinner()->geometry().left(), 24);
    EXPECT_EQ(pending.spinner()->width(), 16);
    // The chosen label is drawn semibold; the others are regular, in the same place.
    const auto ink = [](CheckmarkRow& row) {
        const auto image = row.grab().toImage();
        int left = image.width();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 40; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0 && image.pixelColor(x, y).lightness() < 128)
                    left = std::min(left, x);
        return left;
    };
    EXPECT_NEAR(ink(plain), ink(chosen), 1);
}

// Within 0.25 s of the panel opening no row picks; 0.3 s after, another entry does. The chosen
// and the pending entry never do.
TEST_F(ChoiceRowTest, WhichClicksPick) {
    const struct {
        double after;
        bool selected, pending;
        int picks;
    } cases[] = {
        {0.25, false, false, 0}, {0.3, false, false, 1}, {0.3, true, false, 0},
        {0.3, false, true, 0},   {0.3, true, true, 0},
    };
    for (const auto& c : cases) {
        picks = 0;
        CheckmarkRow row(context, options("2560 × 1440", c.selected, c.pending));
        row.resize(308, row.sizeHint().height());
        guard.openedAt = loop.uptime();
        loop.advance(c.after);
        // The empty end of the row counts.
        sendClickAt(&row, QPoint(300, 2));
        EXPECT_EQ(picks, c.picks) << c.after << " " << c.selected << c.pending;
    }
}

// A pick that redraws the list hands the row new options while its action still runs.
TEST_F(ChoiceRowTest, AnActionMayRedrawItsOwnRow) {
    std::string seen;
    CheckmarkRow* self = nullptr;
    const std::string tail(64, 'x');  // a capture large enough to live on the heap
    CheckmarkRow row(context, {"50Hz", false, false, [&, tail] {
                                   self->setOptions({"50Hz", false, true, {}});
                                   seen = tail;
                               }});
    self = &row;
    row.click();
    EXPECT_EQ(seen, tail);
    EXPECT_TRUE(row.isPending());
}

TEST_F(ChoiceRowTest, AListKeepsItsRowsAndBringsThemUpToDate) {
    KeyedRows list;
    const auto rows = [&](std::optional<int> selected, std::optional<int> pending) {
        std::vector<KeyedRows::Row> out;
        for (int i = 0; i < 3; ++i)
            out.push_back(CheckmarkRow::keyedRow(
                context, Theme{true}, "m" + std::to_string(i),
                options("Mode " + std::to_string(i), selected == i, pending == i)));
        return out;
    };
    list.setRows(rows(0, std::nullopt));
    auto* first = static_cast<CheckmarkRow*>(list.widget("m0"));
    auto* second = static_cast<CheckmarkRow*>(list.widget("m1"));
    EXPECT_TRUE(first->isSelected());
    EXPECT_TRUE(first->theme().dark);
    list.setRows(rows(0, 1));
    EXPECT_EQ(list.widget("m1"), second);
    EXPECT_TRUE(second->isPending());
    EXPECT_TRUE(second->spinner());
    list.setRows(rows(1, std::nullopt));
    EXPECT_FALSE(first->isSelected());
    EXPECT_TRUE(second->isSelected());
    EXPECT_FALSE(second->isPending());
    EXPECT_FALSE(second->spinner());
    EXPECT_EQ(accessible(second)->text(QAccessible::Name), "Mode 1, selected");
    EXPECT_EQ(accessible(first)->text(QAccessible::Name), "Mode 0");
}

TEST_F(ChoiceRowTest, DisclosureLineTurnsItsChevronAndFlipsTheBinding) {
    context.localize = [](const std::string& key) {
        return key == "Show all resolutions" ? std::string("Alle Auflösungen") : key;
    };
    bool open = false;
    DisclosureSubRow row(context, "Show all resolutions", Binding<bool>::of(open));
    row.resize(308, row.sizeHint().height());
    auto* a = accessible(&row);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf8("Alle Auflösungen"));
    EXPECT_EQ(row.chevronAngle(), 0);

    guard.openedAt = loop.uptime();
    loop.advance(0.25);
    sendClickAt(&row, QPoint(300, 2));
    EXPECT_FALSE(open);
    loop.advance(0.05);
    sendClickAt(&row, QPoint(300, 2));
    EXPECT_TRUE(open);
    EXPECT_TRUE(row.isExpanded());
    // The chevron turns on the panel's resize spring, to pointing down.
    loop.advance(0.04);
    EXPECT_GT(row.chevronAngle(), 0);
    EXPECT_LT(row.chevronAngle(), 90);
    loop.advance(1);
    EXPECT_EQ(row.chevronAngle(), 90);

    // Closed elsewhere: refresh() follows and turns back.
    open = false;
    row.refresh();
    EXPECT_FALSE(row.isExpanded());
    loop.advance(1);
    EXPECT_EQ(row.chevronAngle(), 0);
    // A line made open starts pointing down.
    open = true;
    DisclosureSubRow opened(context, "Show all resolutions", Binding<bool>::of(open));
    EXPECT_EQ(opened.chevronAngle(), 90);
}

// The rows in each state, over the panel's backdrop: chosen, plain, hovered, pending (the
// spinner at its first step), then the disclosure line closed and open.
QImage rowSheet(const RowContext& context, const Theme& theme) {
    QWidget page;
    page.setAttribute(Qt::WA_DontShowOnScreen);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    static bool closed = false, open = true;
    const auto add = [&](auto* row) {
        row->setTheme(theme);
        column->addWidget(row);
        return row;
    };
    add(new CheckmarkRow(context, {"ProMotion", true, false, {}}));
    add(new CheckmarkRow(context, {"60Hz", false, false, {}}));
    auto* hovered = add(new CheckmarkRow(context, {"50Hz", false, false, {}}));
    lumaren::testing::hover(hovered);
    add(new CheckmarkRow(context, {"2560 × 1440", false, true, {}}));
    add(new DisclosureSubRow(context, "Show all resolutions", Binding<bool>::of(closed)));
    add(new DisclosureSubRow(context, "Show all resolutions", Binding<bool>::of(open)));
    lumaren::testing::showSized(page, 308);
    return lumaren::testing::onPanelBackdrop(page, theme.dark);
}

TEST_F(ChoiceRowTest, GoldenRows) {
    EXPECT_TRUE(lumaren::testing::GoldenImage::matches(rowSheet(context, Theme{false}),
                                                       "checkmark-rows-light"));
    EXPECT_TRUE(lumaren::testing::GoldenImage::matches(rowSheet(context, Theme{true}),
                                                       "checkmark-rows-dark"));
}

}  // namespace
}  // namespace lumaren
