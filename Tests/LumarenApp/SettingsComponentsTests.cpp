// The settings pages' group box and pop-up choice: their layout, the pop-up's rebuild and
// selection rules, and how the group looks.
#include <gtest/gtest.h>
#include <QLabel>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/FormPicker.hpp"
#include "LumarenApp/views/settings/SettingsGroup.hpp"
#include "LumarenApp/views/settings/SettingsPageViews.hpp"
#include "LumarenApp/views/settings/SettingsPopUp.hpp"
#include "Support/GoldenImage.hpp"

using namespace lumaren;
using lumaren::testing::GoldenImage;

namespace {

// Reads the titles back from the combo box itself, so a test compares what the menu holds and not
// the list it was given.
std::vector<std::string> titles(const QComboBox& box) {
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
}

// Each item is a tag, which the binding reads and writes, followed by the title shown. The tests
// rely on this order: "s" is index 0, "m" 1 and "l" 2.
const std::vector<SettingsPopUp::Item> kSizes{{"s", "Small"}, {"m", "Medium"}, {"l", "Large"}};

}  // namespace

TEST(SettingsGroupView, ATitleSitsAboveTheBoxAndNoTitleKeepsNoSpaceForOne) {
    SettingsGroup titled(QStringLiteral("Studio Display"));
    titled.addRow(new QLabel(QStringLiteral("row")));
    titled.resize(300, 80);
    // The positions checked below exist only once the layout has run, which showing the widget
    // brings about.
    titled.show();
    ASSERT_NE(titled.titleLabel(), nullptr);
    EXPECT_EQ(titled.titleLabel()->text(), QStringLiteral("Studio Display"));
    EXPECT_EQ(titled.titleLabel()->font().weight(), QFont::DemiBold);
    // QRect::bottom() is y + height - 1, so the 1 gets to the first row below the title. A label
    // at y 0 with height 16 has bottom 15, which puts the box at 16 + kSpacing.
    EXPECT_EQ(titled.box()->y(),
              titled.titleLabel()->geometry().bottom() + 1 + SettingsGroup::kSpacing);

    SettingsGroup bare(std::nullopt);
    auto* row = new QLabel(QStringLiteral("row"));
    bare.addRow(row);
    bare.addRow(nullptr);  // nothing
    bare.resize(300, 80);
    bare.show();
    EXPECT_EQ(bare.titleLabel(), nullptr);
    EXPECT_EQ(bare.box()->y(), 0);
    EXPECT_EQ(row->parentWidget(), bare.box());
    EXPECT_EQ(row->y(), SettingsGroup::kContentPadding);
    // Two addRow calls but one label: the null row left no placeholder behind.
    EXPECT_EQ(bare.box()->findChildren<QLabel*>().size(), 1);
}

TEST(SettingsGroupView, Looks) {
    QWidget page;
    page.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(12, 12, 12, 12);
    auto* titled = new SettingsGroup(QStringLiteral("Built-in Display"));
    titled->addRow(new QLabel(QStringLiteral("  First row")));
    titled->addRow(new QLabel(QStringLiteral("  Second row")));
    column->addWidget(titled);
    auto* bare = new SettingsGroup(std::nullopt);
    bare->addRow(new QLabel(QStringLiteral("  Untitled group")));
    column->addWidget(bare);
    page.resize(320, 130);
    page.show();
    EXPECT_TRUE(GoldenImage::matches(page, "settings-group"));
}

TEST(SettingsPopUpView, SelectsTheBoundTagAndWritesOnlyTheUsersPick) {
    std::string chosen = "m";
    int writes = 0;
    // The setter counts its calls, so a write that stores the same value again would still be
    // noticed.
    Binding<std::string> binding{[&] { return chosen; },
                                 [&](std::string v) {
                                     chosen = std::move(v);
                                     ++writes;
                                 }};
    SettingsPopUp popUp(kSizes, binding, "sizePicker");
    EXPECT_EQ(popUp.objectName(), QStringLiteral("sizePicker"));
    EXPECT_EQ(titles(popUp), (std::vector<std::string>{"Small", "Medium", "Large"}));
    EXPECT_EQ(popUp.currentIndex(), 1);
    EXPECT_EQ(writes, 0);  // showing the selection writes nothing

    // QComboBox emits activated for a user's choice and not for a change of index made in code, so
    // emitting it by hand stands in for a pick.
    Q_EMIT popUp.activated(2);
    EXPECT_EQ(chosen, "l");
    EXPECT_EQ(writes, 1);
    // An index outside the items writes nothing.
    Q_EMIT popUp.activated(-1);
    // With three items the valid indexes are 0 to 2, so 3 is the first one past the end.
    Q_EMIT popUp.activated(3);
    EXPECT_EQ(writes, 1);

    // The owner changed the value elsewhere: a re-render shows it.
    chosen = "s";
    // The assignment above bypasses the binding's setter, so the pop-up has to read the getter
    // again to move from its old item to index 0.
    popUp.refresh();
    EXPECT_EQ(popUp.currentIndex(), 0);
}

TEST(SettingsPopUpView, ATagNoItemHasKeepsTheShownItem) {
    std::string chosen = "l";
    SettingsPopUp popUp(kSizes, Binding<std::string>::of(chosen), "p");
    EXPECT_EQ(popUp.currentIndex(), 2);
    // No item has the tag "xl". The pop-up stays on index 2, and the bound value must not be
    // overwritten with that item's "l".
    chosen = "xl";
    popUp.apply(kSizes, Binding<std::string>::of(chosen));
    EXPECT_EQ(popUp.currentIndex(), 2);
    EXPECT_EQ(chosen, "xl");
}

TEST(SettingsPopUpView, TheMenuIsRebuiltOnlyWhenTheTitlesChange) {
    std::string chosen = "s";
    SettingsPopUp popUp(kSizes, Binding<std::string>::of(chosen), "p");
    EXPECT_EQ(popUp.menuBuilds(), 1);

    // Same titles, other tags: the menu stays, the new tags are what a pick writes.
    popUp.apply({{"1", "Small"}, {"2", "Medium"}, {"3", "Large"}},
                Binding<std::string>::of(chosen));
    EXPECT_EQ(popUp.menuBuilds(), 1);
    // Index 1 was tag "m" when the pop-up was built; after apply the same row has to write "2".
    Q_EMIT popUp.activated(1);
    EXPECT_EQ(chosen, "2");

    struct Case {
        std::vector<SettingsPopUp::Item> items;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases{
        {{{"a", "Large"}, {"b", "Medium"}, {"c", "Small"}}, {"Large", "Medium", "Small"}},  // order
        {{{"a", "Large"}, {"b", "Medium"}}, {"Large", "Medium"}},                           // fewer
        {{{"a", "Large"}, {"b", "Medium"}, {"c", "Tiny"}},
         {"Large", "Medium", "Tiny"}},  // one title
        {{}, {}},
    };
    // The cases share one pop-up, so each is compared with the titles the case before it left, and
    // their order matters. Every apply must add exactly one build: from 1, the counts run 2, 3, 4,
    // 5.
    int builds = popUp.menuBuilds();
    for (const auto& c : cases) {
        popUp.apply(c.items, Binding<std::string>::of(chosen));
        EXPECT_EQ(popUp.menuBuilds(), ++builds);
        EXPECT_EQ(titles(popUp), c.shown);
    }
}

// Every picker of the settings pages takes the one width, short titles or long, so their left
// edges line up down a page.
TEST(SettingsPopUpView, ShortAndLongTitlesGiveThePagesOnePickerWidth) {
    std::string chosen = "a";
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* popUp = new SettingsPopUp({{"a", "A"}}, Binding<std::string>::of(chosen), "p");
    // The left alignment stops the layout from stretching the pop-up across the host, so the width
    // measured is the pop-up's own.
    layout->addWidget(popUp, 0, Qt::AlignLeft);
    host.show();
    EXPECT_EQ(popUp->width(), FormPicker::kWidth);

    popUp->apply({{"a", std::string(60, 'W')}}, Binding<std::string>::of(chosen));
    // Fits the host to its new size hint, giving a pop-up that grew with its 60-letter title the
    // room to show it.
    host.adjustSize();
    EXPECT_EQ(popUp->width(), FormPicker::kWidth);
}

TEST(SettingsPopUpView, DisablingTheSurroundingViewDisablesIt) {
    std::string chosen = "a";
    QWidget page;
    auto* popUp = new SettingsPopUp(kSizes, Binding<std::string>::of(chosen), "p", &page);
    // Only the parent is switched. Qt passes the state on to children, and enabling the parent
    // restores those that were not disabled themselves.
    page.setEnabled(false);
    EXPECT_FALSE(popUp->isEnabled());
    page.setEnabled(true);
    EXPECT_TRUE(popUp->isEnabled());
}

TEST(SettingsPageViewSlots, AnEmptySlotMakesNothing) {
    SettingsPageViews views;
    EXPECT_EQ(SettingsPageViews::make(views.generalTab, std::string("general")), nullptr);
    EXPECT_EQ(SettingsPageViews::make(views.keyboardTab, true), nullptr);
    int made = 0;
    views.presetList = [&made]() -> QWidget* {
        ++made;
        return new QWidget;
    };
    // The widget is made without a parent, so the test has to own it.
    std::unique_ptr<QWidget> list(SettingsPageViews::make(views.presetList));
    EXPECT_NE(list, nullptr);
    EXPECT_EQ(made, 1);
}
