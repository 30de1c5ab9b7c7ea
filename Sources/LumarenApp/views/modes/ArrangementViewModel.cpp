#include "LumarenApp/views/modes/ArrangementViewModel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Runtime/Motion.hpp"

namespace lumaren {

using platform::DisplayID;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::Task;

std::shared_ptr<ArrangementViewModel> ArrangementViewModel::make(Services services) {
    return std::make_shared<ArrangementViewModel>(Passkey{}, std::move(services));
}

ArrangementViewModel::ArrangementViewModel(Passkey, Services services)
    : services_(std::move(services)) {
    // A display that leaves the list mid-drag takes its drag with it.
    displaysChanged_ =
        services_.displayManager.displays.didChange.connect([this](const DisplayList& list) {
            if (gesture_ && std::none_of(list.begin(), list.end(),
                                         [&](const auto& d) { return d->displayID == *gesture_; }))
                cancelDrag();
            displaysChanged.emit();
        });
}

// ---- Layout ----

namespace {

// How the union of the displays sits on the canvas.
struct Fit {
    double scale = 0;
    double originX = 0, originY = 0;  // canvas point of the union's top-left
    double minX = 0, minY = 0;        // the union's top-left, display points
};

std::optional<Fit> fitOf(const DisplayList& list, Size canvas) {
    constexpr double margin = ArrangementViewModel::kCanvasMargin;
    // A canvas no wider or taller than its margins would give a negative scale and mirrored
    // thumbnails: it has nothing to show.
    if (list.empty() || canvas.width <= 2 * margin || canvas.height <= 2 * margin)
        return std::nullopt;
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const auto& d : list) {
        const Rect b = d->bounds.get();
        minX = std::min(minX, b.minX());
        minY = std::min(minY, b.minY());
        maxX = std::max(maxX, b.maxX());
        maxY = std::max(maxY, b.maxY());
    }
    const double spanW = maxX - minX, spanH = maxY - minY;
    if (!(spanW > 0) || !(spanH > 0)) return std::nullopt;
    const double usableW = canvas.width - 2 * margin, usableH = canvas.height - 2 * margin;
    Fit fit;
    fit.scale = std::min(usableW / spanW, usableH / spanH) * ArrangementViewModel::kCanvasFillRatio;
    fit.originX = (usableW - spanW * fit.scale) / 2 + margin;
    fit.originY = (usableH - spanH * fit.scale) / 2 + margin;
    fit.minX = minX;
    fit.minY = minY;
    return fit;
}

}  // namespace

std::map<DisplayID, Rect> ArrangementViewModel::computeLayout(Size canvas) const {
    std::map<DisplayID, Rect> layout;
    const auto fit = fitOf(displays(), canvas);
    if (!fit) return layout;
    for (const auto& d : displays()) {
        const Rect b = d->bounds.get();
        layout[d->displayID] = Rect{{fit->originX + fit->scale * (b.minX() - fit->minX),
                                     fit->originY + fit->scale * (b.minY() - fit->minY)},
                                    {b.size.width * fit->scale, b.size.height * fit->scale}};
    }
    return layout;
}

double ArrangementViewModel::canvasScale(Size canvas) const {
    const auto fit = fitOf(displays(), canvas);
    return fit ? fit->scale : 0;
}

Rect ArrangementViewModel::layoutRect(DisplayID display, Size canvas) const {
    const auto layout = computeLayout(canvas);
    if (auto it = layout.find(display); it != layout.end()) return it->second;
    return {{canvas.width / 2, canvas.height / 2}, kFallbackSize};
}

Size ArrangementViewModel::offsetOf(DisplayID display) const {
    return draggedID.get() == display ? dragOffset.get() : Size{};
}

double ArrangementViewModel::zOrder(DisplayID display) const {
    return draggedID.get() == display || hoveredID.get() == display ? 2 : 0;
}

bool ArrangementViewModel::showsBadge(DisplayID display) const {
    return draggedID.get() == display || hoveredID.get() == display;
}

std::optional<std::pair<Point, Point>> ArrangementViewModel::canvasGuide(Size canvas) const {
    if (!centerGuide.get() || !draggedID.get()) return std::nullopt;
    const auto layout = computeLayout(canvas);
    const auto it = layout.find(*draggedID.get());
    if (it == layout.end()) return std::nullopt;
    const Rect R = it->second;
    const double s = canvasScale(canvas);
    const Rect B = services_.windowServer.bounds(*draggedID.get());
    auto map = [&](Point p) {
        return Point{R.minX() + s * (p.x - B.minX()), R.minY() + s * (p.y - B.minY())};
    };
    return std::pair{map(centerGuide.get()->from), map(centerGuide.get()->to)};
}

// ---- Operations ----

DragPlacement ArrangementViewModel::snappedScreenRect(const DisplayInfo& display, Size translation,
                                                      double scale) const {
    Rect moved = services_.windowServer.bounds(display.displayID);
    moved.origin.x += translation.width / scale;
    moved.origin.y += translation.height / scale;
    std::vector<Rect> others;
    for (const auto& d : displays())
        if (d->displayID != display.displayID)
            others.push_back(services_.windowServer.bounds(d->displayID));
    return placeDrag(moved, others, kEdgeSnap / scale, kCenterSnap / scale);
}

void ArrangementViewModel::updateDrag(const DisplayInfo& display, Size translation, Size canvas) {
    const double s = canvasScale(canvas);
    if (s > 0) {
        const auto placement = snappedScreenRect(display, translation, s);
        const Rect B = services_.windowServer.bounds(display.displayID);
        dragOffset = Size{s * (placement.result.rect.minX() - B.minX()),
                          s * (placement.result.rect.minY() - B.minY())};
        centerGuide = placement.result.guide;
    } else {
        dragOffset = translation;
    }
}

void ArrangementViewModel::applyDrag(const DisplayInfo& display, Size translation, Size canvas) {
    const double s = canvasScale(canvas);
    if (!(s > 0)) return;
    // Sent as snapped, even where the overlap moves ran out: the window server moves displays
    // apart as the configuration completes.
    const Rect dropped = snappedScreenRect(display, translation, s).result.rect;
    // Halves away from zero: -0.5 is -1.
    const auto rounded = [](double v) { return static_cast<std::int64_t>(std::round(v)); };
    auto task = runDrop(shared_from_this(), display.displayID, rounded(dropped.minX()),
                        rounded(dropped.minY()), displays());
    if (services_.tasks)
        services_.tasks->start(services_.loop, std::move(task));
    else
        task.detach(services_.loop);
}

Task<void> ArrangementViewModel::runDrop(std::shared_ptr<ArrangementViewModel> self,
                                         DisplayID display, std::int64_t x, std::int64_t y,
                                         DisplayList among) {
    // Bound to a name before it is awaited: GCC 12 mishandles temporaries with destructors in a
    // co_await operand.
    auto moving = self->services_.arrangement.setPosition(x, y, display, std::move(among));
    const bool ok = co_await std::move(moving);
    if (!ok) self->showError();
}

void ArrangementViewModel::showError() {
    dragError = services_.failureText;
    const auto token = ++errorToken_;
    auto& loop = services_.loop;
    const auto clearLater = [&loop, weak = weak_from_this(), token] {
        loop.postAfter(kErrorDuration, [weak, token] {
            auto self = weak.lock();
            // A newer failure owns the text now; its own timer clears it.
            if (self && self->errorToken_ == token) self->dragError = std::nullopt;
        });
    };
    // The line is up for its whole time once it is on screen: the count starts when the view
    // has drawn it and the panel has grown to show it and come to rest, which a busy machine can
    // hold up for seconds (the first idle turn can come before the growth has begun: only the
    // drawing tells the line is laid out). A loop that never waits (the tests' manual one) has
    // no such moment and counts from now.
    auto hookId = std::make_shared<platform::TimerId>(0);
    *hookId = loop.addIdleHook([&loop, weak = weak_from_this(), token, hookId, clearLater] {
        auto self = weak.lock();
        if (self && self->errorToken_ == token &&
            (self->drawnToken_ != token || !platform::Motion::idle()))
            return;
        loop.removeIdleHook(*hookId);
        if (self && self->errorToken_ == token) clearLater();
    });
    if (*hookId == 0) clearLater();
}

void ArrangementViewModel::errorDrawn() {
    if (dragError.get()) drawnToken_ = errorToken_;
}

// ---- The gesture ----

void ArrangementViewModel::press(const std::shared_ptr<DisplayInfo>& display, Size canvas) {
    gesture_ = display->displayID;
    dragChanged(display, {}, canvas);
}

void ArrangementViewModel::dragChanged(const std::shared_ptr<DisplayInfo>& display,
                                       Size translation, Size canvas) {
    if (gesture_ != display->displayID) return;
    draggedID = display->displayID;
    updateDrag(*display, translation, canvas);
    if (services_.overlay) services_.overlay->show(display->displayID);
}

void ArrangementViewModel::dragEnded(const std::shared_ptr<DisplayInfo>& display, Size translation,
                                     Size canvas) {
    if (gesture_ != display->displayID) return;
    gesture_.reset();
    if (std::abs(translation.width) + std::abs(translation.height) > kDragThreshold)
        applyDrag(*display, translation, canvas);
    resetDrag();
}

void ArrangementViewModel::cancelDrag() {
    gesture_.reset();
    resetDrag();
}

void ArrangementViewModel::canvasHidden() {
    cancelDrag();
}

void ArrangementViewModel::resetDrag() {
    draggedID = std::nullopt;
    dragOffset = Size{};
    centerGuide = std::nullopt;
    if (services_.overlay) services_.overlay->hide();
}

void ArrangementViewModel::hover(DisplayID display, bool inside) {
    if (inside)
        hoveredID = display;
    else if (hoveredID.get() == display)
        hoveredID = std::nullopt;
}

}  // namespace lumaren
