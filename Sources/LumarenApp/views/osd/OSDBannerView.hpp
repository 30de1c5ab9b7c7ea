#pragma once

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <optional>

#include "LumarenApp/osd/BannerLook.hpp"
#include "LumarenApp/osd/OSDBannerModel.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

// The banner's drawing, over its model: the body's scrim and rim, the labelled layout (caption,
// two symbols and the level track) or the segmented one (one symbol and a bar of 16 segments),
// the slider while hovered, and the close badge. Coordinates are the drawing's, y down; the
// body sits 30 px inside it. An opaque banner's window is the body alone (see windowRect).
struct OSDBannerView {
    struct Options {
        BannerLook look;
        bool reducedTransparency = false;
        bool dark = false;
        double badgeAlpha = 0;
        double glyphScale = 1;  // the bounce pulse
        // The segmented bar's level while it moves to the model's; none: the model's.
        std::optional<double> barLevel;
        // What stands behind: a backdrop (no scrim drawn here), the badge's own backdrop (no
        // flat disc), or the system's glass as the body, with how far it has come.
        bool backdrop = false;
        bool badgeBackdrop = false;
        bool glass = false;
        QRectF glassBody;
        double contentScale = 1;
        double contentOpacity = 1;
        double rimOpacity = 1;
        // No compositing manager shows the window's transparency: the body is a plain opaque
        // rectangle and the window is the body alone, so nothing clear is left to show black.
        bool opaque = false;
    };

    static QSizeF windowSize(BannerLook look);
    // The window's part of the drawing: all of it, or the body alone where it is opaque.
    static QRectF windowRect(BannerLook look, bool opaque);
    static QRectF body(BannerLook look);
    // Where the pointer counts as over the banner: the body and 3 px around it.
    static QRectF hoverRect(BannerLook look);
    // The close badge straddles the body's corner; an opaque body has no room outside it, so
    // the badge sits just inside.
    static QRectF badgeRect(BannerLook look, bool opaque = false);
    // The track or bar that a press or drag moves while hovered, and the level a point on it
    // gives.
    static QRectF sliderRect(BannerLook look);
    static double sliderLevel(BannerLook look, double x);
    static constexpr double kKnob = 14;

    static void paint(QPainter& painter, const OSDBannerModel& model, const Options& options);
    // The window's image: windowRect(options.look, options.opaque) of the drawing.
    static QImage render(const OSDBannerModel& model, const Options& options);

private:
    static void paintBody(QPainter& p, const Options& o);
    static void paintLabelled(QPainter& p, const OSDBannerModel& m, const Options& o);
    static void paintSegmented(QPainter& p, const OSDBannerModel& m, const Options& o);
    static void paintSlider(QPainter& p, const QRectF& track, double level);
    static void paintBadge(QPainter& p, const Options& o);
};

}  // namespace lumaren
