/*
 * Supplies menu-bar symbols from SVG files and turns finished status-item images into Qt images.
 * The lookup loads the file for a name and hands out its size with a draw function, which paints
 * on a Qt canvas and copies the pixels into the caller's RGBA buffer. The other function goes the
 * opposite way, from an RGBA bitmap to a QImage, and colours it if it is a template.
 */
#include "LumarenApp/shell/MenuBarSymbols.hpp"

#include <QPainter>
#include <QSvgRenderer>
#include <memory>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {
constexpr double kSymbolHeight = 16;
}

SymbolLookup menuBarSymbols() {
    return [](const std::string& name) -> std::optional<SymbolArt> {
        const auto file = SymbolIcons::path(name);
        if (file.isEmpty()) return std::nullopt;
        // Shared with the draw function, which outlives this call and must be copyable to fit in a
        // std::function.
        auto renderer = std::make_shared<QSvgRenderer>(file);
        if (!renderer->isValid()) return std::nullopt;
        const auto box = renderer->viewBoxF();
        // A view box of 24 by 12 has the aspect 2 and gives 32 by 16 points; one without height
        // counts as square.
        const double aspect = box.height() > 0 ? box.width() / box.height() : 1;
        SymbolArt art;
        art.points = {kSymbolHeight * aspect, kSymbolHeight};
        art.draw = [renderer](platform::StatusItemBitmap& target, double scale,
                              const platform::Rect& rect) {
            QImage canvas(target.pixelsWide, target.pixelsHigh,
                          QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            {
                // The block ends the painter before the canvas is read.
                QPainter p(&canvas);
                p.setRenderHint(QPainter::Antialiasing);
                renderer->render(&p, QRectF(rect.origin.x * scale, rect.origin.y * scale,
                                            rect.size.width * scale, rect.size.height * scale));
            }
            // Undoes the premultiplied alpha and puts the bytes in the order R, G, B, A, as the
            // target holds them.
            const auto rgba = canvas.convertToFormat(QImage::Format_RGBA8888);
            // The rows are written in place, so target.rgba must already have width × height × 4
            // bytes, as MenuBarIcon::symbol allots them.
            for (int y = 0; y < target.pixelsHigh; ++y) {
                const auto* line = rgba.constScanLine(y);
                std::copy(
                    line, line + target.pixelsWide * 4,
                    target.rgba.begin() + static_cast<std::ptrdiff_t>(y) * target.pixelsWide * 4);
            }
        };
        return art;
    };
}

QImage statusItemQImage(const platform::StatusItemImage& image, const QColor& tint) {
    if (image.representations.empty()) return {};
    const auto& best = image.representations.back();
    QImage out(best.pixelsWide, best.pixelsHigh, QImage::Format_RGBA8888);
    for (int y = 0; y < best.pixelsHigh; ++y)
        std::copy(best.rgba.begin() + static_cast<std::ptrdiff_t>(y) * best.pixelsWide * 4,
                  best.rgba.begin() + static_cast<std::ptrdiff_t>(y + 1) * best.pixelsWide * 4,
                  out.scanLine(y));
    if (!image.isTemplate) return out;
    QImage tinted(out.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(0, 0, out);
        // SourceIn keeps the tint in proportion to the alpha already drawn and drops the drawn
        // colours: under an opaque tint, a pixel of alpha 127 becomes the tint at alpha 127.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), tint);
    }
    return tinted;
}

}  // namespace lumaren
