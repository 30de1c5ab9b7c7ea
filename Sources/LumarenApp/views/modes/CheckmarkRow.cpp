/*
 * Keeps one entry of a choice list in step with its options and paints it. New options pass
 * through sync(), which rebuilds the accessible name and creates or deletes the child spinner; the
 * checkmark and label are drawn from the same options at paint time. A list reuses the row through
 * the pair of functions from keyedRow(), one making the widget and one updating it.
 */
#include "LumarenApp/views/modes/CheckmarkRow.hpp"

#include <QPainter>

#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"

namespace lumaren {

CheckmarkRow::CheckmarkRow(RowContext context, Options options, QWidget* parent)
    : PanelRowButton(std::move(context), parent), options_(std::move(options)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sync();
}

KeyedRows::Row CheckmarkRow::keyedRow(const RowContext& context, const Theme& theme,
                                      std::string key, Options options) {
    // Both functions capture copies, so they can run after this call has returned.
    return {std::move(key),
            [context, theme, options] {
                auto* row = new CheckmarkRow(context, options);
                row->setTheme(theme);
                return row;
            },
            [theme, options](QWidget& w) {
                // The cast relies on the widget under this key having been made by the function
                // above.
                auto& row = static_cast<CheckmarkRow&>(w);
                // The theme goes first, so a spinner that setOptions() creates starts with the new
                // one.
                row.setTheme(theme);
                row.setOptions(options);
            }};
}

void CheckmarkRow::setOptions(Options options) {
    options_ = std::move(options);
    sync();
    // The chosen entry's heavier font can change the height hint, so the layout has to ask again.
    updateGeometry();
    update();
}

void CheckmarkRow::setTheme(const Theme& theme) {
    PanelRowButton::setTheme(theme);
    if (spinner_) spinner_->setTheme(theme);
}

void CheckmarkRow::sync() {
    auto name = context_.text(options_.label);
    if (options_.isSelected) name += context_.text(", selected");
    setAccessibleName(name);
    // The spinner exists only while the entry is applied, so the row is a plain button otherwise.
    if (options_.isPending && !spinner_) {
        spinner_ = new Spinner(*context_.loop, context_.text(options_.label), this);
        spinner_->setTheme(theme_);
        placeSpinner();
        // Qt leaves a child hidden when it is added to a parent already on screen, so it needs an
        // explicit show.
        spinner_->show();
    } else if (!options_.isPending && spinner_) {
        delete spinner_;
        // setTheme(), placeSpinner() and the next sync() all test this pointer.
        spinner_ = nullptr;
    }
    if (spinner_) spinner_->setAccessibleName(context_.text(options_.label));
}

void CheckmarkRow::placeSpinner() {
    if (spinner_)
        spinner_->move(kLeading + (kSlot - Spinner::kSize) / 2, (height() - Spinner::kSize) / 2);
}

QFont CheckmarkRow::labelFont() const {
    auto font = Theme::body();
    if (options_.isSelected) font.setWeight(QFont::DemiBold);
    return font;
}

QSize CheckmarkRow::sizeHint() const {
    const QFontMetrics m(labelFont());
    // The slot sets a floor: a 14-point font height still gives 16 + 2 * 3 = 22.
    return {kWidth, std::max(kSlot, m.height()) + 2 * kVertical};
}

void CheckmarkRow::resizeEvent(QResizeEvent* event) {
    PanelRowButton::resizeEvent(event);
    placeSpinner();
}

void CheckmarkRow::activate() {
    if (options_.isSelected || options_.isPending) return;
    // The action may redraw the list, which hands this row new options: run a copy.
    if (auto action = options_.action) action();
}

void CheckmarkRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);

    // The slot keeps its width whether it shows the checkmark, the spinner or nothing.
    if (showsCheckmark())
        SymbolIcons::draw(p, "checkmark", QRectF(kLeading, 0, kSlot, row.height()), kCheckmarkSize,
                          theme_.accent());

    const double left = kLeading + kSlot + kGap;
    // The label starts at 24 + 16 + 6 = 46, so a 300-point row leaves 300 - 12 - 46 = 242 for it;
    // a row too narrow gives zero, not a negative width.
    const double width = std::max(0.0, row.width() - kTrailing - left);
    const auto font = labelFont();
    p.setFont(font);
    p.setPen(theme_.primary());
    p.drawText(QRectF(left, 0, width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(QString::fromStdString(options_.label),
                                              Qt::ElideRight, width));
}

}  // namespace lumaren
