#include "LumarenApp/views/foundation/SheetLook.hpp"

#include <QDialog>
#include <QLayout>

namespace lumaren {

void dressAsSheet(QDialog& sheet, const QString& title) {
    // A dialog of its parent's window: titled, closable (a close is a cancel), no more.
    sheet.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
    sheet.setWindowTitle(title);
    if (auto* layout = sheet.layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace lumaren
