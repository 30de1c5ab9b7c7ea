#pragma once

#include <QFont>
#include <QMargins>
#include <QWidget>
#include <functional>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

// A line (or, with `wrap`, a paragraph) of text inside its margins, in one font and colour; an
// empty text takes no room at all.
class SectionText final : public QWidget, public ThemedView {
public:
    struct Options {
        QFont font = Theme::caption();
        std::function<QColor(const Theme&)> color;
        QMargins margins;
        bool wrap = false;
        Qt::Alignment align = Qt::AlignLeft;
    };
    SectionText(Options options, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setTheme(const Theme& theme) override;

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return options_.wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Options options_;
    QString text_;
    Theme theme_;
};

// The width of the chevron the panel's rows use.
inline constexpr double kChevron = 12;

// Draws the chevron the panel's rows use, turned by `degrees` about its centre.
void paintChevron(QPainter& p, const QPointF& centre, double degrees, const Theme& theme);

}  // namespace lumaren
