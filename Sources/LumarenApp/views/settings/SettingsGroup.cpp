#include "SettingsGroup.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace lumaren {

class SettingsGroup::Box final : public QWidget {
public:
    explicit Box(SettingsGroup& group) : QWidget(&group), group_(group) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The stroke is centred on the outline: inset by half its width so it is drawn whole.
        const double inset = kStrokeWidth / 2;
        QPainterPath path;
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
    setTheme(theme_);
}

void SettingsGroup::addRow(QWidget* row) {
    if (!row) return;
    row->setParent(box_);
    rows_->addWidget(row);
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

}  // namespace lumaren
