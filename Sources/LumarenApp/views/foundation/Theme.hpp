#pragma once

#include <QColor>
#include <QFont>

namespace lumaren {

// The app's look in one place: light or dark (from the platform's appearance), the colours and
// text styles the views name, and the one typeface, DejaVu Sans. One design point is one
// device-independent pixel, so text is sized in pixels, never points.
struct Theme {
    bool dark = false;

    static constexpr const char* kFamily = "DejaVu Sans";

    // The typeface at a pixel size and weight.
    static QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
    // White at a grey level and alpha, as the banner's colours are given.
    static QColor white(double level, double alpha = 1.0);
    static QColor black(double alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

    // The banner.
    struct Banner {
        static QColor scrim(bool reducedTransparency, bool macOS27Capsule);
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
};

}  // namespace lumaren
