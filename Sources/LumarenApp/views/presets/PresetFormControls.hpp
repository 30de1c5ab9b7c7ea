#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "LumarenApp/views/foundation/Binding.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "Platform/Runtime/MainLoop.hpp"

class QLabel;

namespace lumaren {

class MenuItemIcon;
class SwitchControl;

// The round chip at the head of the preset form: the preset's icon in white on its colour,
// with a ring while the icon and colour picker is open (faint while hovered) and a small
// chevron badge that points up while it is open. A click goes to the form.
class PresetIconButton final : public QAbstractButton, public ThemedView {
public:
    static constexpr int kSize = 34;
    static constexpr int kBadge = 13;

    PresetIconButton(std::string symbol, ThemeColor color, bool isOpen, QWidget* parent = nullptr);

    void setState(std::string symbol, ThemeColor color, bool isOpen);
    void setTheme(const Theme& theme) override;
    bool isOpen() const { return isOpen_; }
    bool isHovered() const { return hovered_; }
    const std::string& symbol() const { return symbol_; }

    // The ring's accent opacity: open wins over hovered.
    static double ringOpacity(bool isOpen, bool isHovered);
    // The badge's turn in degrees.
    static double chevronRotation(bool isOpen) { return isOpen ? 180 : 0; }

    // The badge sits 1 pt beyond the chip's corner.
    QSize sizeHint() const override { return {kSize + 1, kSize + 1}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    std::string symbol_;
    ThemeColor color_;
    bool isOpen_;
    bool hovered_ = false;
    Theme theme_;
};

// One choice of the picker's icon grid: the symbol in a 26-point rounded square, white on the
// preset's colour when chosen, highlighted under the pointer.
class IconOptionButton final : public QAbstractButton, public ThemedView {
public:
    static constexpr int kSize = 26;

    struct Look {
        QColor symbol;
        QColor fill;
    };
    // Selected wins over hovered.
    static Look look(bool isSelected, bool isHovered, const QColor& tint, const Theme& theme);

    IconOptionButton(std::string symbol, const std::string& label, QWidget* parent = nullptr);

    void setState(bool isSelected, ThemeColor tint);
    void setTheme(const Theme& theme) override;
    bool isSelected() const { return selected_; }
    bool isHovered() const { return hovered_; }
    const std::string& symbol() const { return symbol_; }

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    std::string symbol_;
    bool selected_ = false;
    bool hovered_ = false;
    ThemeColor tint_ = Theme::Tint::blue;
    Theme theme_;
};

// One capture switch of the preset form: badge, title, a one-line detail while on, and a small
// switch at the trailing edge bound to the form's flag.
class CaptureToggleRow final : public QWidget, public ThemedView {
public:
    struct Options {
        std::string icon;
        ThemeColor color = Theme::Tint::blue;
        std::string label;  // already localized
        std::optional<std::string> detail;
    };

    CaptureToggleRow(platform::MainLoop& loop, Options options, Binding<bool> isOn,
                     QWidget* parent = nullptr);

    // Reads the bound value again.
    void refresh();
    void setDetail(std::optional<std::string> detail);
    void setTheme(const Theme& theme) override;

    bool isOn() const { return on_; }
    // The detail line is shown: on, and a detail that is not empty.
    bool showsDetail() const;
    QString detailText() const;
    SwitchControl* control() const { return switch_; }
    MenuItemIcon* badge() const { return badge_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void flipped(bool on);
    void layoutDetail();

    Options options_;
    Binding<bool> isOn_;
    bool on_ = false;
    Theme theme_;
    MenuItemIcon* badge_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    SwitchControl* switch_ = nullptr;
};

}  // namespace lumaren
