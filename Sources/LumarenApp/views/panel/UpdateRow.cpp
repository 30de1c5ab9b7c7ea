/*
 * Paints an update offer as a badge, an elided title and a version caption, and runs the given
 * action when the base class lets a click through. The version is put into localized templates,
 * both for the caption and for the accessible name. Hover changes reported by the base class
 * switch the cursor.
 */
#include "LumarenApp/views/panel/UpdateRow.hpp"

#include <QPainter>

#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

namespace {
// Replaces every "%s" in the text, so "v%s" with version "2.1" gives "v2.1"; a translation without
// the placeholder comes back unchanged.
QString withVersion(QString text, const std::string& version) {
    return text.replace(QStringLiteral("%s"), QString::fromStdString(version));
}
}  // namespace

UpdateRow::UpdateRow(RowContext context, std::string version, std::function<void()> action,
                     QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      version_(std::move(version)),
      action_(std::move(action)) {
    // The row's texts are only painted, so assistive tools need them set here.
    setAccessibleName(withVersion(context_.text("Update available, version %s"), version_));
    setAccessibleDescription(context_.text("Click to open the release page"));
}

QString UpdateRow::versionCaption() const {
    return withVersion(context_.text("v%s"), version_);
}

void UpdateRow::activate() {
    if (action_) action_();
}

void UpdateRow::hoverChanged(bool hovered) {
    if (hovered)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void UpdateRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    const double cy = row.height() / 2;
    MenuItemIcon::paint(p, badgeFrame(cy), {"arrow.down.to.line", Theme::Tint::green, true, 13}, 1,
                        theme_);

    const auto caption = Theme::caption();
    const QFontMetricsF captionMetrics(caption);
    const auto version = versionCaption();
    // The caption is measured first and the title gets what is left. In a row 308 wide, right is
    // 296; a caption 40 wide starts at 256, and the title must end by 248.
    const double right = row.width() - kPaddingH;
    const double captionWidth = captionMetrics.horizontalAdvance(version);
    p.setFont(caption);
    p.setPen(theme_.secondary());
    p.drawText(QRectF(right - captionWidth, 0, captionWidth, row.height()),
               Qt::AlignRight | Qt::AlignVCenter, version);

    const double labelLeft = kPaddingH + MenuItemIcon::kSize + kSpacing;
    const double labelWidth = right - captionWidth - kSpacing - labelLeft;
    const auto body = Theme::body();
    p.setFont(body);
    p.setPen(theme_.primary());
    p.drawText(QRectF(labelLeft, 0, labelWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(body).elidedText(context_.text("Update Available"), Qt::ElideRight,
                                              labelWidth));
}

}  // namespace lumaren
