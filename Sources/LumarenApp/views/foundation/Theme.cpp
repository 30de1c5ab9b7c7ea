/*
 * Turns appearance flags into colours, fonts and shadow settings for the banner, its close badge
 * and the menu-bar panel. Most functions work from their arguments alone; primary(opacity) and
 * tint() also read the theme's dark flag. Where reduced transparency is a parameter it is tested
 * first, so it overrides the other choices. Alpha runs from 0 to 1 throughout, and greys go
 * through white().
 */
#include "LumarenApp/views/foundation/Theme.hpp"

#include <algorithm>

namespace lumaren {

// The size is kept at 1 or more because Qt refuses a pixel size of zero or less. The banner's
// symbol size 25.5 becomes 26.
QFont Theme::font(double pixelSize, QFont::Weight weight) {
    QFont f(kFamily);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    // Qt takes whole pixel sizes: a design size such as 12.25 draws at the nearest one.
    f.setPixelSize(std::max(1, qRound(pixelSize)));
    f.setWeight(weight);
    return f;
}

QColor Theme::white(double level, double alpha) {
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

QColor Theme::Banner::scrim(bool reducedTransparency, bool macOS27Capsule) {
    // The capsule flag has no effect here, which is why plainScrim() can pass false for it.
    if (reducedTransparency) return white(0.135, 0.753);
    return macOS27Capsule ? white(0.386, 0.325) : white(0.355, 0.343);
}

QColor Theme::Badge::disc(bool dark, bool reducedTransparency, bool hasBackdrop) {
    if (reducedTransparency) return white(dark ? 0.078 : 0.949);
    if (hasBackdrop) return Qt::transparent;
    // Without a backdrop to darken it, a light disc under the dark look's light glyph would hide
    // the glyph: the flat disc takes the dark tone instead.
    return dark ? white(0.078, 0.65) : white(1.0, 0.65);
}

QColor Theme::Badge::border(bool dark, bool reducedTransparency) {
    if (reducedTransparency) return Qt::transparent;
    return white(1.0, dark ? 0.2 : 0.66);
}

QColor Theme::Badge::glyph(bool dark, bool reducedTransparency) {
    if (reducedTransparency) return white(dark ? 0.584 : 0.478);
    return dark ? white(1.0, 0.552) : black(0.498);
}

// The three arrays are read by the same index: at location 0.333 black has alpha 0.058 in the
// light look and 0.027 in the dark one. Locations rise, and both alphas end at 0 so the ring fades
// out without an edge.
const double Theme::Badge::kShadowLocations[11] = {0.25,  0.278, 0.333, 0.389, 0.472, 0.556,
                                                   0.667, 0.778, 0.861, 0.944, 1.0};
const double Theme::Badge::kShadowLight[11] = {0.085, 0.079, 0.058, 0.044, 0.031, 0.024,
                                               0.016, 0.01,  0.007, 0.004, 0};
const double Theme::Badge::kShadowDark[11] = {0.052, 0.048, 0.027, 0.016, 0.008, 0.006,
                                              0.003, 0.001, 0,     0,     0};

// The opacity scales the label colour's own alpha rather than replacing it: 0.5 in the dark look
// gives 0.85 × 0.5 = 0.425.
QColor Theme::primary(double opacity) const {
    auto c = primary();
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

QColor Theme::tint(Tint t) const {
    struct Pair {
        QColor light, dark;
    };
    // Rows are found by the enum's numeric value, so they must stay in the order of Tint: red is 3
    // and takes the fourth row. A new tint needs its row at the same position.
    static const Pair table[] = {
        {{0, 122, 255}, {10, 132, 255}},     // blue
        {{52, 199, 89}, {48, 209, 88}},      // green
        {{255, 149, 0}, {255, 159, 10}},     // orange
        {{255, 59, 48}, {255, 69, 58}},      // red
        {{175, 82, 222}, {191, 90, 242}},    // purple
        {{255, 204, 0}, {255, 214, 10}},     // yellow
        {{48, 176, 199}, {64, 200, 224}},    // teal
        {{88, 86, 214}, {94, 92, 230}},      // indigo
        {{255, 45, 85}, {255, 55, 95}},      // pink
        {{142, 142, 147}, {152, 152, 157}},  // gray
    };
    const auto& pair = table[static_cast<int>(t)];
    return dark ? pair.dark : pair.light;
}

QColor Theme::Panel::backdrop(bool dark) {
    return dark ? QColor::fromRgbF(0.157f, 0.157f, 0.165f, 0.96f)
                : QColor::fromRgbF(0.965f, 0.965f, 0.969f, 0.96f);
}

Theme::Panel::Shadow Theme::Panel::shadow(bool dark, bool macOS27OrLater) {
    Shadow s;
    // The shell border belongs to the dark look before macOS 27; from 27 on the dark look hides
    // the bottom rim instead.
    s.shellBorderWidth = dark && !macOS27OrLater ? 1 : 0;
    s.bottomEdgeVisible = dark;
    s.hidesBottomRim = macOS27OrLater && dark;
    s.rimAlpha = dark ? (macOS27OrLater ? 0.58 : 0.85) : 0.29;
    s.shadowAlpha = dark ? 0.37 : (macOS27OrLater ? 0.08 : 0.21);
    return s;
}

}  // namespace lumaren
