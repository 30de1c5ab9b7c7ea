/*
 * Draws a widget window a second time onto a paint device that keeps no pixels, records the text
 * runs and glyph images, and measures their contrast against a picture of the same window.
 * drawnInk runs the recording: an application-wide event filter notes the widget about to paint,
 * and the drawing calls that follow are credited to it through the InkRecorder that filter and
 * paint engine share. The paint event therefore has to arrive before the drawing it covers.
 * contrastFailures then takes the commonest colour around the ink from the picture, computes the
 * ratio, and separates shortfalls that an accepted rule explains from real failures.
 */
#include "LumarenApp/ContrastCheck.hpp"

#include <QApplication>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren::testing {

namespace {

// Undoes the sRGB curve for one 0 to 255 channel. Values up to 10 take the straight part (10 / 255
// = 0.039), 11 and above the power curve.
double channel(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored: a translucent colour
// must be composited first.
double luminance(const QColor& c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

QString hex(const QColor& c, bool alpha) {
    return c.name(alpha ? QColor::HexArgb : QColor::HexRgb);
}

// A one-colour image with see-through surroundings is a glyph; its colour and strongest alpha.
std::optional<QColor> glyphColour(const QImage& image) {
    // The limit is in the image's own pixels, whatever size it is drawn at.
    if (image.isNull() || image.width() > 96 || image.height() > 96) return std::nullopt;
    // ARGB32 is not premultiplied, so a half-transparent edge pixel still reads as the stroke's
    // full colour, and a scan line can be read as QRgb values.
    const QImage im = image.convertToFormat(QImage::Format_ARGB32);
    long long r = 0, g = 0, b = 0, inked = 0, clear = 0;
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0}, maxAlpha = 0;
    for (int y = 0; y < im.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(im.constScanLine(y));
        for (int x = 0; x < im.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            // Pixels with alpha from 40 to 159 are soft edges: they count neither as surroundings
            // nor as ink.
            if (a < 40) ++clear;
            if (a < 160) continue;
            const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
            r += c[0];
            g += c[1];
            b += c[2];
            maxAlpha = std::max(maxAlpha, a);
            ++inked;
        }
    }
    const long long all = static_cast<long long>(im.width()) * im.height();
    // At least a fifth of the image must be clear, so a filled tile is no glyph: 16 by 16 is 256
    // pixels and needs 52 clear ones. The minimum of six inked pixels also keeps the averages
    // below from dividing by zero.
    if (inked < 6 || clear * 5 < all) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (hi[i] - lo[i] > 40) return std::nullopt;  // a picture, not a glyph
    // A stroke thinner than a pixel never reaches its colour's full alpha: within a tenth of
    // opaque is taken as opaque.
    return QColor(int(r / inked), int(g / inked), int(b / inked), maxAlpha >= 230 ? 255 : maxAlpha);
}

// Records what reaches it: text runs and glyph images, with the widget being painted.
class InkRecorder final : public QObject {
public:
    explicit InkRecorder(QWidget& window) : window_(window) {}

    std::vector<DrawnInk> ink;

    // Sees paint events before the widgets handle them, so the widget is already current when its
    // drawing calls arrive. Returning false lets the event go on; swallowing it would leave
    // nothing drawn to record.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget == &window_ || window_.isAncestorOf(widget)) enter(widget);
        }
        return false;
    }

    void text(const QPointF& at, const QTextItem& item, QPainter& painter) {
        const QString text = item.text();
        if (text.trimmed().isEmpty()) return;
        const QFont font = item.font();
        const QFontMetricsF metrics(font);
        // The point given is on the baseline, so the box starts one ascent above it.
        const QRectF logical(at.x(), at.y() - metrics.ascent(), metrics.horizontalAdvance(text),
                             metrics.ascent() + metrics.descent());
        QColor colour = painter.pen().color();
        // pixelSize() is -1 for a font set in points, which is then converted at 96 dpi: 12 pt
        // becomes 16 px. Bold starts at DemiBold.
        record(text, logical, colour, painter,
               font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0,
               font.weight() >= QFont::DemiBold);
    }

    void image(const QRectF& target, const QImage& image, QPainter& painter) {
        const auto colour = glyphColour(image);
        if (!colour) return;
        // The empty text is what marks a glyph from here on; size and weight play no part in its
        // required ratio.
        record(QString(), target, *colour, painter, 0, false);
    }

private:
    void enter(QWidget* widget) {
        current_ = widget;
        // What of the widget its ancestors let show, in the window's coordinates.
        QRect shown(QPoint(0, 0), widget->size());
        // Clips the widget by one ancestor after another while moving into that ancestor's
        // coordinates. A label 100 wide at x = 150 in a parent 200 wide keeps the 50 pixels from
        // 150 to 199. For the window itself the loop does not run.
        for (QWidget* w = widget; w != &window_; w = w->parentWidget()) {
            QWidget* parent = w->parentWidget();
            // A separate top-level window among the descendants has no place in this window's
            // picture. The empty area makes record drop what it draws.
            if (!parent || w->isWindow()) {
                visible_ = QRect();
                return;
            }
            shown.translate(w->pos());
            shown &= parent->rect();
        }
        visible_ = shown;
        const QString name = widget->accessibleName();
        name_ = QString::fromLatin1(widget->metaObject()->className()) +
                (name.isEmpty() ? QString() : " \"" + name + "\"");
        // A widget without an accessible name borrows its parent's, so that a message can still
        // tell where it is.
        if (auto* owner = widget->parentWidget();
            name.isEmpty() && owner && !owner->accessibleName().isEmpty())
            name_ += " in \"" + owner->accessibleName() + "\"";
    }

    // Brings an ink into window coordinates, cuts it to what shows, and stores it under the
    // current widget.
    void record(const QString& text, const QRectF& logical, QColor colour, QPainter& painter,
                double pixelSize, bool bold) {
        if (!current_) return;
        const QTransform& toDevice = painter.deviceTransform();
        QRectF rect = toDevice.mapRect(logical) & QRectF(visible_);
        // The clip rectangle is in the painter's logical coordinates, so it is mapped too. It is
        // empty when no clip is set, and without the check that would discard unclipped ink.
        if (painter.hasClipping()) rect &= toDevice.mapRect(painter.clipBoundingRect());
        if (rect.width() < 1 || rect.height() < 1) return;
        // Opacity is folded into the alpha, so later steps need one number: an opaque pen at
        // opacity 0.5 is stored about half transparent.
        colour.setAlphaF(float(colour.alphaF() * painter.opacity()));
        if (colour.alpha() == 0) return;
        ink.push_back({text, rect, colour, pixelSize, bold, current_, name_});
    }

    QWidget& window_;
    QPointer<QWidget> current_;
    QRect visible_;
    QString name_;
};

class InkEngine final : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating what an engine lacks, so text and
    // images arrive whole.
    explicit InkEngine(InkRecorder& recorder) : QPaintEngine(AllFeatures), recorder_(recorder) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    // Nothing is copied here because the recorder reads pen, opacity, transform and clip from the
    // painter at the moment of drawing.
    void updateState(const QPaintEngineState&) override {}
    Type type() const override { return User; }
    void drawPixmap(const QRectF& r, const QPixmap& pm, const QRectF&) override {
        recorder_.image(r, pm.toImage(), *painter());
    }
    void drawImage(const QRectF& r, const QImage& image, const QRectF&,
                   Qt::ImageConversionFlags) override {
        recorder_.image(r, image, *painter());
    }
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        recorder_.text(p, item, *painter());
    }
    // Shapes and lines are not what this measures.
    void drawPath(const QPainterPath&) override {}
    // The base class turns its default line and rectangle calls into paths or polygons, so the two
    // empty overrides swallow those as well.
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}

private:
    InkRecorder& recorder_;
};

class InkDevice final : public QPaintDevice {
public:
    // The engine keeps a reference to the recorder, which must outlive the device.
    InkDevice(InkRecorder& recorder, QSize size, int dpi)
        : engine_(recorder), size_(size), dpi_(dpi) {}
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmWidthMM:
                // Millimetres from pixels at 25.4 per inch in whole numbers: 960 pixels at 96 dpi
                // give 254.
                return size_.width() * 254 / (10 * dpi_);
            case PdmHeightMM:
                return size_.height() * 254 / (10 * dpi_);
            case PdmNumColors:
                return INT_MAX;
            case PdmDepth:
                return 32;
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return dpi_;
            case PdmDevicePixelRatio:
                // A ratio of 1 keeps device coordinates equal to the window's own, which the
                // visible area is expressed in.
                return 1;
            case PdmDevicePixelRatioScaled:
                return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    // Mutable because paintEngine() is const but must hand out a non-const engine.
    mutable InkEngine engine_;
    QSize size_;
    int dpi_;
};

// The colour most of the pixels around `rect` share.
QColor backgroundAround(const QImage& picture, const QRectF& rect) {
    // Window coordinates are used directly as pixel positions, so the picture must have one pixel
    // per window unit. The three-pixel margin brings in more background around tight ink.
    const QRect area = rect.toAlignedRect().adjusted(-3, -3, 3, 3) & picture.rect();
    std::map<unsigned, std::pair<int, std::array<long long, 3>>> bins;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            // Five bits of each channel form the key, so near shades share a bin: 250 and 255 both
            // give 31, while 247 gives 30.
            const unsigned key = (unsigned(qRed(p)) >> 3) << 10 | (unsigned(qGreen(p)) >> 3) << 5 |
                                 (unsigned(qBlue(p)) >> 3);
            auto& bin = bins[key];
            ++bin.first;
            bin.second[0] += qRed(p);
            bin.second[1] += qGreen(p);
            bin.second[2] += qBlue(p);
        }
    const std::pair<int, std::array<long long, 3>>* best = nullptr;
    // The comparison is strict, so of two equally full bins the one with the lower key wins.
    for (const auto& [key, bin] : bins)
        if (!best || bin.first > best->first) best = &bin;
    // No pixel was read, because the area lies outside the picture.
    if (!best) return Qt::white;
    // The mean of the bin's real pixels, which is closer to the drawn colour than the bin's
    // rounded key.
    return QColor(int(best->second[0] / best->first), int(best->second[1] / best->first),
                  int(best->second[2] / best->first));
}

}  // namespace

// The lighter colour goes on top, so argument order does not matter. Black and white give 1.05 /
// 0.05 = 21.
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The result is opaque, and the alpha of `under` is not looked at. White at 40 % over black gives
// 255 * 0.4 = 102 in each channel.
QColor composite(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    const auto mix = [a](int o, int u) { return int(std::lround(o * a + u * (1 - a))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()),
                  mix(over.blue(), under.blue()));
}

std::vector<DrawnInk> drawnInk(QWidget& window) {
    InkRecorder recorder(window);
    // The device takes the window's own dpi so that fonts set in points measure as they do on
    // screen.
    InkDevice device(recorder, window.size(), window.logicalDpiY());
    // Installed on the application because child widgets receive their own paint events, which a
    // filter on the window alone would not see. It must come off again before the recorder goes
    // out of scope.
    qApp->installEventFilter(&recorder);
    window.render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    qApp->removeEventFilter(&recorder);
    return std::move(recorder.ink);
}

std::string ContrastFinding::describe() const {
    std::ostringstream out;
    const auto& r = ink.rect;
    // Only the printed ratio is rounded: 4.497 shows as 4.5:1 and still falls short of 4.5.
    out << (ink.text.isEmpty() ? "glyph" : "text \"" + ink.text.toStdString() + "\"") << " of "
        << ink.widgetName.toStdString() << " at (" << int(r.x()) << ", " << int(r.y())
        << "): " << std::round(ratio * 100) / 100 << ":1, needs " << required << ":1 ("
        << hex(ink.colour, true).toStdString() << " on " << hex(background, false).toStdString()
        << ")";
    if (!accepted.empty()) out << ", accepted: " << accepted;
    return out.str();
}

namespace {

// The tolerance covers red, green and blue; alpha may differ by 2 at most, even with a tolerance
// of 0.
bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= 2;
}

bool inView(const DrawnInk& ink, const char* objectName) {
    // Starts at the widget itself, and finds nothing if that widget has since been deleted.
    for (const QWidget* w = ink.widget; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String(objectName)) return true;
    return false;
}

// The named colours of both looks.
std::vector<QColor> tints(std::initializer_list<Theme::Tint> names) {
    std::vector<QColor> out;
    // Both looks are listed, so a match does not depend on which one the window is using.
    for (const bool dark : {false, true})
        for (const auto t : names) out.push_back(Theme{dark}.tint(t));
    return out;
}

std::vector<QColor> allTints() {
    using T = Theme::Tint;
    return tints({T::blue, T::green, T::orange, T::red, T::purple, T::yellow, T::teal, T::indigo,
                  T::pink, T::gray});
}

bool oneOf(const QColor& c, const std::vector<QColor>& colours, int tolerance) {
    for (const auto& k : colours)
        if (near(c, k, tolerance)) return true;
    return false;
}

}  // namespace

const std::vector<AcceptedInk>& designColours() {
    // The first matching entry supplies the reason, so order counts: a blue glyph in the image
    // adjustment is explained as a row symbol, not as the active button.
    static const std::vector<AcceptedInk> table{
        {"a badge's glyph is white on its colour (the rows' badges, the Night Shift circle)",
         [](const DrawnInk& ink, const QColor& background) {
             // The background is measured from the picture rather than taken from the theme, hence
             // its wider tolerance of 12.
             return ink.text.isEmpty() && near(ink.colour, Qt::white, 3) &&
                    oneOf(background, allTints(), 12);
         }},
        {"captions and group titles are an opaque grey 0.4 in the light look",
         [](const DrawnInk& ink, const QColor&) {
             return !ink.text.isEmpty() && near(ink.colour, Theme{false}.groupHeader(), 0);
         }},
        {"group titles are white at 40 % in the dark look",
         [](const DrawnInk& ink, const QColor&) {
             return !ink.text.isEmpty() && near(ink.colour, Theme{true}.groupHeader(), 0);
         }},
        {"the image adjustment's warning triangle is yellow",
         [](const DrawnInk& ink, const QColor&) {
             return ink.text.isEmpty() && inView(ink, "ImageAdjustmentView") &&
                    oneOf(ink.colour, tints({Theme::Tint::yellow}), 3);
         }},
        {"the image adjustment's row symbols take their row's colour",
         [](const DrawnInk& ink, const QColor&) {
             using T = Theme::Tint;
             return ink.text.isEmpty() && inView(ink, "ImageAdjustmentView") &&
                    oneOf(ink.colour, tints({T::blue, T::red, T::green}), 3);
         }},
        {"the image adjustment's active button is blue on a blue tint",
         [](const DrawnInk& ink, const QColor&) {
             // Text and glyphs both match here, unlike in the two entries above.
             return inView(ink, "ImageAdjustmentView") &&
                    oneOf(ink.colour, tints({Theme::Tint::blue}), 3);
         }},
    };
    return table;
}

std::vector<ContrastFinding> contrastFailures(QWidget& window, const QImage& picture,
                                              const std::vector<AcceptedInk>& accepted,
                                              std::vector<ContrastFinding>* acceptedOut) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    std::vector<ContrastFinding> out;
    for (auto& ink : drawnInk(window)) {
        // Disabled controls are exempt.
        if (ink.widget && !ink.widget->isEnabled()) continue;
        // 18.66 sits just under 14 pt at 96 dpi (14 * 96 / 72 = 18.667), so bold text of that size
        // counts as large.
        const bool large = ink.pixelSize >= 24 || (ink.bold && ink.pixelSize >= 18.66);
        const double required = ink.text.isEmpty() || large ? 3.0 : 4.5;
        const QColor background = backgroundAround(image, ink.rect);
        // Translucent ink is judged by the colour it makes on this background, since the ratio
        // ignores alpha.
        const double ratio = contrastRatio(composite(ink.colour, background), background);
        // The tiny allowance keeps a ratio that equals the limit from failing through
        // floating-point error.
        if (ratio + 1e-9 >= required) continue;
        // The ink is moved out here; from now on only finding.ink may be read.
        ContrastFinding finding{std::move(ink), background, ratio, required, {}};
        const auto given = std::find_if(accepted.begin(), accepted.end(), [&](const auto& a) {
            return a.matches(finding.ink, background);
        });
        if (given == accepted.end()) {
            // Without a matching rule it is a failure. An accepted shortfall is dropped when the
            // caller passes no list for it.
            out.push_back(std::move(finding));
        } else if (acceptedOut) {
            finding.accepted = given->why;
            acceptedOut->push_back(std::move(finding));
        }
    }
    return out;
}

}  // namespace lumaren::testing
