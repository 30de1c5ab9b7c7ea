/*
 * Builds the two rounded containers that settings rows sit in, painted by hand behind ordinary Qt
 * layouts. SettingsGroup leaves the outline to a nested Box, so that its title can stand outside
 * the border, while SettingsFormBox paints itself and rules lines between its visible cells. Both
 * take fill, stroke and corner radius from SettingsGroup, so a change there shows in both.
 * setTheme() stores the look and asks for a repaint; the paint events read it from there.
 */
#include "LumarenApp/views/settings/SettingsGroup.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace lumaren {

class SettingsGroup::Box final : public QWidget {
public:
    // Keeps a reference to the group and reads its theme at paint time, so a new theme needs only
    // an update() of the box.
    explicit Box(SettingsGroup& group) : QWidget(&group), group_(group) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The stroke is centred on the outline: inset by half its width so it is drawn whole.
        const double inset = kStrokeWidth / 2;
        QPainterPath path;
        // With the stroke of 0.5 the inset is 0.25: a 200 by 100 box is outlined from (0.25, 0.25)
        // to (199.75, 99.75).
        path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kCornerRadius,
                            kCornerRadius);
        p.fillPath(path, fill(group_.theme_));
        p.setPen(QPen(stroke(group_.theme_), kStrokeWidth));
        p.drawPath(path);
    }

private:
    SettingsGroup& group_;
};

SettingsGroup::SettingsGroup(std::optional<QString> title, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(kSpacing);
    if (title) {
        title_ = new QLabel(*title, this);
        title_->setObjectName(QStringLiteral("groupTitle"));
        title_->setTextFormat(Qt::PlainText);
        title_->setFont(Theme::callout(QFont::DemiBold));
        title_->setContentsMargins(kTitleInset, 0, 0, 0);
        title_->setAccessibleName(*title);
        outer->addWidget(title_);
    }
    box_ = new Box(*this);
    box_->setObjectName(QStringLiteral("groupBox"));
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(0, kContentPadding, 0, kContentPadding);
    rows_->setSpacing(0);
    outer->addWidget(box_);
    // Comes last because setTheme() uses box_ without a check.
    setTheme(theme_);
}

void SettingsGroup::addRow(QWidget* row) {
    if (!row) return;
    row->setParent(box_);
    rows_->addWidget(row);
    // Changing a widget's parent hides it, so the row must be shown again; this also shows a row
    // the caller had hidden.
    row->show();
}

void SettingsGroup::setTheme(const Theme& theme) {
    theme_ = theme;
    if (title_) {
        auto palette = title_->palette();
        palette.setColor(QPalette::WindowText, theme_.secondary());
        title_->setPalette(palette);
    }
    box_->update();
}

QColor SettingsGroup::fill(const Theme& theme) {
    return theme.dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
}

QColor SettingsGroup::stroke(const Theme& theme) {
    return theme.separator();
}

SettingsFormBox::SettingsFormBox(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

// The padding belongs to the cell, not to the content. To take a row away, hide the returned cell:
// hiding only the content leaves an empty padded row that still counts for the hairlines.
QWidget* SettingsFormBox::addRow(QWidget* content) {
    auto* cell = new QWidget(this);
    auto* layout = new QVBoxLayout(cell);
    layout->setContentsMargins(kRowPaddingH, kRowPaddingV, kRowPaddingH, kRowPaddingV);
    layout->addWidget(content);
    layout_->addWidget(cell);
    return cell;
}

void SettingsFormBox::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void SettingsFormBox::paintBox(QPainter& p, const QRectF& r, const Theme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The settings groups' box: the stroke centred on the outline, inset so it is drawn whole.
    const double inset = SettingsGroup::kStrokeWidth / 2;
    QPainterPath path;
    path.addRoundedRect(r.adjusted(inset, inset, -inset, -inset), SettingsGroup::kCornerRadius,
                        SettingsGroup::kCornerRadius);
    p.fillPath(path, SettingsGroup::fill(theme));
    p.setPen(QPen(SettingsGroup::stroke(theme), SettingsGroup::kStrokeWidth));
    p.drawPath(path);
    p.restore();
}

void SettingsFormBox::paintHairline(QPainter& p, double y, double width, const Theme& theme) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(SettingsGroup::stroke(theme), 1));
    // The half pixel centres the line on one pixel row: y = 40 draws at 40.5 and covers 40 to 41.
    // In a box 300 wide it runs from 12 to 288.
    p.drawLine(QPointF(kRowPaddingH, y + 0.5), QPointF(width - kRowPaddingH, y + 0.5));
    p.restore();
}

void SettingsFormBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBox(p, QRectF(rect()), theme_);
    bool first = true;
    for (int i = 0; i < layout_->count(); ++i) {
        auto* w = layout_->itemAt(i)->widget();
        // Hidden cells neither get a line nor count as the first row: with the first of three
        // cells hidden, the only hairline is at the top of the third.
        if (!w || !w->isVisibleTo(this)) continue;
        if (!first) paintHairline(p, w->geometry().top(), width(), theme_);
        first = false;
    }
}

}  // namespace lumaren
