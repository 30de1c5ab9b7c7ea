#pragma once

#include <QLabel>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/ArrangementViewModel.hpp"
#include "LumarenApp/views/modes/DesktopWallpaper.hpp"
#include "LumarenApp/views/modes/DisplayThumbnailView.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class ArrangementCanvas;

// The drag-to-arrange canvas of all displays, with the failure text under it: each display a
// thumbnail at its place in the desktop layout, dragged with live snapping, a guide where the
// centres line up and the dragged display's screen framed in red. Its view-model decides; this
// draws and forwards the pointer.
class ArrangementView final : public QWidget, public ThemedView {
public:
    // `wallpaper` may be null (no pictures).
    ArrangementView(ArrangementViewModel::Services services, DesktopWallpaper* wallpaper,
                    QWidget* parent = nullptr);
    ~ArrangementView() override;

    ArrangementViewModel& model() { return *model_; }
    ArrangementCanvas& canvas() { return *canvas_; }
    QLabel& errorLabel() { return *error_; }
    void setTheme(const Theme& theme) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<ArrangementViewModel> model_;
    ArrangementCanvas* canvas_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<platform::Connection> connections_;
};

// The canvas itself: 190 points high, as wide as its host makes it.
class ArrangementCanvas final : public QWidget, public ThemedView {
public:
    ArrangementCanvas(std::shared_ptr<ArrangementViewModel> model, platform::MainLoop& loop,
                      DesktopWallpaper* wallpaper, QWidget* parent = nullptr);

    platform::Size canvasSize() const { return {double(width()), double(height())}; }
    // The thumbnails in display-list order, and the badges that show.
    std::vector<DisplayThumbnailView*> thumbnails() const;
    DisplayThumbnailView* thumbnail(platform::DisplayID display) const;
    DisplayNameBadge* badge(platform::DisplayID display) const;
    QWidget* guide() const { return guide_; }
    // Rebuilds the thumbnails when the display list changed, then places and stacks everything.
    void refresh();
    void setTheme(const Theme& theme) override;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void place();

    std::shared_ptr<ArrangementViewModel> model_;
    platform::MainLoop& loop_;
    DesktopWallpaper* wallpaper_;
    Theme theme_;
    DisplayList shown_;
    std::map<platform::DisplayID, DisplayThumbnailView*> thumbnails_;
    std::map<platform::DisplayID, DisplayNameBadge*> badges_;
    QWidget* guide_ = nullptr;
    // The shown displays' bounds: the list is published before the bounds of the displays it
    // keeps are updated, so a moved display re-places the thumbnails on its own.
    std::vector<platform::Connection> boundsWatch_;
    // The pointer's global position at the press of the running drag.
    std::optional<QPointF> pressAt_;
};

}  // namespace lumaren
