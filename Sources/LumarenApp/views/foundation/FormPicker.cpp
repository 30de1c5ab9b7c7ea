#include "FormPicker.hpp"

#include <QAbstractItemView>
#include <QComboBox>

#include "Theme.hpp"

namespace lumaren {

void FormPicker::shape(QComboBox& box) {
    box.setFont(Theme::body());
    // The width no longer follows the titles; the open menu still shows them whole.
    box.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    box.setFixedWidth(kWidth);
    box.view()->setTextElideMode(Qt::ElideNone);
}

}  // namespace lumaren
