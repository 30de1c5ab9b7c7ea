#include "CombinedBrightnessView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cmath>

#include "BrightnessStepButton.hpp"
#include "SectionDivider.hpp"

namespace lumaren {

namespace {

QString percentText(const RowContext& context, double v) {
    return context.text("%d%%")
        .replace(QStringLiteral("%d"), QString::number(static_cast<long long>(std::trunc(v))))
        .replace(QStringLiteral("%%"), QStringLiteral("%"));
}

}  // namespace

CombinedBrightnessView::CombinedBrightnessView(RowContext context,
                                               CombinedBrightnessModel::Services services,
                                               DisplayList displays,
                                               CombinedBrightnessSettings settings,
                                               BrightnessRowLook look, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      model_(services, std::move(displays), std::move(settings)) {
    setObjectName(QStringLiteral("CombinedBrightnessView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    minus_ = new BrightnessStepButton(
        *context_.loop, "sun.min.fill", [this] { model_.stepAll(-CombinedBrightnessModel::kStep); },
        this);
    plus_ = new BrightnessStepButton(
        *context_.loop, "sun.max.fill", [this] { model_.stepAll(CombinedBrightnessModel::kStep); },
        this);
    slider_ = new ValueSlider(context_.text("Combined brightness"), this);
    slider_->setControlSize(look.controlSize());
    slider_->setRange(0, 100);
    slider_->setValueText([this](double v) { return percentText(context_, v); });
    slider_->onEditingChanged = [this](bool on) { model_.editingChanged(on); };
    slider_->onValueChanged = [this](double v) { model_.valueChanged(v); };
    row->addWidget(minus_, 0, Qt::AlignVCenter);
    row->addWidget(slider_, 1, Qt::AlignVCenter);
    row->addWidget(plus_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    slider_->setValue(model_.combinedBrightness.get());
    valueChanged_ =
        model_.combinedBrightness.didChange.connect([this](double v) { slider_->setValue(v); });
}

CombinedBrightnessView::~CombinedBrightnessView() {
    slider_->onEditingChanged = {};
    slider_->onValueChanged = {};
}

void CombinedBrightnessView::setTheme(const Theme& theme) {
    slider_->setTheme(theme);
    minus_->setTheme(theme);
    plus_->setTheme(theme);
}

CombinedHeaderBlock::CombinedHeaderBlock(RowContext context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CombinedHeaderBlock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    divider_ = new SectionDivider(this);
    title_ = new QLabel(context.text("Combined"), this);
    title_->setFont(Theme::font(Theme::kBodySize, QFont::DemiBold));
    title_->setContentsMargins(14, 6, 14, 2);
    column->addWidget(divider_);
    column->addWidget(title_);
    setTheme(Theme{});
}

void CombinedHeaderBlock::setTheme(const Theme& theme) {
    divider_->setTheme(theme);
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, theme.primary());
    title_->setPalette(pal);
}

}  // namespace lumaren
