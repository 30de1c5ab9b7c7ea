#include "LumarenApp/views/modes/SmoothScalingSection.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

namespace {}  // namespace

SmoothScalingSection::SmoothScalingSection(RowContext context,
                                           std::shared_ptr<DisplayModeController> controller,
                                           bool supported, const Theme& theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      theme_(theme),
      badge_(*context_.loop, kPanelResize, 0.002) {
    present_ = controller_->smoothModesPresent();
    badge_.jumpTo(present_ ? 1 : 0);
    badge_.onValue = [this](double) { update(); };

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(8);
    // The badge is painted (and so hidden from accessibility); this keeps its place and the
    // row's 8-point gap after it (a box layout adds no spacing next to a spacer).
    row->addSpacing(MenuItemIcon::kSize + 8);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->setContentsMargins(0, 0, 0, 0);
    title_ = new QLabel(context_.text("Smooth scaling"), this);
    title_->setFont(Theme::body());
    subtitle_ = new QLabel(this);
    subtitle_->setFont(Theme::caption());
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    auto* slot = new QWidget(this);
    slot->setFixedSize(16, 16);
    auto* slotLayout = new QHBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = new Spinner(*context_.loop, context_.text("Smooth scaling"), slot);
    slotLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    row->addWidget(slot, 0, Qt::AlignVCenter);

    switch_ = new SwitchControl(*context_.loop, context_.text("Smooth scaling"), this);
    switch_->setEnabled(supported);
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    connect(switch_, &QAbstractButton::toggled, this, [this](bool on) {
        controller_->userToggleSmooth(on);
        // The controller may have ignored the flip (busy, or right after the panel opened).
        sync();
    });

    auto& c = *controller_;
    connections_.push_back(c.smoothOn.didChange.connect([this](const bool&) { sync(); }));
    connections_.push_back(c.smoothBusy.didChange.connect([this](const bool&) { sync(); }));
    connections_.push_back(c.smoothWouldPrompt.didChange.connect([this](const bool&) { sync(); }));
    connections_.push_back(c.changed.connect([this] { modesChanged(); }));
    setTheme(theme);
    sync();
}

void SmoothScalingSection::setTheme(const Theme& theme) {
    theme_ = theme;
    setTextColour(title_, theme_.primary());
    setTextColour(subtitle_, theme_.secondary());
    spinner_->setTheme(theme_);
    switch_->setTheme(theme_);
    update();
}

void SmoothScalingSection::sync() {
    if (switch_->isChecked() != controller_->smoothOn.get()) {
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(controller_->smoothOn.get());
    }
    spinner_->setVisible(controller_->smoothBusy.get());
    const auto text = controller_->smoothSubtitle();
    subtitle_->setText(text ? QString::fromStdString(*text) : QString());
    subtitle_->setVisible(text.has_value());
}

void SmoothScalingSection::modesChanged() {
    const bool present = controller_->smoothModesPresent();
    if (present != present_) {
        present_ = present;
        badge_.animateTo(present ? 1 : 0);
        // A running change sets the switch itself when it ends.
        if (!controller_->smoothBusy.get()) controller_->smoothOn = present;
    }
    sync();
}

void SmoothScalingSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    controller_->smoothOn = controller_->smoothModesPresent();
    controller_->refreshSmoothWouldPrompt();
}

void SmoothScalingSection::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    MenuItemIcon::paint(
        p, QRectF(12, cy - MenuItemIcon::kSize / 2.0, MenuItemIcon::kSize, MenuItemIcon::kSize),
        {kSymbol, Theme::Tint::blue, present_, 13}, badge_.value(), theme_);
}

}  // namespace lumaren
