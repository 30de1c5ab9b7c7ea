#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "LumarenApp/displays/DisplayNeighbours.hpp"
#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/DisplayThumbnailView.hpp"
#include "LumarenApp/views/presets/PresetThumbnailModel.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"

class QGraphicsOpacityEffect;

namespace lumaren {

// A preset's stored arrangement as a small map on a dark rounded ground: one tile per entry
// that holds both coordinates, at its stored place; a connected display shows its desktop
// picture at its live size, one that is not a neutral placeholder of its stored size. Pointing
// at a connected display's tile raises it and shows a badge above it with the display's name
// and, as asked, the stored resolution and brightness. It follows the live display list and
// its own size.
class PresetArrangementThumbnail final : public QWidget, public ThemedView {
public:
    // The hover's spring: response 0.3 s, damping 0.72.
    static constexpr SpringCurve kHoverSpring = SpringCurve::fromResponse(0.3, 0.72);
    static constexpr double kCornerRadius = 8;

    struct Services {
        platform::MainLoop& loop;
        // The live display list (the display manager's).
        platform::Published<DisplayList>& displays;
        PresetThumbnailModel::Lookups lookups;
        // May be null: tiles keep their fallback fill.
        DesktopWallpaper* wallpaper = nullptr;
        std::function<Theme()> theme;
    };

    PresetArrangementThumbnail(Services services, DisplayPreset preset, bool includeResolution,
                               bool includeBrightness, QWidget* parent = nullptr);
    ~PresetArrangementThumbnail() override;

    PresetThumbnailModel& model() { return model_; }
    // The form's Resolution and Brightness switches, as they stand now.
    void setIncludes(bool resolution, bool brightness);
    void setTheme(const Theme& theme) override;

    // The tiles in drawing order: a DisplayThumbnailView for a connected display, a plain
    // placeholder otherwise.
    const std::vector<QWidget*>& tiles() const { return tiles_; }
    // The badge while it shows (it lives in the parent, so it may stand above this view).
    DisplayNameBadge* badge() const { return badge_; }
    // The badge's way in: 0 gone, 1 fully in.
    double badgePresence() const { return presence_.value(); }
    // Hands the pointer's entry and exit of a tile to the view, as the tile's own events do.
    void hoverTile(int id, bool inside);

    QSize sizeHint() const override { return {240, 72}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void showBadge();
    void placeBadge();
    void stack();

    Services s_;
    Theme theme_;
    PresetThumbnailModel model_;
    std::vector<PresetThumbnailModel::Placed> placed_;
    std::vector<QWidget*> tiles_;
    QPointer<DisplayNameBadge> badge_;
    std::optional<int> badgeTile_;
    QGraphicsOpacityEffect* badgeFade_ = nullptr;
    SpringAnimator presence_;
    platform::Connection displaysChanged_;
};

}  // namespace lumaren
