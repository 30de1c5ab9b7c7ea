#pragma once

#include <QString>

#include "LumarenApp/views/foundation/Theme.hpp"

class QDialog;

namespace lumaren {

// A sheet of a settings page as the window system shows it: a dialog of the page's window
// titled with what it is for, with no minimise or maximise buttons, as large as its content
// and no larger (its layout sets its size), every themed view in it in the page's look. Call
// once its content is in its layout.
void dressAsSheet(QDialog& sheet, const QString& title, const Theme& theme);

}  // namespace lumaren
