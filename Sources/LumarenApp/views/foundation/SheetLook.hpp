#pragma once

#include <QString>

class QDialog;

namespace lumaren {

// A sheet of a settings page as the window system shows it: a dialog of the page's window
// titled with what it is for, with no minimise or maximise buttons, as large as its content
// and no larger (its layout sets its size). Call once its content is in its layout.
void dressAsSheet(QDialog& sheet, const QString& title);

}  // namespace lumaren
