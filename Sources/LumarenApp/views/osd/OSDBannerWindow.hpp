#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <mutex>

#include "LumarenApp/osd/BannerWindow.hpp"
#include "LumarenApp/views/foundation/WindowMouse.hpp"
#include "LumarenApp/views/osd/OSDBannerView.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/WindowList.hpp"

namespace lumaren {

// The banner's Qt window: frameless, translucent, on top, never focused, off the taskbar. It
// draws its model into an image (redrawn only when the model or the badge changes), reports
// hover from the pointer's way in and out of the hover rectangle, and takes input only there.
// It lists itself in the window list, whose capture hands out the image as last drawn, and
// takes the mouse the system sends it over the hover rectangle while it takes input. Where
// no compositing manager shows its transparency the window is opaque and only the body's size:
// the banner's frames keep their margin, the window stands at the body within them.
class OSDBannerWindow final : public QWidget, public BannerWindow {
public:
    // `compositing` tells whether the screen composites windows; none: ask the platform.
    OSDBannerWindow(platform::MainLoop& loop, BannerWindowSetup setup,
                    platform::WindowList* windows, std::function<bool()> compositing = {});
    ~OSDBannerWindow() override;

    static BannerWindowFactory factory(platform::MainLoop& loop, platform::WindowList* windows,
                                       std::function<bool()> compositing = {});

    void setFrame(const platform::Rect& frame) override;
    void setAlpha(double alpha) override;
    void setVisible(bool visible) override;
    void setAcceptsInput(bool accepts) override;
    void setBadgeAlpha(double alpha) override;
    void close() override;

    // The content as last drawn.
    QImage content() const;
    double alpha() const { return alpha_; }
    bool acceptsInput() const { return accepts_; }
    std::uint32_t windowNumber() const { return number_; }
    double glyphScale() const;
    void setDark(bool dark) override;
    void setBacking(const BannerBacking& backing) override;
    void setGlassFrame(const GlassFrame& frame) override;
    // The segmented bar's level as drawn now: on its way to the model's while it moves.
    double barLevel() const;
    const OSDBannerView::Options& options() const { return options_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void redraw();
    void modelChanged();
    // The mouse the system sent the window (global space), to the window as the toolkit has it.
    void deliverMouse(const platform::InputEvent& event);
    // Where the window list has the window's top-left corner.
    QPointF listedOrigin() const;
    void setInside(bool inside);
    void publish();
    // Where the window stands in the drawing's coordinates: a point there is this far from
    // the window's.
    QPointF offset() const;
    // A point of the window in the drawing's coordinates.
    QPointF inDrawing(const QPointF& point) const { return point + offset(); }

    platform::MainLoop& loop_;
    OSDBannerModel& model_;
    OSDBannerView::Options options_;
    BannerWindowEvents events_;
    platform::WindowList* windows_;
    platform::Connection modelChanged_;
    mutable std::mutex imageMutex_;
    QImage image_;
    std::uint32_t number_ = 0;
    platform::Rect frame_;
    double alpha_ = 0;
    bool shown_ = false;
    bool accepts_ = false;
    bool inside_ = false;
    bool dragging_ = false;
    int lastBounce_ = 0;
    double bounceStart_ = -1;
    platform::AnimationTimer bounceTimer_;
    // The bar's move to a new level.
    int lastLevelAnimation_ = 0;
    double barFrom_ = 0, barTo_ = 0, barBegin_ = 0, barDuration_ = 0;
    platform::AnimationTimer barTimer_;
    WindowMouse mouse_;
    platform::Connection mouseObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lumaren
