#include "LumarenApp/views/panel/CountedHostingView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <utility>

namespace lumaren {

namespace {

constexpr const char* kAlphaProperty = "lumarenAlpha";

void applyOpacity(QWidget* view, double alpha) {
    if (alpha >= 1) {
        view->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

}  // namespace

CountedHostingView::CountedHostingView(QWidget* content, QWidget* parent) : QWidget(parent) {
    if (content) setContent(content);
}

void CountedHostingView::setContent(QWidget* content) {
    if (content_) content_->deleteLater();
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->show();
        layoutContent();
    }
}

void CountedHostingView::layoutContent() {
    // The content fills the host, slack included (a block host pins the block's own view at the
    // top at its natural height), so a host given a new frame has its content look again at
    // what it holds.
    if (!content_) return;
    if (content_->geometry() != rect()) content_->setGeometry(rect());
}

void CountedHostingView::setMuteLayout(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    // What it dropped is laid out at once: its content's new height reaches the canvas as soon
    // as a flight ends, not a turn later.
    if (!muted_ && std::exchange(dropped_, false)) layoutPass();
}

void CountedHostingView::setNeedsLayout() {
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void CountedHostingView::layoutSubtreeIfNeeded() {
    QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
}

double CountedHostingView::fittingHeight(double width) const {
    if (!content_) return 0;
    if (content_->hasHeightForWidth()) return content_->heightForWidth(int(width));
    return content_->sizeHint().height();
}

void CountedHostingView::layoutPass() {
    ++layoutCount_;
    if (muted_) {
        dropped_ = true;
        return;
    }
    ++contentLayouts_;
    layoutContent();
}

bool CountedHostingView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        layoutPass();
        return true;
    }
    return QWidget::event(event);
}

void CountedHostingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new frame is laid out at once, as a block host the canvas framed itself would be.
    layoutPass();
}

void CountedHostingView::setAlpha(double alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    applyOpacity(this, alpha);
}

double viewAlpha(const QWidget* view) {
    if (auto* host = dynamic_cast<const CountedHostingView*>(view)) return host->alpha();
    const auto value = view->property(kAlphaProperty);
    return value.isValid() ? value.toDouble() : 1.0;
}

void setViewAlpha(QWidget* view, double alpha) {
    if (auto* host = dynamic_cast<CountedHostingView*>(view)) {
        host->setAlpha(alpha);
        return;
    }
    if (viewAlpha(view) == alpha) return;
    view->setProperty(kAlphaProperty, alpha);
    applyOpacity(view, alpha);
}

}  // namespace lumaren
