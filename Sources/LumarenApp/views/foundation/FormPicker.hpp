#pragma once

class QComboBox;

namespace lumaren {

// The settings pages' pop-up pickers all take one width: at the rows' trailing edge their left
// edges then line up down a page, whatever their titles.
struct FormPicker {
    static constexpr int kWidth = 220;

    // Gives a picker the pages' font and width.
    static void shape(QComboBox& box);
};

}  // namespace lumaren
