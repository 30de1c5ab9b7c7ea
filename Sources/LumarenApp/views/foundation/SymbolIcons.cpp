#include "LumarenApp/views/foundation/SymbolIcons.hpp"

#include <QFile>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <map>
#include <string>
#include <vector>

namespace lumaren {

namespace {

Q_LOGGING_CATEGORY(symbolsLog, "lumaren.symbols")

// Where the distribution installs the icon set.
constexpr const char* kIconFolder = "/usr/share/bootstrap-icons/svg/";

const std::map<std::string, std::string, std::less<>>& table() {
    static const std::map<std::string, std::string, std::less<>> t{
        {"sun.min.fill", "brightness-low-fill"},
        {"sun.max.fill", "brightness-high-fill"},
        {"speaker.fill", "volume-off-fill"},
        {"speaker.slash.fill", "volume-mute-fill"},
        {"speaker.wave.1.fill", "volume-down-fill"},
        {"speaker.wave.2.fill", "volume-up-fill"},
        {"speaker.wave.3.fill", "volume-up-fill"},
        {"xmark", "x-lg"},
        // The menu-bar item and the panel's rows; a filled symbol's outline is listed where the
        // set has one, so an inactive badge can show it.
        {"sparkles.tv", "tv"},
        {"cup.and.saucer.fill", "cup-hot-fill"},
        {"cup.and.saucer", "cup-hot"},
        {"sun.min", "brightness-low"},
        {"sun.max", "brightness-high"},
        {"speaker", "volume-off"},
        {"speaker.wave.3", "volume-up"},
        {"chevron.right", "chevron-right"},
        {"checkmark", "check-lg"},
        {"arrow.down.to.line", "arrow-bar-down"},
        {"wrench.and.screwdriver.fill", "tools"},
        {"display", "display"},
        {"display.2", "window-stack"},
        {"rectangle.3.offgrid", "grid-1x2"},
        {"gearshape.fill", "gear-fill"},
        {"gearshape", "gear"},
        {"info.circle", "info-circle"},
        {"exclamationmark.triangle.fill", "exclamation-triangle-fill"},
        {"exclamationmark.triangle", "exclamation-triangle"},
        {"doc.on.doc", "files"},
        {"cursorarrow.motionlines", "cursor"},
        {"circle.lefthalf.filled", "circle-half"},
        {"slider.horizontal.3", "sliders"},
        {"slider.horizontal.below.rectangle", "sliders2"},
        {"rectangle.slash", "slash-square"},
        {"rectangle.on.rectangle", "files"},
        {"cable.connector", "plug"},
        {"camera.filters", "filter-circle"},
        {"eye.slash", "eye-slash"},
        {"paintpalette.fill", "palette-fill"},
        {"paintpalette", "palette"},
        {"hifispeaker.2.fill", "speaker-fill"},
        {"hifispeaker.2", "speaker"},
        {"waveform", "soundwave"},
        {"sun.and.horizon.fill", "sunrise-fill"},
        {"sun.and.horizon", "sunrise"},
        {"tv.fill", "tv-fill"},
        {"tv", "tv"},
        {"eye", "eye"},
        {"keyboard", "keyboard"},
        // The main display's badge: the set has no lettered "M"; display one stands for it.
        {"m.circle.fill", "1-circle-fill"},
        {"m.circle", "1-circle"},
        {"xmark.circle.fill", "x-circle-fill"},
        // The preset list: a row's options and its menu, the new-preset chip.
        {"ellipsis", "three-dots"},
        {"plus", "plus-lg"},
        {"arrow.triangle.2.circlepath", "arrow-repeat"},
        {"pencil", "pencil"},
        {"trash", "trash"},
        // The preset form: its icon choices (with their outlines), the picker chip's chevron
        // and the Connection capture.
        {"sparkles.rectangle.stack", "stars"},
        {"moon.fill", "moon-fill"},
        {"moon", "moon"},
        {"gamecontroller", "controller"},
        {"person.fill", "person-fill"},
        {"person", "person"},
        {"briefcase.fill", "briefcase-fill"},
        {"briefcase", "briefcase"},
        {"chevron.down", "chevron-down"},
        {"power", "power"},
        // The settings window's sidebar.
        {"aspectratio", "aspect-ratio"},
        {"speaker.wave.2", "volume-up"},
        {"rectangle.2.swap", "arrow-left-right"},
        {"bookmark", "bookmark"},
        {"wrench.and.screwdriver", "tools"},
        {"terminal", "terminal"},
        {"arrow.down.circle", "arrow-down-circle"},
        {"bubble.left", "chat-left"},
        {"hand.raised", "hand-index"},
        {"gearshape.2", "gear-wide-connected"},
        // The demonstration's preset.
        {"book", "book"},
        // The image adjustment rows and buttons. The set letters only R, so the colour channels
        // share a ringed dot (gamma) and a disc (gain) in their channel's colour.
        {"circle.righthalf.filled", "circle-half"},
        {"sparkle", "stars"},
        {"bolt.fill", "lightning-charge-fill"},
        {"thermometer.medium", "thermometer-half"},
        {"chart.bar.fill", "bar-chart-fill"},
        {"r.circle", "record-circle"},
        {"g.circle", "record-circle"},
        {"b.circle", "record-circle"},
        {"r.circle.fill", "circle-fill"},
        {"g.circle.fill", "circle-fill"},
        {"b.circle.fill", "circle-fill"},
        {"pause.circle", "pause-circle"},
        {"play.circle", "play-circle"},
        {"arrow.counterclockwise", "arrow-counterclockwise"},
        // The screen colour picker's button; the set has no half-full dropper for the sampling.
        {"eyedropper", "eyedropper"},
        {"eyedropper.halffull", "eyedropper"},
    };
    return t;
}

struct DrawnIcon {
    const char* name;
    const char* svg;
};

// Filled symbols the set draws only in outline, drawn here from its outline's shape: a `.fill`
// name is drawn filled, as the system draws it.
const std::map<std::string, DrawnIcon, std::less<>>& drawn() {
    static const std::map<std::string, DrawnIcon, std::less<>> t{
        // The controller's body filled, its cross and buttons cut out of it.
        {"gamecontroller.fill",
         {"controller-fill",
          R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
          R"(<path fill-rule="evenodd" d="M3.051 3.26a.5.5 0 0 1 .354-.613l1.932-.518a.5.5 0 0 1 )"
          R"(.62.39c.655-.079 1.35-.117 2.043-.117.72 0 1.443.041 2.12.126a.5.5 0 0 1 .622-.399)"
          R"(l1.932.518a.5.5 0 0 1 .306.729c.14.09.266.19.373.297.408.408.78 1.05 1.095 1.772.32)"
          R"(.733.599 1.591.805 2.466.206.875.34 1.78.364 2.606.024.816-.059 1.602-.328 2.21a1.42 )"
          R"(1.42 0 0 1-1.445.83c-.636-.067-1.115-.394-1.513-.773-.245-.232-.496-.526-.739-.808)"
          R"(-.126-.148-.25-.292-.368-.423-.728-.804-1.597-1.527-3.224-1.527-1.627 0-2.496.723)"
          R"(-3.224 1.527-.119.131-.242.275-.368.423-.243.282-.494.575-.739.808-.398.38-.877.706)"
          R"(-1.513.773a1.42 1.42 0 0 1-1.445-.83c-.27-.608-.352-1.395-.329-2.21.024-.826.16-1.73)"
          R"(.365-2.606.206-.875.486-1.733.805-2.466.315-.722.687-1.364 1.094-1.772a2.34 2.34 0 0 1 )"
          R"(.433-.335.504.504 0 0 1-.028-.079zM11.5 6.027a.5.5 0 1 1-1 0 .5.5 0 0 1 1 0zm-1.5 )"
          R"(1.5a.5.5 0 1 0 0-1 .5.5 0 0 0 0 1zm2.5-.5a.5.5 0 1 1-1 0 .5.5 0 0 1 1 0zm-1.5 1.5a.5.5 )"
          R"(0 1 0 0-1 .5.5 0 0 0 0 1zm-6.5-3h1v1h1v1h-1v1h-1v-1h-1v-1h1v-1z"/></svg>)"}},
    };
    return t;
}

}  // namespace

std::vector<std::string> SymbolIcons::symbols() {
    std::vector<std::string> out;
    for (const auto& [name, icon] : table()) out.push_back(name);
    for (const auto& [name, icon] : drawn()) out.push_back(name);
    return out;
}

QString SymbolIcons::iconName(std::string_view symbol) {
    if (const auto it = drawn().find(symbol); it != drawn().end())
        return QString::fromLatin1(it->second.name);
    const auto it = table().find(symbol);
    return it == table().end() ? QString() : QString::fromStdString(it->second);
}

QString SymbolIcons::path(std::string_view symbol) {
    const auto it = table().find(symbol);
    if (it == table().end()) return {};
    return QString::fromLatin1(kIconFolder) + QString::fromStdString(it->second) +
           QStringLiteral(".svg");
}

bool SymbolIcons::has(std::string_view symbol) {
    if (drawn().count(symbol)) return true;
    const auto file = path(symbol);
    return !file.isEmpty() && QFile::exists(file);
}

QImage SymbolIcons::image(std::string_view symbol, int pixelSize, const QColor& tint) {
    static QHash<QString, QImage> cache;
    const auto own = drawn().find(symbol);
    // A drawn icon's name stands where a file would, for the cache.
    const QString file = own != drawn().end()
                             ? QStringLiteral(":drawn/") + QString::fromLatin1(own->second.name)
                             : path(symbol);
    if (file.isEmpty() && !symbol.empty()) {
        // A symbol asked for and drawn as nothing is a gap in the table: said once per name
        // (the view tests fail on it).
        static QSet<QString> told;
        const auto name = QString::fromUtf8(symbol.data(), qsizetype(symbol.size()));
        if (!told.contains(name)) {
            told.insert(name);
            qCWarning(symbolsLog, "no icon for the symbol \"%s\"", qPrintable(name));
        }
    }
    if (file.isEmpty() || pixelSize <= 0) return {};
    const auto key = file + QLatin1Char('@') + QString::number(pixelSize) + QLatin1Char('#') +
                     QString::number(tint.rgba(), 16);
    if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
    QSvgRenderer renderer;
    if (own != drawn().end())
        renderer.load(QByteArray(own->second.svg));
    else
        renderer.load(file);
    if (!renderer.isValid()) return {};
    QImage out(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, pixelSize, pixelSize));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), tint);
    }
    cache.insert(key, out);
    return out;
}

bool SymbolIcons::draw(QPainter& painter, std::string_view symbol, const QRectF& rect,
                       double pixelSize, const QColor& tint) {
    const auto img = image(symbol, qRound(pixelSize), tint);
    if (img.isNull()) return false;
    const QRectF target(rect.center().x() - img.width() / 2.0,
                        rect.center().y() - img.height() / 2.0, img.width(), img.height());
    painter.drawImage(target, img);
    return true;
}

QPointF SymbolIcons::inkOffset(const QImage& image) {
    if (image.isNull()) return {};
    const auto img = image.convertToFormat(QImage::Format_ARGB32);
    int minX = img.width(), minY = img.height(), maxX = -1, maxY = -1;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(row[x]) > 0.15 * 255) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
    }
    if (maxX < 0) return {};
    return {(minX + maxX + 1) / 2.0 - img.width() / 2.0,
            (minY + maxY + 1) / 2.0 - img.height() / 2.0};
}

}  // namespace lumaren
