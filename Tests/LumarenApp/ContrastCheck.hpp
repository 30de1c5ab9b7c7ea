#pragma once

// The contrast of what a window draws: every run of text and every glyph (a one-colour symbol
// image), found by drawing the window once more through a recording paint engine, against the
// background around it in the window's own picture, by the WCAG 2 contrast ratio.

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace lumaren::testing {

// One run of text or one glyph as the window drew it.
struct DrawnInk {
    QString text;   // empty for a glyph
    QRectF rect;    // in the window's coordinates, clipped to what shows
    QColor colour;  // the pen's or the glyph's colour, with the painter's opacity in its alpha
    double pixelSize = 0;
    bool bold = false;
    QPointer<QWidget> widget;  // the widget whose paint drew it
    QString widgetName;        // its class and accessible name, for messages
};

// The WCAG 2 contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// `over` composited with its alpha onto the opaque `under`.
QColor composite(const QColor& over, const QColor& under);

// Every run of text and every glyph the window draws, in drawing order, with the enabled
// state of the widget that drew it.
std::vector<DrawnInk> drawnInk(QWidget& window);

struct ContrastFinding {
    DrawnInk ink;
    QColor background;
    double ratio = 0;
    double required = 0;
    std::string accepted;  // why it stands, for a colour the design gives; empty: a failure
    std::string describe() const;
};

// A colour the app's design gives for one place, kept as given though it may read under the
// ratio there: the check names what it draws as accepted instead of failing it.
struct AcceptedInk {
    std::string why;  // the place and the colour the design gives it
    std::function<bool(const DrawnInk& ink, const QColor& background)> matches;
};

// The colours the design gives, as the views draw them: white glyphs on the rows' badges and on
// the Night Shift circle, captions and group titles, and the image adjustment's symbols, warning
// triangle and active buttons. Every other colour must read.
const std::vector<AcceptedInk>& designColours();

// What falls short in the window as drawn now: text under 4.5:1 (3:1 for large text: 24 px, or
// 18.66 px bold) and glyphs under 3:1. Text of disabled controls is exempt, as WCAG has it.
// `picture` is the window's picture as the window list hands it (its grab). A shortfall in a
// colour of `accepted` is no failure: it goes to `acceptedOut`, when given, with the reason.
std::vector<ContrastFinding> contrastFailures(QWidget& window, const QImage& picture,
                                              const std::vector<AcceptedInk>& accepted = {},
                                              std::vector<ContrastFinding>* acceptedOut = nullptr);

}  // namespace lumaren::testing
