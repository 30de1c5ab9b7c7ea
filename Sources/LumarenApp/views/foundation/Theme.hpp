#pragma once

#include <QColor>
#include <QFont>
#include <optional>

#include "Platform/ScreenEffects.hpp"

namespace lumaren {

// The app's look in one place: light or dark (from the platform's appearance), the colours and
// text styles the views name, and the one typeface, DejaVu Sans. One design point is one
// device-independent pixel, so text is sized in pixels, never points.
struct Theme {
    bool dark = false;

    static constexpr const char* kFamily = "DejaVu Sans";

    // The look of the platform's appearance now; views take it again on the theme notification.
    static Theme fromAppearance(platform::ScreenEffects& effects) { return {effects.dark()}; }

    // The typeface at a pixel size and weight.
    static QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
    // White at a grey level and alpha, as the banner's colours are given.
    static QColor white(double level, double alpha = 1.0);
    static QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

    // The banner.
    struct Banner {
        // The tone a backdrop lays over what lies behind it, after its blur.
        static QColor scrim(bool reducedTransparency, bool macOS27Capsule);
        // The body drawn by the window itself where no backdrop blurs what lies behind: the
        // reduced-transparency tone, which keeps the white content readable over any desktop,
        // a white one too (the lighter tone reads there only once a blur has evened it out).
        static QColor plainScrim() { return scrim(true, false); }
        // The scrim's tone, opaque: the body where nothing composites the window.
        static QColor opaqueBody(bool reducedTransparency, bool macOS27Capsule) {
            auto c = scrim(reducedTransparency, macOS27Capsule);
            c.setAlphaF(1);
            return c;
        }
        static QColor rimEdge() { return white(1.0, 0.27); }
        static QColor rimGlow() { return white(1.0, 0.15); }
        static QColor plainRim() { return white(1.0, 0.36); }
        static QColor content() { return white(1.0); }
        static QColor trackBackground() { return white(1.0, 0.07); }
        static QColor tick(bool macOS27Capsule) { return white(1.0, macOS27Capsule ? 0.19 : 0.11); }
        static QColor emptySegment() { return white(1.0, 28.0 / 255); }
        static constexpr double kCaptionSize = 12.25;
        static constexpr double kSymbolSize = 13;
        static constexpr double kSegmentedSymbolSize = 25.5;
    };

    // The banner's close badge.
    struct Badge {
        static QColor disc(bool dark, bool reducedTransparency, bool hasBackdrop);
        static QColor border(bool dark, bool reducedTransparency);
        static QColor glyph(bool dark, bool reducedTransparency);
        // The shadow ring's eleven stops: location and black's alpha.
        static const double kShadowLocations[11];
        static const double kShadowLight[11];
        static const double kShadowDark[11];
    };

    // The menu-bar panel's rows: their text styles and the colours they name, resolved for this
    // theme's appearance (the platform's light or dark look, not the desktop's palette).
    QColor primary() const { return dark ? white(1.0, 0.85) : black(0.85); }
    // The system's secondary label is black at 50 %, which reads at under 4:1 on the light
    // bands: 60 % here.
    QColor secondary() const { return dark ? white(1.0, 0.55) : black(0.6); }
    // Captions of the panel: the secondary colour in the dark look, an opaque grey 0.4 in the
    // light one, where the secondary colour reads too faintly over the panel's glass.
    QColor secondaryReadable() const { return dark ? secondary() : white(0.4); }
    // Group titles: white at 40 % in the dark look, opaque grey 0.4 in the light one.
    QColor groupHeader() const { return dark ? white(1.0, 0.4) : white(0.4); }
    // The primary colour at an opacity, as badges and highlights take it.
    QColor primary(double opacity) const;
    QColor separator() const { return dark ? white(1.0, 0.1) : black(0.1); }
    // The grey at 30 % that rings a shape to set it off what it lies on, in either look: a colour
    // swatch, the arrangement canvas, a slider's white knob on a white card. One point wide.
    static QColor outline() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.3f); }
    QColor accent() const { return dark ? QColor(10, 132, 255) : QColor(0, 122, 255); }
    // The accent as text on the window: deeper in the light look, lighter in the dark one.
    QColor accentText() const { return dark ? QColor(100, 170, 255) : QColor(0, 88, 208); }

    // The system's named colours, as the rows' badges take them.
    enum class Tint { blue, green, orange, red, purple, yellow, teal, indigo, pink, gray };
    QColor tint(Tint t) const;

    // The panel's text styles, in pixels.
    static constexpr double kBodySize = 13;
    static constexpr double kCalloutSize = 12;
    static constexpr double kCaptionSize = 10;
    static QFont body() { return font(kBodySize); }
    static QFont callout(QFont::Weight weight = QFont::Normal) {
        return font(kCalloutSize, weight);
    }
    static QFont caption() { return font(kCaptionSize); }

    // The menu-bar panel's window: its painted backdrop, the rim and shadow around it, the
    // bands behind grouped blocks.
    struct Panel {
        static QColor backdrop(bool dark);
        static QColor shellBorder() { return white(1.0, 0.25); }
        static QColor bottomEdge() { return white(1.0, 0.175); }
        // The label colour at alpha 0.08.
        static QColor bandTint(bool dark) { return dark ? white(1.0, 0.08) : black(0.08); }
        static constexpr double kCornerRadius = 16;
        static constexpr double kShadowBlur = 8.5;
        static constexpr double kShadowOffsetY = -4;  // y up: below the panel
        static constexpr double kRimWidth = 2;
        // How the rim and the shadow look, by appearance and system generation.
        struct Shadow {
            double shellBorderWidth = 0;
            bool bottomEdgeVisible = false;
            bool hidesBottomRim = false;
            double rimAlpha = 0;     // black
            double shadowAlpha = 0;  // black
            bool operator==(const Shadow&) const = default;
        };
        static Shadow shadow(bool dark, bool macOS27OrLater);
    };
};

// A colour a view is given: one of the system's named colours, resolved anew for whichever
// appearance it is drawn in, or a fixed one.
struct ThemeColor {
    std::optional<Theme::Tint> tint;
    QColor fixed;

    ThemeColor(Theme::Tint t) : tint(t) {}         // NOLINT: a named colour is a colour
    ThemeColor(QColor c) : fixed(std::move(c)) {}  // NOLINT
    QColor resolve(const Theme& theme) const { return tint ? theme.tint(*tint) : fixed; }
};

}  // namespace lumaren
