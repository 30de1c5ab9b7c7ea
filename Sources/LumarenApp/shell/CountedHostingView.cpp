/*
 * Hosts one content widget, pinned to the host's width at its natural height, and counts the
 * layout requests that reach the host. A request travels as a posted LayoutRequest event to
 * event(), which lays the content out or, while muted, only remembers that a request was dropped.
 * Unmuting posts a single new request however many were dropped. Opacity is drawn through a
 * graphics effect, and the free alpha functions serve hosts and plain widgets alike.
 */
#include "LumarenApp/shell/CountedHostingView.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <utility>

namespace lumaren {

namespace {

constexpr const char* kAlphaProperty = "lumarenAlpha";

void applyOpacity(QWidget* view, double alpha) {
    // Full opacity removes the effect, and Qt deletes it, so an opaque widget is not painted
    // through an offscreen pass.
    if (alpha >= 1) {
        view->setGraphicsEffect(nullptr);
        return;
    }
    // The cast gives null for an effect of another kind too, which the new one then replaces.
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
    // The content is pinned at the top-left at its natural height; the host's slack below it
    // stays empty.
    if (!content_) return;
    const QRect frame(0, 0, width(), int(fittingHeight(width())));
    if (content_->geometry() != frame) content_->setGeometry(frame);
}

void CountedHostingView::setMuteLayout(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    if (!muted_ && std::exchange(dropped_, false)) setNeedsLayout();
}

void CountedHostingView::setNeedsLayout() {
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void CountedHostingView::layoutSubtreeIfNeeded() {
    // Delivers a pending request now instead of on the next event loop pass; with none queued,
    // nothing is laid out.
    QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
}

double CountedHostingView::fittingHeight(double width) const {
    if (!content_) return 0;
    if (content_->hasHeightForWidth()) return content_->heightForWidth(int(width));
    return content_->sizeHint().height();
}

bool CountedHostingView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // Three requests delivered while muted add 3 to layoutCount_ and 0 to contentLayouts_.
        ++layoutCount_;
        if (muted_) {
            dropped_ = true;
            return true;
        }
        ++contentLayouts_;
        layoutContent();
        return true;
    }
    return QWidget::event(event);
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
    // An untouched widget reads as 1, so setting 1 on it stores no property.
    if (viewAlpha(view) == alpha) return;
    view->setProperty(kAlphaProperty, alpha);
    applyOpacity(view, alpha);
}

}  // namespace lumaren
