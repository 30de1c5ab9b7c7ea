/*
 * Hosts one content widget at a fixed width and reports its height when a layout pass measures a
 * new one. Layout requests to the host or its content, shows and resizes all lead to
 * layoutContent(), which measures, places and then reports.
 */
#include "LumarenApp/views/panel/BlockHost.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>

namespace lumaren {

BlockHost::BlockHost(std::function<void(double)> onHeight, QWidget* content, QWidget* parent)
    : QWidget(parent), onHeight_(std::move(onHeight)), content_(content) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    content_->setParent(this);
    content_->setFixedWidth(kWidth);
    content_->installEventFilter(this);
    // The first measurement comes with the first layout.
    QCoreApplication::postEvent(content_, new QEvent(QEvent::LayoutRequest));
}

int BlockHost::idealHeight(const QWidget& widget, int width) {
    const int preferred =
        widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
    // A size hint of -1 counts as 0 before the limits apply; a preferred 500 with a maximum of 300
    // gives 300.
    return std::clamp(std::max(0, preferred), widget.minimumHeight(), widget.maximumHeight());
}

double BlockHost::measure() const {
    if (content_->isHidden()) return 0;
    return idealHeight(*content_, kWidth);
}

QSize BlockHost::sizeHint() const {
    return {kWidth, int(measure())};
}

void BlockHost::layoutContent() {
    const double h = measure();
    content_->setGeometry(0, 0, kWidth, int(h));
    if (reported_ && *reported_ == h) return;
    // Stored before the callback runs, so a layout it triggers finds the same height and returns
    // above. Starting empty lets even a first height of 0 be reported.
    reported_ = h;
    if (onHeight_) onHeight_(h);
}

bool BlockHost::event(QEvent* event) {
    // The content's geometry hints changed (it tells its parent).
    if (event->type() == QEvent::LayoutRequest) layoutContent();
    return QWidget::event(event);
}

bool BlockHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) layoutContent();
    return QWidget::eventFilter(watched, event);
}

void BlockHost::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    layoutContent();
}

void BlockHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

}  // namespace lumaren
