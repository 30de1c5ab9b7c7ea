/*
 * Lays a thin styled scroll bar over a scroll area and keeps it in step with the area's own bar,
 * which is switched off but still holds the real range and value. Changes there come in through
 * follow(), and a value set on the overlay is written back to the inner bar. The area's size
 * arrives separately, through an event filter that runs place(). attach() wires both directions,
 * then runs follow() and place() once, since the signals and events only report later changes.
 */
#include "LumarenApp/views/foundation/OverlayScrollBar.hpp"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QSignalBlocker>
#include <algorithm>

namespace lumaren {

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea& area, Qt::Orientation orientation)
    : QScrollBar(orientation, &area), area_(area) {
    setObjectName(orientation == Qt::Vertical ? QStringLiteral("overlayVerticalScrollBar")
                                              : QStringLiteral("overlayHorizontalScrollBar"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

OverlayScrollBar* OverlayScrollBar::attach(QAbstractScrollArea& area, Qt::Orientation orientation,
                                           const Theme& theme) {
    if (orientation == Qt::Vertical)
        area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    else
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* bar = new OverlayScrollBar(area, orientation);
    bar->setTheme(theme);
    // The area keeps its own bar's range and value up to date, shown or not.
    auto* inner = bar->inner();
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, [bar] { bar->follow(); });
    QObject::connect(inner, &QScrollBar::valueChanged, bar, [bar] { bar->follow(); });
    // The inner bar answers with its own valueChanged, which runs follow(); the signal blocker
    // there ends the round trip.
    QObject::connect(bar, &QScrollBar::valueChanged, inner, [inner](int value) {
        if (inner->value() != value) inner->setValue(value);
    });
    area.installEventFilter(bar);
    bar->follow();
    bar->place();
    return bar;
}

QScrollBar* OverlayScrollBar::inner() const {
    return orientation() == Qt::Vertical ? area_.verticalScrollBar() : area_.horizontalScrollBar();
}

QColor OverlayScrollBar::thumb(const Theme& theme) {
    return theme.dark ? Theme::white(1.0, 0.4) : Theme::black(0.35);
}

void OverlayScrollBar::setTheme(const Theme& theme) {
    const bool vertical = orientation() == Qt::Vertical;
    const QString side = vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
    const QString length = vertical ? QStringLiteral("min-height") : QStringLiteral("min-width");
    const QString across = vertical ? QStringLiteral("width") : QStringLiteral("height");
    const QString lines = vertical ? QStringLiteral("height") : QStringLiteral("width");
    // A two-string arg() fills two places at once and each later call takes the lowest number
    // left, so the calls must keep this order: %3 thickness, %4 colour, %5 radius, then %6 and %7.
    // HexArgb keeps the thumb's alpha, which the default colour name drops.
    setStyleSheet(QStringLiteral("QScrollBar:%1 { background: transparent; %2: %3px; margin: 0; "
                                 "border: none; }"
                                 "QScrollBar::handle:%1 { background: %4; border-radius: %5px; "
                                 "%6: 24px; }"
                                 "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { %7: 0px; "
                                 "border: none; background: none; }"
                                 "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { "
                                 "background: none; }")
                      .arg(side, across)
                      .arg(kThickness)
                      .arg(thumb(theme).name(QColor::HexArgb))
                      .arg(kThickness / 2)
                      .arg(length, lines));
}

void OverlayScrollBar::follow() {
    auto* from = inner();
    // setRange() clamps the old value: going from 0..500 to 0..200 with this bar at 400 would
    // signal 200 and push it into the inner bar before that bar's own value is read.
    const QSignalBlocker quiet(this);
    setRange(from->minimum(), from->maximum());
    setPageStep(from->pageStep());
    setSingleStep(from->singleStep());
    setValue(from->value());
    setVisible(from->maximum() > from->minimum());
    raise();
}

void OverlayScrollBar::place() {
    const QRect r = area_.rect();
    // QRect's right() is the last pixel inside, hence the + 1: in an area 200 wide it is 199, x
    // becomes 191, and the bar covers 191 to 197 with 2 pixels free beside it.
    if (orientation() == Qt::Vertical)
        setGeometry(r.right() + 1 - kInset - kThickness, r.top() + kInset, kThickness,
                    std::max(0, r.height() - 2 * kInset));
    else
        setGeometry(r.left() + kInset, r.bottom() + 1 - kInset - kThickness,
                    std::max(0, r.width() - 2 * kInset), kThickness);
    raise();
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event) {
    // Qt has already set the new geometry when it sends a resize event, so place() reads the new
    // size.
    if (watched == &area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                              event->type() == QEvent::LayoutRequest))
        place();
    return QScrollBar::eventFilter(watched, event);
}

}  // namespace lumaren
