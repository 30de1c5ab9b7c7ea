/*
 * Finds the picture file for a display and, where the world names none, draws a gradient PNG the
 * first time it is asked for. The lookup copies the name and seed out of the world, checks that
 * the name stays inside the folder, then tests for the file and writes it under the mutex. The
 * pixels depend only on the seed, the display number and the size, so a deleted picture comes back
 * looking the same. The PNG is built in memory, with zlib doing the compression and the checksums.
 */
#include "Platform/Sim/SimDesktopPictures.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Sim/Layout.hpp"

namespace lumaren::sim {

namespace {

// Most significant byte first, as PNG stores its integers: 2560 goes out as 00 00 0A 00.
void putBig32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void chunk(std::string& out, const char type[4], const std::string& data) {
    // The length counts the data alone, while the checksum below covers the four type letters as
    // well.
    putBig32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    putBig32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size()))));
}

// A colour of its own per display: hues spread by the golden angle from a seeded start.
std::array<double, 3> hueColour(double hue, double saturation, double value) {
    // Whole turns are dropped, so a hue past 1 is allowed: 1.25 becomes 0.25 * 6 = 1.5, which is
    // sector 1 with f = 0.5.
    hue = std::fmod(hue, 1.0) * 6;
    const int sector = static_cast<int>(hue);
    const double f = hue - sector;
    const double p = value * (1 - saturation), q = value * (1 - saturation * f),
                 t = value * (1 - saturation * (1 - f));
    switch (sector % 6) {
        case 0:
            return {value, t, p};
        case 1:
            return {q, value, p};
        case 2:
            return {p, value, t};
        case 3:
            return {p, q, value};
        case 4:
            return {t, p, value};
        default:
            return {value, p, q};
    }
}

}  // namespace

// `rgb` must hold at least width * height * 3 bytes, since the rows are copied by pointer from
// that layout.
std::string encodePng(int width, int height, const std::vector<std::uint8_t>& rgb) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    // The length is passed explicitly because the bytes include zeros, which would otherwise end
    // the string early.
    header +=
        std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);

    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Each row starts with its filter type; 0 means the pixels follow unchanged.
        raw.push_back(0);
        const auto* line = rgb.data() + row * static_cast<std::size_t>(y);
        raw.insert(raw.end(), line, line + row);
    }
    // The buffer starts at zlib's worst case; compress2 then sets `size` to the bytes really used,
    // and the rest is cut off.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string data(size, '\0');
    compress2(reinterpret_cast<Bytef*>(data.data()), &size, raw.data(),
              static_cast<uLong>(raw.size()), 6);
    data.resize(size);
    chunk(png, "IDAT", data);
    chunk(png, "IEND", {});
    return png;
}

std::string seededPicturePng(std::uint64_t seed, std::uint32_t displayNumber, int width,
                             int height) {
    // With seed 0, display 1 gets hue 0.618 and display 2 gets 1.236, wrapped to 0.236, so
    // neighbouring numbers land far apart.
    const double hue =
        std::fmod(static_cast<double>(seed % 997) / 997.0 + displayNumber * 0.618034, 1.0);
    const auto top = hueColour(hue, 0.65, 0.95);
    const auto bottom = hueColour(hue + 0.08, 0.85, 0.45);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Top-left light, bottom-right dark: the picture's orientation shows.
            const double t = (static_cast<double>(x) / width + static_cast<double>(y) / height) / 2;
            for (int c = 0; c < 3; ++c)
                rgb[i++] = static_cast<std::uint8_t>(
                    std::lround(255 * (top[c] * (1 - t) + bottom[c] * t)));
        }
    return encodePng(width, height, rgb);
}

void SimDesktopPictures::useFolders(SystemFolders folders) {
    std::lock_guard lock(mutex_);
    folders_ = std::move(folders);
}

std::optional<std::filesystem::path> SimDesktopPictures::folder() const {
    std::lock_guard lock(mutex_);
    if (!folders_) return std::nullopt;
    return folders_->hostPath(kDesktopPicturesFolder);
}

std::optional<std::filesystem::path> SimDesktopPictures::desktopPicture(
    platform::DisplayID screen) {
    auto core = core_.lock();
    if (!core) return std::nullopt;
    struct Found {
        std::string name;
        bool seeded = true;  // the machine's own picture, made when missing
        std::uint64_t seed = 0;
    };
    const auto found = core->read([&](const World& w, const Layout& l) -> std::optional<Found> {
        for (const auto& s : l.displays) {
            if (s.number != screen || !s.hasScreen) continue;
            const auto* rec = w.findKey(s.key);
            if (!rec) return std::nullopt;
            if (rec->wallpaper) return Found{*rec->wallpaper, false, w.seed};
            return Found{rec->key + ".png", true, w.seed};
        }
        return std::nullopt;
    });
    if (!found) return std::nullopt;
    // The world names a file in the folder, nothing elsewhere.
    const std::filesystem::path name(found->name);
    // A name with a folder in it, such as "a/b.png", differs from its own filename "b.png" and is
    // refused. "." and ".." equal their filenames, so they need their own tests.
    if (name.empty() || name != name.filename() || name == "." || name == "..") return std::nullopt;
    if (auto hit = core->fault("wallpaper", screen);
        hit && hit->value.kind == FaultValue::Kind::absent)
        return std::nullopt;
    // Called before the lock below, because folder() takes the same non-recursive mutex.
    const auto dir = folder();
    if (!dir) return std::nullopt;
    const auto file = *dir / found->name;
    // Held from the test to the write, so a second caller waits and then finds the finished file
    // instead of drawing it again.
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return file;
    // Only the machine's own picture is made on demand; a file the world names must already be
    // there.
    if (!found->seeded) return std::nullopt;
    // A fresh machine's picture, made the first time it is asked for.
    std::filesystem::create_directories(*dir, ec);
    if (!platform::FileIO::writeAtomically(file, seededPicturePng(found->seed, screen)))
        return std::nullopt;
    return file;
}

}  // namespace lumaren::sim
