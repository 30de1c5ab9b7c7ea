#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace lumaren {

// The system's named symbols, drawn from the bootstrap-icons set that stands in for them. A name
// without an icon draws nothing. Main thread (rendering goes through Qt's SVG renderer).
class SymbolIcons {
public:
    // Every symbol name that draws something.
    static std::vector<std::string> symbols();
    // The icon standing in for a symbol; empty for a name without one. Its file in the set:
    // empty also for the few filled symbols drawn here from the set's outline.
    static QString iconName(std::string_view symbol);
    static QString path(std::string_view symbol);
    static bool has(std::string_view symbol);
    // Whether the system has a symbol of this name (the name the row kit asks before it swaps a
    // filled symbol for its outline).
    static bool hasSymbol(std::string_view symbol) { return has(symbol); }

    // The symbol as an image `pixelSize` square, tinted; a null image for an unknown name.
    static QImage image(std::string_view symbol, int pixelSize, const QColor& tint);
    // Draws the symbol centred in `rect` at `pixelSize`; false when nothing was drawn.
    static bool draw(QPainter& painter, std::string_view symbol, const QRectF& rect,
                     double pixelSize, const QColor& tint);
    // The offset of an image's ink centre (pixels with alpha above 0.15) from its centre, so a
    // glyph can be centred on what it draws rather than on its box.
    static QPointF inkOffset(const QImage& image);
};

}  // namespace lumaren
