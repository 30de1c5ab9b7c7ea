#include "LumarenApp/views/foundation/FormPicker.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QProxyStyle>
#include <QStyleOptionComboBox>

#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

namespace {

// Draws a closed picker's title cut with "…" where it is wider than the picker's field, as the
// toolkit's own styles draw it clipped mid-letter.
class ElidedTitleStyle final : public QProxyStyle {
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (element != CE_ComboBoxLabel || !box || box->editable) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        QStyleOptionComboBox cut(*box);
        const QRect field = subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget);
        const int icon = box->currentIcon.isNull() ? 0 : box->iconSize.width() + 4;
        // The label is drawn 1 pt in from each side of the field.
        const int room = std::max(0, field.width() - icon - 2);
        cut.currentText = box->fontMetrics.elidedText(box->currentText, Qt::ElideRight, room);
        QProxyStyle::drawControl(element, &cut, painter, widget);
    }
};

}  // namespace

void FormPicker::shape(QComboBox& box) {
    box.setFont(Theme::body());
    // The width no longer follows the titles; the open menu still shows them whole.
    box.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    box.setFixedWidth(kWidth);
    box.view()->setTextElideMode(Qt::ElideNone);
    // One style for every picker, made with the first and kept for the process: a widget does
    // not own the style it is given.
    static QProxyStyle* const elided = new ElidedTitleStyle;
    box.setStyle(elided);
}

}  // namespace lumaren
