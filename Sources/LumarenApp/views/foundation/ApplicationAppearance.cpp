/*
 * Swaps the application-wide palette whenever the observed theme changes. The constructor saves
 * the palette it finds, subscribes and applies once; each notification then runs apply(), which
 * picks a palette from the current dark flag. The destructor puts the saved palette back, so the
 * object's lifetime bounds the effect.
 */
#include "LumarenApp/views/foundation/ApplicationAppearance.hpp"

#include <QApplication>
#include <QStyle>

namespace lumaren {

// original_ is read in the initialiser list, before apply() can replace the application's palette;
// read later, it could hold the dark one.
ApplicationAppearance::ApplicationAppearance(platform::ScreenEffects& effects,
                                             platform::MainLoop& loop)
    : effects_(effects), original_(QApplication::palette()) {
    observer_ = effects_.observeTheme(loop, [this] { apply(); });
    apply();
}

ApplicationAppearance::~ApplicationAppearance() {
    // Disconnected first, so that no later notification can replace the restored palette.
    observer_.disconnect();
    QApplication::setPalette(original_);
}

QPalette ApplicationAppearance::palette(bool dark) const {
    if (dark) return darkPalette();
    // Lightness runs from 0 to 255. A saved window colour of 240 keeps the saved palette, while
    // one of 50 means the application started out dark, and the style's standard palette serves
    // instead.
    QPalette light = original_.color(QPalette::Window).lightness() >= 128
                         ? original_
                         : QApplication::style()->standardPalette();
    // Dimmed text (hints, captions) as the views' secondary colour: the toolkit's half-strength
    // text reads at under 4:1 on the window.
    light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 153));
    return light;
}

QPalette ApplicationAppearance::darkPalette() {
    // The system's dark window colours; text as the views' primary and secondary colours come
    // out over them.
    const QColor window(50, 50, 50);
    const QColor text(223, 223, 223);
    const QColor disabled(128, 128, 128);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(30, 30, 30));
    p.setColor(QPalette::AlternateBase, QColor(42, 42, 42));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    p.setColor(QPalette::Button, QColor(58, 58, 58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(100, 100, 100));
    p.setColor(QPalette::Midlight, QColor(75, 75, 75));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(28, 28, 28));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(64, 156, 255));
    p.setColor(QPalette::LinkVisited, QColor(160, 120, 255));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 60));
    p.setColor(QPalette::ToolTipText, text);
    // setColor() without a group writes all groups, disabled included, so these overrides have to
    // come after the general colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(60, 60, 60));
    return p;
}

void ApplicationAppearance::apply() {
    const auto next = palette(effects_.dark());
    // Setting the palette sends change events to the widgets, so an equal one is left alone.
    if (QApplication::palette() != next) QApplication::setPalette(next);
}

}  // namespace lumaren
