/*
 * Shows a localized group title as a label whose text colour is taken from the current theme.
 */
#include "LumarenApp/views/panel/SectionHeader.hpp"

namespace lumaren {

SectionHeader::SectionHeader(const RowContext& context, const std::string& title, QWidget* parent)
    : QLabel(context.text(title), parent) {
    setFont(Theme::callout(QFont::DemiBold));
    setContentsMargins(12, 4, 12, 3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Applies the default theme, so the label has its group-header colour even before an owner
    // hands it another.
    setTheme(theme_);
}

void SectionHeader::setTheme(const Theme& theme) {
    theme_ = theme;
    auto pal = palette();
    pal.setColor(QPalette::WindowText, theme_.groupHeader());
    setPalette(pal);
}

}  // namespace lumaren
