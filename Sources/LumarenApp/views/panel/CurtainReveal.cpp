/*
 * Ties a widget's fixed height to an animated value that follows the measured height of its
 * content. Layout requests, resizes and opening lead to a measurement, which places the content at
 * full height and, when open, sends the animator there. Each animator value comes back through
 * frameChanged and becomes the new fixed height, so the content is uncovered rather than squeezed.
 * Closing swaps the live content for an image, which paintEvent draws until the height reaches 0.
 */
#include "LumarenApp/views/panel/CurtainReveal.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <cmath>

#include "LumarenApp/views/panel/BlockHost.hpp"

namespace lumaren {

namespace {
int contentHeight(QWidget* content, int width) {
    return BlockHost::idealHeight(*content, width);
}
}  // namespace

CurtainReveal::CurtainReveal(platform::MainLoop& loop, QWidget* content, bool isExpanded,
                             QWidget* parent)
    : QWidget(parent), content_(content), expanded_(isExpanded), frame_(loop, kPanelResize, 0.25) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    content_->setParent(this);
    content_->installEventFilter(this);
    content_->setVisible(expanded_);
    content_->setAttribute(Qt::WA_TransparentForMouseEvents, !expanded_);
    frame_.onValue = [this](double h) { frameChanged(h); };
    setFixedHeight(0);
    // The first measurement comes with the first layout.
    QCoreApplication::postEvent(content_, new QEvent(QEvent::LayoutRequest));
}

QSize CurtainReveal::sizeHint() const {
    return {content_->sizeHint().width(), int(std::ceil(frame_.value()))};
}

void CurtainReveal::measure() {
    const double h = contentHeight(content_, width() > 0 ? width() : content_->sizeHint().width());
    const bool first = !measured_;
    measured_ = true;
    // Each height the animator sets also resizes the widget and lands here; returning on an
    // unchanged height keeps that from restarting the spring. The first pass goes on even for a
    // height of 0.
    if (h == natural_ && !first) return;
    natural_ = h;
    placeContent();
    if (!expanded_) return;
    if (first)
        frame_.jumpTo(natural_);
    else
        frame_.animateTo(natural_);
}

void CurtainReveal::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    content_->setAttribute(Qt::WA_TransparentForMouseEvents, !expanded);
    if (expanded) {
        closing_ = {};
        content_->show();
        // A hidden content's own layout may not have told us it grew.
        natural_ = contentHeight(content_, width() > 0 ? width() : content_->sizeHint().width());
        measured_ = true;
        placeContent();
        frame_.animateTo(natural_);
    } else {
        // Off for input and accessibility at once; the picture slides shut in its place.
        if (frame_.value() > 0) closing_ = content_->grab().toImage();
        content_->hide();
        frame_.animateTo(0);
    }
    update();
}

void CurtainReveal::frameChanged(double height) {
    // Rounded up, so an in-between height of 40.2 takes 41 points.
    setFixedHeight(int(std::ceil(height)));
    if (height <= 0) closing_ = {};
    update();
}

void CurtainReveal::placeContent() {
    content_->setGeometry(0, 0, width(), int(natural_));
}

bool CurtainReveal::event(QEvent* event) {
    // The content's geometry hints changed (it tells its parent).
    if (event->type() == QEvent::LayoutRequest) measure();
    return QWidget::event(event);
}

bool CurtainReveal::eventFilter(QObject* watched, QEvent* event) {
    // The request is only observed: the base returns false, so the content still receives it.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) measure();
    return QWidget::eventFilter(watched, event);
}

void CurtainReveal::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    measure();
    // measure() returns early when the height is the same, and a new width alone would then never
    // reach the content.
    placeContent();
}

void CurtainReveal::paintEvent(QPaintEvent*) {
    if (closing_.isNull()) return;
    QPainter p(this);
    p.drawImage(QPointF(0, 0), closing_);
}

}  // namespace lumaren
