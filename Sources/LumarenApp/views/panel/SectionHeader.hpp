#pragma once

#include <QLabel>
#include <string>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"

namespace lumaren {

// A group's title in the panel: callout size, semibold, in the group-header colour, 12 points in
// from the sides, 4 above and 3 below.
class SectionHeader final : public QLabel, public ThemedView {
public:
    SectionHeader(const RowContext& context, const std::string& title, QWidget* parent = nullptr);
    void setTheme(const Theme& theme) override;

private:
    Theme theme_;
};

}  // namespace lumaren
