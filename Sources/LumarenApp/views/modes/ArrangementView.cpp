/*
 * Shows the displays as child widgets on a canvas and turns mouse events on them into calls on the
 * view-model, which holds the drag state and the geometry. An event filter on each thumbnail feeds
 * the model; the model's change signals come back through refresh(), which rebuilds the children
 * if the display list differs and then places them all. Nothing is moved directly by the pointer:
 * a thumbnail goes where the model's snapped offset puts it. The canvas keeps just the press
 * position, whose presence marks a running drag.
 */
#include "LumarenApp/views/modes/ArrangementView.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace lumaren {

using platform::DisplayID;
using platform::Rect;
using platform::Size;

namespace {

constexpr double kCanvasRadius = 6;
constexpr double kMinThumbWidth = 40, kMinThumbHeight = 25;

// The line where the centres meet, drawn above the thumbnails and below the badges.
class GuideLine final : public QWidget {
public:
    GuideLine(std::shared_ptr<ArrangementViewModel> model, ArrangementCanvas* canvas)
        : QWidget(canvas), model_(std::move(model)), canvas_(canvas) {
        // This widget covers the whole canvas above the thumbnails, so without the attribute it
        // would take their presses and hover events.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    Theme theme;

protected:
    void paintEvent(QPaintEvent*) override {
        // The model answers in canvas coordinates, which fit here unchanged because place() gives
        // this widget the canvas's full rectangle.
        const auto line = model_->canvasGuide(canvas_->canvasSize());
        if (!line) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.accent(), 1));
        p.drawLine(QPointF(line->first.x, line->first.y), QPointF(line->second.x, line->second.y));
    }

private:
    std::shared_ptr<ArrangementViewModel> model_;
    ArrangementCanvas* canvas_;
};

// The system's under-page background.
QColor underPage(const Theme& theme) {
    return theme.dark ? QColor(40, 40, 40) : QColor(222, 222, 222);
}

}  // namespace

// ---- ArrangementView ----

ArrangementView::ArrangementView(ArrangementViewModel::Services services,
                                 DesktopWallpaper* wallpaper, QWidget* parent)
    : QWidget(parent) {
    // Read before the services are moved into the model, since the canvas needs the loop as well.
    auto& loop = services.loop;
    model_ = ArrangementViewModel::make(std::move(services));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(6);
    canvas_ = new ArrangementCanvas(model_, loop, wallpaper, this);
    column->addWidget(canvas_);
    error_ = new QLabel(this);
    error_->setFont(Theme::font(Theme::kCaptionSize));
    error_->setContentsMargins(4, 0, 4, 0);
    error_->setWordWrap(true);
    auto palette = error_->palette();
    palette.setColor(QPalette::WindowText, Theme{}.tint(Theme::Tint::red));
    error_->setPalette(palette);
    error_->hide();
    // Watching the label's paint events is how the model learns that the failure text has reached
    // the screen.
    error_->installEventFilter(this);
    column->addWidget(error_);

    auto refresh = [this] { canvas_->refresh(); };
    connections_.push_back(
        model_->draggedID.didChange.connect([refresh](const auto&) { refresh(); }));
    connections_.push_back(
        model_->dragOffset.didChange.connect([refresh](const auto&) { refresh(); }));
    connections_.push_back(
        model_->centerGuide.didChange.connect([refresh](const auto&) { refresh(); }));
    connections_.push_back(
        model_->hoveredID.didChange.connect([refresh](const auto&) { refresh(); }));
    // The label is hidden while there is no text, so it takes no room in the column.
    connections_.push_back(model_->dragError.didChange.connect([this](const auto& text) {
        error_->setText(text ? QString::fromStdString(*text) : QString());
        error_->setVisible(text.has_value());
    }));
    connections_.push_back(model_->displaysChanged.connect(refresh));
}

ArrangementView::~ArrangementView() {
    // A drop still in progress shares ownership of the model, which can therefore outlive this
    // view and report a failure later; the connections must be gone by then, as their handlers use
    // the canvas and the label.
    connections_.clear();
}

bool ArrangementView::eventFilter(QObject* watched, QEvent* event) {
    // The model holds back the countdown that clears the text until this call. The event is passed
    // on, so the label still paints itself.
    if (watched == error_ && event->type() == QEvent::Paint) model_->errorDrawn();
    return QWidget::eventFilter(watched, event);
}

void ArrangementView::setTheme(const Theme& theme) {
    canvas_->setTheme(theme);
}

// ---- ArrangementCanvas ----

ArrangementCanvas::ArrangementCanvas(std::shared_ptr<ArrangementViewModel> model,
                                     platform::MainLoop& loop, DesktopWallpaper* wallpaper,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), loop_(loop), wallpaper_(wallpaper) {
    setFixedHeight(static_cast<int>(ArrangementViewModel::kCanvasHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Created before rebuild(), which ends in place() and uses the guide there.
    guide_ = new GuideLine(model_, this);
    rebuild();
}

QSize ArrangementCanvas::sizeHint() const {
    return {292, static_cast<int>(ArrangementViewModel::kCanvasHeight)};
}

std::vector<DisplayThumbnailView*> ArrangementCanvas::thumbnails() const {
    std::vector<DisplayThumbnailView*> out;
    // Walks the list and not the map, which would give the order of the display IDs.
    for (const auto& d : shown_)
        if (auto it = thumbnails_.find(d->displayID); it != thumbnails_.end())
            out.push_back(it->second);
    return out;
}

DisplayThumbnailView* ArrangementCanvas::thumbnail(DisplayID display) const {
    auto it = thumbnails_.find(display);
    return it == thumbnails_.end() ? nullptr : it->second;
}

DisplayNameBadge* ArrangementCanvas::badge(DisplayID display) const {
    auto it = badges_.find(display);
    // isVisible() is also false while a parent is hidden, so a badge the model wants shown still
    // gives null until the window is up.
    return it == badges_.end() || !it->second->isVisible() ? nullptr : it->second;
}

void ArrangementCanvas::setTheme(const Theme& theme) {
    theme_ = theme;
    // The member is a plain QWidget because GuideLine is local to this file; the cast holds as
    // long as the constructor is the one place that sets it.
    static_cast<GuideLine*>(guide_)->theme = theme;
    for (auto& [id, t] : thumbnails_) t->setTheme(theme);
    update();
}

void ArrangementCanvas::refresh() {
    // A drag step leaves the list alone and only re-places, so the thumbnail that holds the mouse
    // survives the drag.
    if (model_->displays() != shown_) rebuild();
    place();
}

void ArrangementCanvas::rebuild() {
    // Gone from view now, deleted once the event loop is back.
    for (auto& [id, t] : thumbnails_) {
        t->hide();
        // Events the old thumbnail still receives before its deletion must not reach the model.
        // Deletion waits because a rebuild can start inside that thumbnail's own event handling,
        // through a model signal.
        t->removeEventFilter(this);
        t->deleteLater();
    }
    for (auto& [id, b] : badges_) {
        b->hide();
        b->deleteLater();
    }
    thumbnails_.clear();
    badges_.clear();
    boundsWatch_.clear();
    shown_ = model_->displays();
    for (const auto& d : shown_) {
        // Replacing the vector's contents along with the list keeps the watch on just the displays
        // shown.
        boundsWatch_.push_back(d->bounds.didChange.connect([this](const auto&) { place(); }));
        auto* thumb = new DisplayThumbnailView(loop_, d, wallpaper_, this);
        thumb->setTheme(theme_);
        thumb->setMouseTracking(true);
        thumb->installEventFilter(this);
        thumb->show();
        thumbnails_[d->displayID] = thumb;
        auto* badge = new DisplayNameBadge({.name = d->name.get()}, this);
        badge->hide();
        badges_[d->displayID] = badge;
    }
    place();
}

void ArrangementCanvas::place() {
    const Size canvas = canvasSize();
    guide_->setGeometry(rect());
    for (const auto& d : shown_) {
        const auto id = d->displayID;
        // The lookups with at() rely on rebuild() filling both maps for each display in shown_.
        auto* thumb = thumbnails_.at(id);
        const Rect R = model_->layoutRect(id, canvas);
        const Size O = model_->offsetOf(id);
        // A small display is enlarged about its centre to stay easy to grab. A layout rectangle of
        // 20 by 10 at (100, 50) has its centre at (110, 55), so with no offset the 40 by 25
        // thumbnail starts at (90, 42.5).
        const double w = std::max(kMinThumbWidth, R.size.width);
        const double h = std::max(kMinThumbHeight, R.size.height);
        const double cx = R.minX() + R.size.width / 2 + O.width;
        const double cy = R.minY() + R.size.height / 2 + O.height;
        thumb->setGeometry(QRectF(cx - w / 2, cy - h / 2, w, h).toRect());
        thumb->setDragged(model_->draggedID.get() == id);
        auto* badge = badges_.at(id);
        badge->setName(d->name.get());
        if (model_->showsBadge(id)) {
            BadgeAbove::place(*badge, R.minX() + R.size.width / 2 + O.width, R.minY() + O.height);
            badge->show();
        } else {
            badge->hide();
        }
    }
    // Thumbnails at 0 in list order, the hovered or dragged one at 2, the guide at 2.5, the
    // badges at 3.
    for (const auto& d : shown_)
        if (model_->zOrder(d->displayID) < 2) thumbnails_.at(d->displayID)->raise();
    // raise() puts a widget above all its siblings, so the calls must run from the lowest layer to
    // the highest. If one display is hovered while another is dragged, the later in the list ends
    // on top.
    for (const auto& d : shown_)
        if (model_->zOrder(d->displayID) >= 2) thumbnails_.at(d->displayID)->raise();
    guide_->raise();
    for (const auto& d : shown_) badges_.at(d->displayID)->raise();
    // The line can change while the guide's geometry stays the same, which alone would cause no
    // repaint. The canvas needs its own update because it paints the thumbnails' shadows.
    guide_->update();
    update();
}

void ArrangementCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-point inset keeps the 1-point outline inside the widget: at a width of 292 the
    // stroke is centred on 0.5 and 291.5, covering 0 to 1 and 291 to 292.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(underPage(theme_));
    p.setPen(QPen(Theme::outline(), 1));
    p.drawRoundedRect(frame, kCanvasRadius, kCanvasRadius);
    // Shadows are painted here because a child widget cannot draw outside its own rectangle; the
    // parent's painting lies beneath the children.
    for (auto* thumb : thumbnails())
        DisplayThumbnailView::paintShadow(p, QRectF(thumb->geometry()), thumb->isDragged());
}

void ArrangementCanvas::resizeEvent(QResizeEvent*) {
    // The layout's scale depends on the canvas size, so each thumbnail has to be placed again.
    place();
}

void ArrangementCanvas::hideEvent(QHideEvent*) {
    // With the press forgotten, a move or release that still arrives is ignored; the model then
    // drops the drag without sending a position.
    pressAt_.reset();
    model_->canvasHidden();
}

bool ArrangementCanvas::eventFilter(QObject* watched, QEvent* event) {
    auto* thumb = dynamic_cast<DisplayThumbnailView*>(watched);
    if (!thumb) return false;
    const auto& display = thumb->display();
    switch (event->type()) {
        case QEvent::Enter:
            model_->hover(display->displayID, true);
            return false;
        case QEvent::Leave:
            model_->hover(display->displayID, false);
            return false;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() != Qt::LeftButton) return false;
            // Global, because the thumbnail follows the pointer: after a move of 30 points its
            // local position may read the same as at the press, while the global difference is
            // still 30.
            pressAt_ = e->globalPosition();
            model_->press(display, canvasSize());
            return true;
        }
        case QEvent::MouseMove: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!pressAt_ || !(e->buttons() & Qt::LeftButton)) return false;
            // The whole distance since the press, not the step since the last move; the model
            // snaps afresh from the display's real bounds, so earlier snaps do not add up.
            const QPointF t = e->globalPosition() - *pressAt_;
            model_->dragChanged(display, {t.x(), t.y()}, canvasSize());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* e = static_cast<QMouseEvent*>(event);
            if (!pressAt_ || e->button() != Qt::LeftButton) return false;
            const QPointF t = e->globalPosition() - *pressAt_;
            // Cleared before the model ends the drag, so an ungrab that follows finds no press and
            // cancels nothing.
            pressAt_.reset();
            // The model sends a new position only if the distance exceeds its threshold, so a
            // plain click moves no display.
            model_->dragEnded(display, {t.x(), t.y()}, canvasSize());
            return true;
        }
        // The grab is gone: the drag ends without sending. The window losing activation is no
        // such end: the overlay the press puts up may take it on a platform that activates every
        // window it shows, and the button is still held.
        case QEvent::UngrabMouse:
            if (pressAt_) {
                pressAt_.reset();
                model_->cancelDrag();
            }
            return false;
        default:
            return false;
    }
}

}  // namespace lumaren
