#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

class QLabel;
class QPainter;
class QVBoxLayout;

namespace lumaren {

// A titled box with rounded corners that groups a page's rows (one per display on the
// per-display pages). The title, when there is one, sits above the box in the callout style;
// without one no space is kept for it.
class SettingsGroup final : public QWidget, public ThemedView {
public:
    static constexpr int kSpacing = 6;         // title to box
    static constexpr int kTitleInset = 4;      // the title's leading padding
    static constexpr int kContentPadding = 4;  // above and below the content
    static constexpr double kCornerRadius = 10;
    static constexpr double kStrokeWidth = 0.5;

    // The title is shown as given (display names are not translated).
    explicit SettingsGroup(std::optional<QString> title, QWidget* parent = nullptr);

    // Appends a row to the box; the group takes ownership. A null row is ignored.
    void addRow(QWidget* row);
    QLabel* titleLabel() const { return title_; }
    // The rounded box that holds the rows.
    QWidget* box() const { return box_; }
    void setTheme(const Theme& theme) override;

    // The box's fill and stroke: the control background and the separator of the look.
    static QColor fill(const Theme& theme);
    static QColor stroke(const Theme& theme);

private:
    class Box;
    Theme theme_;
    QLabel* title_ = nullptr;
    QWidget* box_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// A grouped form's box, as the General page shows its sections and every page of the settings
// window its cards: the group's rounded box, its rows padded alike, a hairline between two
// visible rows.
class SettingsFormBox final : public QWidget, public ThemedView {
public:
    static constexpr int kRowPaddingH = 12;
    static constexpr int kRowPaddingV = 7;

    explicit SettingsFormBox(QWidget* parent = nullptr);
    // Appends `content` as a row, padded; returns the row. The box takes ownership.
    QWidget* addRow(QWidget* content);
    QVBoxLayout* rows() const { return layout_; }
    void setTheme(const Theme& theme) override;

    // The rounded box in `r`, and a hairline across it at `y`: for boxes that lay out their
    // rows themselves.
    static void paintBox(QPainter& p, const QRectF& r, const Theme& theme);
    static void paintHairline(QPainter& p, double y, double width, const Theme& theme);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* layout_;
    Theme theme_;
};

}  // namespace lumaren
