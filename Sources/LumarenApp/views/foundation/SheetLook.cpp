#include "LumarenApp/views/foundation/SheetLook.hpp"

#include <QDialog>
#include <QLayout>

#include "LumarenApp/views/foundation/ThemedView.hpp"

namespace lumaren {

void dressAsSheet(QDialog& sheet, const QString& title, const Theme& theme) {
    // A dialog of its parent's window: titled, closable (a close is a cancel), no more.
    sheet.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
    sheet.setWindowTitle(title);
    if (auto* layout = sheet.layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
    // Whatever the sheet holds takes the look here, whether or not its maker passed it on.
    retintTree(sheet, theme);
}

}  // namespace lumaren
