#pragma once

#include <QWidget>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "Platform/Runtime/MainLoop.hpp"

class QLabel;
class QHBoxLayout;

namespace lumaren {

class SwitchControl;

// The settings pages' row for a control with a title and an explanatory line: the title above
// the detail (smaller, secondary) on the leading side, a flexible space, then the control, all
// centred vertically, 12 px apart. The title arrives localized; the detail is plain text. A row
// without a title shows its detail alone beside the control.
class CenteredRow : public QWidget, public ThemedView {
public:
    static constexpr int kSpacing = 12;
    static constexpr int kTextSpacing = 2;
    // The subheadline text style of the detail, in pixels.
    static constexpr double kDetailSize = 11;

    // The row takes ownership of `control` (may be null: a row of text only).
    CenteredRow(const QString& title, const QString& detail, QWidget* control,
                QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setDetail(const QString& detail);
    QString title() const;
    QString detail() const;
    QWidget* control() const { return control_; }
    // Replaces the control (the old one is deleted).
    void setControl(QWidget* control);
    void setTheme(const Theme& theme) override;

protected:
    QHBoxLayout* rowLayout() const { return layout_; }

private:
    void restyle();

    Theme theme_;
    QHBoxLayout* layout_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QWidget* control_ = nullptr;
};

// A CenteredRow whose control is a switch bound to a Bool; the switch carries the title as its
// accessible label, its own label not drawn.
class CenteredToggle final : public CenteredRow {
public:
    CenteredToggle(platform::MainLoop& loop, const QString& title, const QString& detail,
                   Binding<bool> isOn, QWidget* parent = nullptr);

    SwitchControl* toggle() const { return switch_; }
    bool isOn() const;
    void setTheme(const Theme& theme) override;
    // Reads the bound value again (after someone else changed it); reports nothing.
    void refresh();

private:
    Binding<bool> isOn_;
    SwitchControl* switch_ = nullptr;
};

}  // namespace lumaren
