#pragma once

#include <QImage>
#include <QPainterPath>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/DesktopWallpaper.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Task.hpp"

namespace lumaren {

// One display in miniature: its desktop picture (a fallback fill until it has loaded, or when
// there is none), a white strip across the top of the main display, and a border that lights
// up while it is dragged. It has no size of its own and fills what its container gives it.
// Named by the display's name.
class DisplayThumbnailView final : public QWidget, public ThemedView {
public:
    static constexpr double kCornerRadius = 4;
    static constexpr double kMainStripHeight = 2.5;

    // `wallpaper` may be null: the fallback fill stays.
    DisplayThumbnailView(platform::MainLoop& loop, std::shared_ptr<DisplayInfo> display,
                         DesktopWallpaper* wallpaper, QWidget* parent = nullptr);
    ~DisplayThumbnailView() override;

    const std::shared_ptr<DisplayInfo>& display() const { return display_; }
    void setDragged(bool dragged);
    bool isDragged() const { return dragged_; }
    void setTheme(const Theme& theme) override;
    // The loaded picture, or none while the fallback fill shows.
    const std::optional<QImage>& picture() const { return picture_; }

    // Draws a thumbnail into `frame`; the canvas also draws the shadow under it.
    static void paint(QPainter& p, const QRectF& frame, const DisplayInfo& display,
                      const std::optional<QImage>& picture, bool dragged, const Theme& theme);
    static void paintShadow(QPainter& p, const QRectF& frame, bool dragged);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void load();

    platform::MainLoop& loop_;
    std::shared_ptr<DisplayInfo> display_;
    DesktopWallpaper* wallpaper_;
    Theme theme_;
    bool dragged_ = false;
    std::optional<QImage> picture_;
    bool loading_ = false;
    platform::TaskSet tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A speech bubble with a name (and an optional second line) whose tail points down; it takes
// its ideal size, never squeezed, and lets clicks and hovering through to what lies beneath.
// With `lift` its container draws it one own height higher, so the tail tip lands on the top
// of the place it was given.
class DisplayNameBadge final : public QWidget {
public:
    static constexpr double kTailWidth = 12;
    static constexpr double kTailHeight = 6;
    // Room around the callout for its shadow.
    static constexpr int kShadowMargin = 4;

    struct Options {
        std::string name;
        std::optional<std::string> detail = std::nullopt;
        bool lift = false;
        QColor fill = QColor::fromRgbF(0.22, 0.22, 0.22);
    };

    explicit DisplayNameBadge(Options options, QWidget* parent = nullptr);

    // The callout's size: bubble and tail.
    static QSizeF calloutSize(const std::string& name, const std::optional<std::string>& detail);
    // Draws the callout with its tail tip at `tip`.
    static void paintCallout(QPainter& p, QPointF tip, const Options& options);
    // The tail's triangle in `rect`: bottom centre, top-left, top-right.
    static QPainterPath tail(const QRectF& rect);

    const Options& options() const { return options_; }
    void setName(const std::string& name);
    // The callout's own height, as last measured (0 before).
    double measuredHeight() const { return height_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Options options_;
    double height_ = 0;
};

// Places a badge so that its tail tip rests on (`x`, `topY`) of its parent. Qt measures before
// it paints, so the assumed height of 28 only applies to a badge with no size yet.
struct BadgeAbove {
    static constexpr double kAssumedHeight = 28;
    static void place(DisplayNameBadge& badge, double x, double topY);
};

}  // namespace lumaren
