#pragma once

#include <QImage>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "Platform/DesktopPictures.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

// Small thumbnails of the pictures the desktop shows on each display, for the arrangement
// editor and the settings window. A display number keeps the first picture loaded for it for
// the life of the process; a load that found nothing is tried again next time. One per process
// (the composition root owns it); its cache is the main loop's, the decoding runs off it.
class DesktopWallpaper {
public:
    // What the editor and the settings window ask for.
    static constexpr int kThumbnailPixels = 400;
    // The most a picture may take to decode (a format that can't scale while it decodes reads
    // the whole picture first): beyond it the picture counts as missing instead of the process
    // paging.
    static constexpr int kAllocationLimitMB = 256;
    // A decode that takes longer than this counts as missing.
    static constexpr double kDecodeTimeout = 30.0;

    struct Dependencies {
        platform::MainLoop& loop;
        platform::Screens& screens;
        platform::DesktopPictures& pictures;
    };

    explicit DesktopWallpaper(Dependencies dependencies);

    // The thumbnail of the display's desktop picture, at most `maxPixel` on its longer side;
    // none without a screen or a picture.
    platform::Task<std::optional<QImage>> image(platform::DisplayID display, int maxPixel);
    // What the cache holds for the display.
    std::optional<QImage> cached(platform::DisplayID display) const;

    // The picture file scaled to at most `maxPixel` on its longer side (never enlarged) and
    // turned upright by its orientation; none when it can't be read. Any thread.
    static std::optional<QImage> downsample(const std::filesystem::path& file, int maxPixel);

    // Called on the thread that decodes, before it does (tests watch where decoding runs).
    std::function<void()> onDecode;

private:
    Dependencies d_;
    std::map<platform::DisplayID, QImage> cache_;
};

}  // namespace lumaren
