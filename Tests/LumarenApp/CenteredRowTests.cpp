// The settings pages' centred rows: texts, the control at the trailing edge, the toggle's binding.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren {
namespace {

TEST(CenteredRowTest, TextsLeadAndTheControlTrails) {
    auto* button = new QPushButton(QStringLiteral("Keep"));
    CenteredRow row(QStringLiteral("Brightness Control"),
                    QStringLiteral("Changes the monitor's backlight."), button);
    row.resize(420, 60);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(row.title(), "Brightness Control");
    EXPECT_EQ(row.detail(), "Changes the monitor's backlight.");
    auto* title = row.findChild<QLabel*>("title");
    auto* detail = row.findChild<QLabel*>("detail");
    ASSERT_TRUE(title && detail);
    EXPECT_EQ(detail->font().pixelSize(), 11);
    EXPECT_EQ(title->x(), 0);
    EXPECT_EQ(detail->geometry().top() - title->geometry().bottom() - 1, CenteredRow::kTextSpacing);
    // The control at the trailing edge, centred vertically, at least 12 px from the texts.
    EXPECT_EQ(button->geometry().right(), row.width() - 1);
    EXPECT_NEAR(button->geometry().center().y(), row.height() / 2, 1);
    EXPECT_GE(button->x() - detail->geometry().right() - 1, CenteredRow::kSpacing);
    // A new detail and a new control.
    row.setDetail(QStringLiteral("HDR is on, so the monitor sets its own backlight."));
    EXPECT_EQ(detail->text(), "HDR is on, so the monitor sets its own backlight.");
    auto* other = new QPushButton(QStringLiteral("Other"));
    row.setControl(other);
    EXPECT_EQ(row.control(), other);
    EXPECT_EQ(row.findChildren<QPushButton*>().size(), 1);
}

TEST(CenteredRowTest, ToggleWritesItsBindingAndRefreshesSilently) {
    platform::ManualMainLoop loop;
    bool stored = false;
    int writes = 0;
    Binding<bool> binding{[&] { return stored; },
                          [&](bool v) {
                              stored = v;
                              ++writes;
                          }};
    CenteredToggle row(loop, QStringLiteral("Smooth brightness changes"),
                       QStringLiteral("External displays fade to a new brightness."), binding);
    row.resize(420, 50);
    EXPECT_FALSE(row.isOn());
    // The switch reads the title to accessibility.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row.toggle())->text(QAccessible::Name),
              "Smooth brightness changes");
    row.toggle()->click();
    EXPECT_TRUE(stored);
    EXPECT_EQ(writes, 1);
    // A change made elsewhere shows on refresh without being written back.
    stored = false;
    row.refresh();
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(writes, 1);
    // A binding that refuses the write: the switch shows the stored value again.
    Binding<bool> refusing{[] { return false; }, [&](bool) { ++writes; }};
    CenteredToggle stubborn(loop, QStringLiteral("Locked"), QString(), refusing);
    stubborn.toggle()->click();
    EXPECT_EQ(writes, 2);
    EXPECT_FALSE(stubborn.isOn());
}

}  // namespace
}  // namespace lumaren
