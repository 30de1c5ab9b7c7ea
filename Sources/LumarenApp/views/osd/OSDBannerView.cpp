#include "LumarenApp/views/osd/OSDBannerView.hpp"

#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

constexpr double kInset = 30;

double bodyRadius(BannerLook look) {
    return look.segmentedCapsule ? 33 : 20;
}

QSizeF bodySize(BannerLook look) {
    return look.segmentedCapsule ? QSizeF(308, 66) : QSizeF(292, 64);
}

// The labelled layout's content box: the body less its padding.
QRectF labelledContent(BannerLook look) {
    const auto b = OSDBannerView::body(look);
    return QRectF(b.left() + 16, b.top() + 10, b.width() - 32, b.height() - 24);
}

constexpr double kSymbolBox = 16;
constexpr double kRowSpacing = 4;

QRectF labelledRow(BannerLook look) {
    const auto c = labelledContent(look);
    // Caption 16 high, 7 apart, row 16 high, centred in the content box.
    const double top = c.top() + (c.height() - 39) / 2;
    return QRectF(c.left(), top + 23, c.width(), 16);
}

QRectF labelledTrack(BannerLook look) {
    const auto row = labelledRow(look);
    return QRectF(row.left() + kSymbolBox + kRowSpacing, row.top() - 1,
                  row.width() - 2 * (kSymbolBox + kRowSpacing), 16);
}

// The segmented row's design box, scaled into the body.
struct SegmentedFrame {
    double scale;
    QPointF origin;  // the design box's top-left in window coordinates
    double designW, designH;
};

SegmentedFrame segmentedFrame(BannerLook look) {
    const auto b = OSDBannerView::body(look);
    const double w = OSDBannerLayout::kSegmentedDesignWidth(look.segmentedCapsule);
    const double h = OSDBannerLayout::kSegmentedDesignHeight(look.segmentedCapsule);
    const double s = OSDBannerLayout::segmentedScale(look.segmentedCapsule, b.width());
    return {s, QPointF(b.center().x() - w * s / 2, b.center().y() - h * s / 2), w, h};
}

QRectF segmentedBar(BannerLook look) {
    const auto f = segmentedFrame(look);
    const double cy = f.designH / 2 - 0.25;
    return QRectF(f.origin.x() + OSDBannerLayout::kSymbolColumn * f.scale,
                  f.origin.y() + (cy - 2) * f.scale, OSDBannerLayout::kBarWidth * f.scale,
                  4 * f.scale);
}

QPainterPath segmentsPath(const QRectF& r) {
    QPainterPath path;
    const double radius = r.height() * 0.5;
    for (int i = 0; i < OSDBannerLayout::kSegments; ++i) {
        const QRectF seg(r.left() + i * OSDBannerLayout::kSegmentStride, r.top(),
                         OSDBannerLayout::kSegmentWidth, r.height());
        if (i == 0 || i == OSDBannerLayout::kSegments - 1) {
            // Only the outer ends are round: a rounded rectangle joined with a square half.
            QPainterPath round;
            round.addRoundedRect(seg, radius, radius);
            QPainterPath square;
            square.addRect(i == 0
                               ? QRectF(seg.center().x(), seg.top(), seg.width() / 2, seg.height())
                               : QRectF(seg.left(), seg.top(), seg.width() / 2, seg.height()));
            path.addPath(round.united(square));
        } else {
            path.addRect(seg);
        }
    }
    return path;
}

void capsule(QPainter& p, const QRectF& r, const QColor& colour) {
    if (r.width() <= 0) return;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double radius = std::min(r.height(), r.width()) / 2;
    p.drawRoundedRect(r, radius, radius);
}

}  // namespace

QSizeF OSDBannerView::windowSize(BannerLook look) {
    const auto s = bodySize(look);
    return {s.width() + 2 * kInset, s.height() + 2 * kInset};
}

QRectF OSDBannerView::body(BannerLook look) {
    return QRectF(QPointF(kInset, kInset), bodySize(look));
}

QRectF OSDBannerView::windowRect(BannerLook look, bool opaque) {
    return opaque ? body(look) : QRectF(QPointF(0, 0), windowSize(look));
}

QRectF OSDBannerView::hoverRect(BannerLook look) {
    return body(look).adjusted(-3, -3, 3, 3);
}

QRectF OSDBannerView::badgeRect(BannerLook look, bool opaque) {
    const auto b = body(look);
    if (opaque) return QRectF(b.left() + 1, b.top() + 1, 18, 18);
    return QRectF(b.left() - 2.5, b.top() - 2.5, 18, 18);
}

QRectF OSDBannerView::sliderRect(BannerLook look) {
    if (look.segmentedCapsule) {
        const auto bar = segmentedBar(look);
        return QRectF(bar.left(), bar.center().y() - 8, bar.width(), 16);
    }
    return labelledTrack(look);
}

double OSDBannerView::sliderLevel(BannerLook look, double x) {
    const auto r = sliderRect(look);
    return std::clamp((x - r.left() - kKnob / 2) / (r.width() - kKnob), 0.0, 1.0);
}

QImage OSDBannerView::render(const OSDBannerModel& model, const Options& options) {
    const auto window = windowRect(options.look, options.opaque);
    QImage image(window.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.translate(-window.topLeft());
    paint(p, model, options);
    return image;
}

void OSDBannerView::paint(QPainter& p, const OSDBannerModel& model, const Options& o) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paintBody(p, o);
    p.save();
    p.setOpacity(std::clamp(o.contentOpacity, 0.0, 1.0));
    if (o.glass && o.contentScale != 1) {
        // The content grows with the capsule, about the body's top centre.
        const auto b = body(o.look);
        p.translate(b.center().x(), b.top());
        p.scale(o.contentScale, o.contentScale);
        p.translate(-b.center().x(), -b.top());
    }
    if (o.look.segmentedCapsule)
        paintSegmented(p, model, o);
    else
        paintLabelled(p, model, o);
    p.restore();
    if (!o.look.segmentedCapsule && o.badgeAlpha > 0) paintBadge(p, o);
}

void OSDBannerView::paintBody(QPainter& p, const Options& o) {
    if (o.opaque) {
        // The scrim's tone at full strength, square to the window's edges, with the plain rim;
        // a backdrop or the glass would need the compositor that is missing.
        const auto b = body(o.look);
        p.fillRect(b, Theme::Banner::opaqueBody(o.reducedTransparency, o.look.macOS27Capsule));
        p.setPen(QPen(Theme::Banner::plainRim(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(b.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(Qt::NoPen);
        return;
    }
    const auto b = o.glass && o.glassBody.isValid() ? o.glassBody : body(o.look);
    const double r = o.look.segmentedCapsule ? b.height() / 2 : bodyRadius(o.look);
    // A backdrop or the glass draws the body where the compositor has them; without, the plain
    // scrim stands in, and carries the contrast alone.
    p.setPen(Qt::NoPen);
    if (!o.backdrop && !o.glass) {
        p.setBrush(Theme::Banner::plainScrim());
        p.drawRoundedRect(b, r, r);
    }
    p.setBrush(Qt::NoBrush);
    p.save();
    p.setOpacity(std::clamp(o.rimOpacity, 0.0, 1.0));
    if (o.look.macOS27Capsule) {
        // The bevel: a faint inner glow at top and bottom and a thin edge, added to what is
        // below.
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        QLinearGradient glow(b.topLeft(), b.bottomLeft());
        glow.setColorAt(0, Theme::Banner::rimGlow());
        glow.setColorAt(0.1, Qt::transparent);
        glow.setColorAt(0.9, Qt::transparent);
        glow.setColorAt(1, Theme::Banner::rimGlow());
        QPainterPath inner;
        inner.addRoundedRect(b, r, r);
        p.fillPath(inner, glow);
        QLinearGradient edge(b.topLeft(), b.topRight());
        edge.setColorAt(0, Qt::transparent);
        edge.setColorAt(0.06, Theme::Banner::rimEdge());
        edge.setColorAt(0.94, Theme::Banner::rimEdge());
        edge.setColorAt(1, Qt::transparent);
        p.setPen(QPen(QBrush(edge), 1.15));
        const auto ring = b.adjusted(0.575, 0.575, -0.575, -0.575);
        p.drawRoundedRect(ring, r - 0.575, r - 0.575);
        p.restore();
    } else {
        p.setPen(QPen(Theme::Banner::plainRim(), 1));
        p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), r - 0.5, r - 0.5);
    }
    p.restore();
    p.setPen(Qt::NoPen);
}

void OSDBannerView::paintLabelled(QPainter& p, const OSDBannerModel& m, const Options& o) {
    const auto content = labelledContent(o.look);
    const auto row = labelledRow(o.look);
    const double shift = o.look.macOS27Capsule ? -0.75 : 0.25;
    const QRectF caption(content.left(), row.top() - 23 + shift, content.width(), 16);
    p.setPen(Theme::Banner::content());
    p.setFont(Theme::font(Theme::Banner::kCaptionSize));
    const auto text = p.fontMetrics().elidedText(QString::fromStdString(m.title()), Qt::ElideRight,
                                                 int(caption.width()));
    p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, text);

    const QRectF leading(row.left(), row.top(), kSymbolBox, kSymbolBox);
    const QRectF trailing(row.right() - kSymbolBox, row.top(), kSymbolBox, kSymbolBox);
    SymbolIcons::draw(p, OSDBannerLayout::leadingSymbol(m.image()), leading,
                      Theme::Banner::kSymbolSize, Theme::Banner::content());
    if (m.image() != OSDImage::muted)
        SymbolIcons::draw(p, OSDBannerLayout::trailingSymbol(m.image()), trailing,
                          Theme::Banner::kSymbolSize, Theme::Banner::content());

    const auto track = labelledTrack(o.look);
    if (m.hovering()) {
        paintSlider(p, track, m.level());
        return;
    }
    const double cy = track.center().y();
    capsule(p, QRectF(track.left(), cy - 2, track.width(), 4), Theme::Banner::trackBackground());
    capsule(p,
            QRectF(track.left(), cy - 2,
                   OSDBannerLayout::fillWidth(m.image(), m.level(), track.width()), 4),
            Theme::Banner::content());
    const double spacing = (track.width() - 7 - 17 * 2) / 16;
    p.setBrush(Theme::Banner::tick(o.look.macOS27Capsule));
    for (int i = 0; i < 17; ++i)
        p.drawEllipse(QRectF(track.left() + 3.5 + i * (2 + spacing), cy + 6 - 1, 2, 2));
}

void OSDBannerView::paintSegmented(QPainter& p, const OSDBannerModel& m, const Options& o) {
    const auto f = segmentedFrame(o.look);
    const auto kind = bannerKind(m.image());
    p.save();
    p.translate(f.origin);
    p.scale(f.scale, f.scale);
    const double cy = f.designH / 2 - 0.25;
    // The glyph: in a 40 px frame for brightness, at its own width for the speaker.
    const double glyphWidth = kind == OSDBannerKind::brightness ? 40 : 26;
    const QRectF glyph(16.25, cy - 20, glyphWidth, 40);
    p.save();
    p.translate(glyph.center());
    p.scale(o.glyphScale, o.glyphScale);
    p.translate(-glyph.center());
    SymbolIcons::draw(p, OSDBannerLayout::symbolName(kind, m.level()), glyph,
                      Theme::Banner::kSegmentedSymbolSize, Theme::Banner::content());
    p.restore();
    const QRectF bar(OSDBannerLayout::kSymbolColumn, cy - 2, OSDBannerLayout::kBarWidth, 4);
    if (m.hovering()) {
        p.restore();
        paintSlider(p, sliderRect(o.look), m.level());
        return;
    }
    const auto segments = segmentsPath(bar);
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.fillPath(segments, Theme::Banner::emptySegment());
    p.restore();
    const double mask = OSDBannerLayout::segmentMask(kind, o.barLevel.value_or(m.level()));
    if (mask > 0) {
        p.save();
        p.setClipRect(QRectF(bar.left(), bar.top(), mask, bar.height()));
        p.fillPath(segments, Theme::Banner::content());
        p.restore();
    }
    p.restore();
}

void OSDBannerView::paintSlider(QPainter& p, const QRectF& track, double level) {
    // A small slider in white: groove, filled part up to the knob, and the knob.
    const double cy = track.center().y();
    const double x = track.left() + kKnob / 2 + level * (track.width() - kKnob);
    capsule(p, QRectF(track.left(), cy - 2, track.width(), 4), Theme::white(1.0, 0.25));
    capsule(p, QRectF(track.left(), cy - 2, x - track.left(), 4), Theme::Banner::content());
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::black(0.18));
    p.drawEllipse(QRectF(x - kKnob / 2, cy - kKnob / 2 + 0.5, kKnob, kKnob));
    p.setBrush(Theme::Banner::content());
    p.drawEllipse(QRectF(x - kKnob / 2, cy - kKnob / 2, kKnob, kKnob));
}

void OSDBannerView::paintBadge(QPainter& p, const Options& o) {
    const auto r = badgeRect(o.look, o.opaque);
    p.save();
    p.setOpacity(std::clamp(o.badgeAlpha, 0.0, 1.0));
    // The soft shadow ring, outside the disc only.
    const QPointF c = r.center();
    QRadialGradient shadow(c, 36);
    const auto* alphas = o.dark ? Theme::Badge::kShadowDark : Theme::Badge::kShadowLight;
    for (int i = 0; i < 11; ++i)
        shadow.setColorAt(Theme::Badge::kShadowLocations[i], Theme::black(alphas[i]));
    shadow.setColorAt(0, Theme::black(alphas[0]));
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRect(QRectF(c.x() - 36, c.y() - 36, 72, 72));
    ring.addEllipse(r);
    p.fillPath(ring, shadow);
    // The disc: clear over its own backdrop, else a flat tone.
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::Badge::disc(o.dark, o.reducedTransparency, o.badgeBackdrop));
    p.drawEllipse(r);
    const auto border = Theme::Badge::border(o.dark, o.reducedTransparency);
    if (border.alpha() > 0) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(border, 1));
        p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The glyph, centred on its ink.
    const auto glyph =
        SymbolIcons::image("xmark", 10, Theme::Badge::glyph(o.dark, o.reducedTransparency));
    if (!glyph.isNull()) {
        const auto ink = SymbolIcons::inkOffset(glyph);
        p.drawImage(
            QPointF(c.x() - glyph.width() / 2.0 - ink.x(), c.y() - glyph.height() / 2.0 - ink.y()),
            glyph);
    }
    p.restore();
}

}  // namespace lumaren
