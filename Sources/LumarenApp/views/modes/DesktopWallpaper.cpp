#include "LumarenApp/views/modes/DesktopWallpaper.hpp"

#include <set>

#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "Platform/Runtime/CGHelpers.hpp"
#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

DesktopWallpaper::DesktopWallpaper(Dependencies dependencies) : d_(dependencies) {}

std::optional<QImage> DesktopWallpaper::cached(platform::DisplayID display) const {
    if (auto it = cache_.find(display); it != cache_.end()) return it->second;
    return std::nullopt;
}

std::optional<QImage> DesktopWallpaper::downsample(const std::filesystem::path& file,
                                                   int maxPixel) {
    if (maxPixel <= 0) return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    reader.setAllocationLimit(kAllocationLimitMB);
    reader.setAutoTransform(true);
    QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty()) return std::nullopt;
    const int longer = std::max(stored.width(), stored.height());
    const double factor = longer > maxPixel ? static_cast<double>(maxPixel) / longer : 1.0;
    const QSize target(std::max(1, static_cast<int>(std::lround(stored.width() * factor))),
                       std::max(1, static_cast<int>(std::lround(stored.height() * factor))));
    // Formats that can scale while decoding (JPEG, and this Qt's PNG reader, row by row) do so;
    // the others decode whole and are scaled after.
    const bool scalesWhileDecoding = reader.supportsOption(QImageIOHandler::ScaledSize);
    if (scalesWhileDecoding && target != stored) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (std::max(image.width(), image.height()) > maxPixel)
        image =
            image.scaled(QSize(maxPixel, maxPixel), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // One point per pixel.
    image.setDevicePixelRatio(1.0);
    return image;
}

platform::Task<std::optional<QImage>> DesktopWallpaper::image(platform::DisplayID display,
                                                              int maxPixel) {
    if (auto hit = cached(display)) co_return hit;
    bool hasScreen = false;
    for (const auto& s : d_.screens.screens())
        if (s.displayNumber == display) {
            hasScreen = true;
            break;
        }
    if (!hasScreen) co_return std::nullopt;
    // The picture on its way is work the app still has to do: it is not at rest, for the
    // system's tools, until the picture is in.
    const auto reading = platform::Motion::Token::start();
    // Finding the file may touch the disk, and decoding always does: both off the main loop.
    auto& pictures = d_.pictures;
    auto onDecode = this->onDecode;
    // Named, not a temporary of the co_await expression: GCC 12 destroys the lambda's captures
    // there twice.
    auto decoding = platform::CGHelpers::runWithTimeout(
        kDecodeTimeout, std::optional<QImage>{},
        [&pictures, display, maxPixel, onDecode]() -> std::optional<QImage> {
            const auto file = pictures.desktopPicture(display);
            if (!file) return std::nullopt;
            if (onDecode) onDecode();
            return downsample(*file, maxPixel);
        });
    auto decoded = co_await decoding;
    if (decoded) {
        // Display numbers of screens that are gone are not coming back (a replugged display
        // gets a new one): their pictures leave the cache, so it holds the screens of now.
        std::set<platform::DisplayID> present;
        for (const auto& screen : d_.screens.screens()) present.insert(screen.displayNumber);
        std::erase_if(cache_, [&](const auto& entry) { return !present.count(entry.first); });
        cache_[display] = *decoded;
    }
    co_return decoded;
}

}  // namespace lumaren
