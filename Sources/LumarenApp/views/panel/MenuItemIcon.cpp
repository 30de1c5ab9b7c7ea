/*
 * Draws a round badge as a blend of an inactive and an active look, weighted by a number from 0 to
 * 1. The widget animates that number when its active flag changes and repaints on each step, while
 * rows call the static paint() with a weight of their own.
 */
#include "LumarenApp/views/panel/MenuItemIcon.hpp"

#include <QPainter>
#include <QPainterPath>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

std::string MenuItemIcon::symbolName(const std::string& systemName, bool active) {
    if (active) return systemName;
    std::string outline = systemName;
    static const std::string fill = ".fill";
    // Removes each occurrence, going on from where the last was cut: "bolt.fill.circle.fill"
    // becomes "bolt.circle".
    for (auto at = outline.find(fill); at != std::string::npos; at = outline.find(fill, at))
        outline.erase(at, fill.size());
    return outline != systemName && SymbolIcons::hasSymbol(outline) ? outline : systemName;
}

void MenuItemIcon::paint(QPainter& p, const QRectF& frame, const Options& options,
                         double activeness, const Theme& theme) {
    // paint() does not read options.active; this weight alone decides the look.
    const double a = std::clamp(activeness, 0.0, 1.0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const auto looks = [&](bool active, double opacity) {
        if (opacity <= 0) return;
        p.setOpacity(opacity);
        p.setBrush(active ? options.color.resolve(theme) : theme.primary(0.1));
        p.drawEllipse(frame);
        SymbolIcons::draw(p, symbolName(options.systemName, active), frame, options.glyphSize,
                          active ? QColor(Qt::white) : theme.primary());
    };
    // At 0.25 the inactive look is drawn at 0.75 and the active one over it at 0.25. At 0 or 1 one
    // of them is skipped.
    looks(false, 1 - a);
    looks(true, a);
    p.restore();
}

MenuItemIcon::MenuItemIcon(platform::MainLoop& loop, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), activeness_(loop, kPanelResize, 0.002) {
    setFixedSize(kSize, kSize);
    activeness_.jumpTo(options_.active ? 1 : 0);
    activeness_.onValue = [this](double) { update(); };
}

void MenuItemIcon::setActive(bool active) {
    // Setting the same state again must not restart the fade.
    if (options_.active == active) return;
    options_.active = active;
    activeness_.animateTo(active ? 1 : 0);
}

void MenuItemIcon::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

void MenuItemIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(0, 0, kSize, kSize), options_, activeness_.value(), theme_);
}

void MenuRowHover::paint(QPainter& p, const QRectF& row, bool hovered, const Theme& theme) {
    if (!hovered) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.primary(0.08));
    p.drawRoundedRect(row.adjusted(5, 0, -5, 0), 8, 8);
    p.restore();
}

}  // namespace lumaren
