/*
 * Connects the combined slider and its step buttons to the model, and lays out the header for the
 * combined controls. Edits go from the widgets into the model, and the model's published value
 * comes back to position the slider.
 */
#include "LumarenApp/views/brightness/CombinedBrightnessView.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/BrightnessStepButton.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"

namespace lumaren {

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
    const auto row = makeBrightnessStepRow(
        *this, context_, "Combined brightness", CombinedBrightnessModel::kStep,
        [this](double by) { model_.stepAll(by); }, look.controlSize(), 0);
    minus_ = row.minus;
    plus_ = row.plus;
    slider_ = row.slider;
    slider_->setRange(0, 100);
    slider_->onEditingChanged = [this](bool on) { model_.editingChanged(on); };
    slider_->onValueChanged = [this](double v) { model_.valueChanged(v); };
    column->addLayout(row.layout);
    // The model has already synced with the displays in its constructor, before the connection
    // below exists, so the first value has to be copied by hand.
    slider_->setValue(model_.combinedBrightness.get());
    valueChanged_ =
        model_.combinedBrightness.didChange.connect([this](double v) { slider_->setValue(v); });
}

CombinedBrightnessView::~CombinedBrightnessView() {
    // Members are destroyed before the QWidget base deletes the child widgets, so the slider
    // outlives the model for a moment. Clearing the callbacks keeps it from calling into a
    // destroyed model.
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
    // Gives the divider and title their colours from the start, before the owner passes a theme.
    setTheme(Theme{});
}

void CombinedHeaderBlock::setTheme(const Theme& theme) {
    divider_->setTheme(theme);
    // Works on a copy of the palette so that only the text colour changes and the label's other
    // roles stay as they were.
    QPalette pal = title_->palette();
    pal.setColor(QPalette::WindowText, theme.primary());
    title_->setPalette(pal);
}

}  // namespace lumaren
