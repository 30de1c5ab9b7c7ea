/*
 * Builds a panel row with an icon, a title, a wrapped caption and a switch, and ties the switch to
 * one boolean setting. A flip by the user writes the setting; a change of the setting or of the
 * display list runs follow(), which brings the switch, icon and visibility in line with both
 * sources. Since follow() reads the current values itself, the constructor can use it for the
 * first state too.
 */
#include "LumarenApp/views/modes/EdgeCrossingRow.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "LumarenApp/views/panel/PanelRowButton.hpp"

namespace lumaren {

EdgeCrossingRow::EdgeCrossingRow(RowContext context, SettingsService& settings,
                                 DisplayManager& displays, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), settings_(settings), displays_(displays) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Margins and contents sit in this inner widget, so hiding it leaves an outer layout with zero
    // margins and no height.
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(PanelRowButton::kPaddingH, PanelRowButton::kPaddingV,
                            PanelRowButton::kPaddingH, PanelRowButton::kPaddingV);
    row->setSpacing(PanelRowButton::kSpacing);
    const bool on = settings_.crossDisplayGaps.get();
    icon_ = new MenuItemIcon(*context_.loop,
                             {"cursorarrow.motionlines", Theme::Tint::purple, on, 13}, content_);
    icon_->setAccessibleName(QString());
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    const auto titleText = context_.text("Cross Unaligned Edges");
    title_ = new QLabel(titleText, content_);
    title_->setFont(Theme::body());
    caption_ = new QLabel(
        context_.text("The pointer jumps to the nearest display where edges don't line up"),
        content_);
    caption_->setFont(Theme::caption());
    caption_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(caption_);
    row->addLayout(texts, 1);
    switch_ = new SwitchControl(*context_.loop, titleText, content_);
    switch_->setChecked(on);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    // The comparison stops a write of a value the setting already holds.
    connect(switch_, &QAbstractButton::toggled, this, [this](bool value) {
        if (settings_.crossDisplayGaps.get() != value) settings_.crossDisplayGaps = value;
    });
    connections_.push_back(
        settings_.crossDisplayGaps.didChange().connect([this](bool) { follow(); }));
    connections_.push_back(
        displays_.displays.didChange.connect([this](const DisplayList&) { follow(); }));
    setTheme(Theme{});
    // Comes last because it touches the icon, switch and inner widget created above.
    follow();
}

void EdgeCrossingRow::follow() {
    const bool on = settings_.crossDisplayGaps.get();
    if (switch_->isChecked() != on) {
        // Without the blocker, a change that came from the setting would return through toggled as
        // if the user had made it.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(on);
    }
    icon_->setActive(on);
    // Unplugging one of two displays gives 1 and hides the row.
    shown_ = displays_.displays.get().size() >= 2;
    content_->setVisible(shown_);
    // sizeHint() depends on shown_, so the parent layout has to ask again.
    updateGeometry();
}

QSize EdgeCrossingRow::sizeHint() const {
    const QSize natural = QWidget::sizeHint();
    return shown_ ? QSize(std::max(natural.width(), PanelRowButton::kWidth), natural.height())
                  : natural;
}

void EdgeCrossingRow::setTheme(const Theme& theme) {
    icon_->setTheme(theme);
    switch_->setTheme(theme);
    auto palette = title_->palette();
    palette.setColor(QPalette::WindowText, theme.primary());
    title_->setPalette(palette);
    palette.setColor(QPalette::WindowText, theme.secondary());
    caption_->setPalette(palette);
}

}  // namespace lumaren
