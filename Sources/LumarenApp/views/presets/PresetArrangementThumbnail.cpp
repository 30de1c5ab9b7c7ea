/*
 * Turns a preset's stored arrangement into child tiles and a hover badge. The model computes
 * placed rectangles from this view's size and the live display list; relayout() matches them with
 * tiles_, and a tile's ID serves as index into both lists. Enter and Leave events reach
 * hoverTile() through the event filter, which updates the model, restacks the tiles and sends the
 * presence_ spring towards 1 or 0. The spring's value drives the badge's opacity, and the badge is
 * removed once it has settled at zero.
 */
#include "LumarenApp/views/presets/PresetArrangementThumbnail.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "LumarenApp/views/modes/DisplayThumbnailView.hpp"

namespace lumaren {
namespace {

// A display of the preset that is not connected: a faint rounded tile with a white rim.
class PlaceholderTile final : public QWidget {
public:
    explicit PlaceholderTile(QWidget* parent) : QWidget(parent) {
        setAccessibleName("Disconnected display");
    }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-wide pen is centred on its path, so the half-point inset keeps the whole rim inside:
        // on a 100-wide tile the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(theme_.primary(0.12));
        p.setPen(QPen(Theme::white(1.0, 0.4), 1));
        p.drawRoundedRect(r, DisplayThumbnailView::kCornerRadius,
                          DisplayThumbnailView::kCornerRadius);
    }

private:
    Theme theme_;
};

// Rounds outwards to whole pixels, so a tile never gets smaller than its rectangle: x 10.4 with
// width 20.2 spans 10.4 to 30.6 and becomes 10 to 31.
QRect snapped(const platform::Rect& r) {
    return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height).toAlignedRect();
}

}  // namespace

PresetArrangementThumbnail::PresetArrangementThumbnail(Services services, DisplayPreset preset,
                                                       bool includeResolution,
                                                       bool includeBrightness, QWidget* parent)
    : QWidget(parent),
      s_(std::move(services)),
      theme_(s_.theme ? s_.theme() : Theme{}),
      model_(std::move(preset), includeResolution, includeBrightness, s_.lookups),
      presence_(s_.loop, kHoverSpring, 0.002) {
    setObjectName("PresetArrangementThumbnail");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(1);
    // The spring is underdamped and can swing past its target, while an opacity must stay within 0
    // and 1. There may be no badge while it moves.
    presence_.onValue = [this](double v) {
        if (badgeFade_) badgeFade_->setOpacity(std::clamp(v, 0.0, 1.0));
    };
    // This also runs when the spring settles at 1, where the badge stays. The fade effect belongs
    // to the badge, so its raw pointer has to be cleared together with it.
    presence_.onSettle = [this] {
        // A badge that faded out goes.
        if (presence_.value() <= 0 && badge_) {
            badge_->hide();
            badge_->deleteLater();
            badge_ = nullptr;
            badgeFade_ = nullptr;
            badgeTile_.reset();
        }
    };
    displaysChanged_ = s_.displays.didChange.connect([this](const DisplayList&) { relayout(); });
    relayout();
}

PresetArrangementThumbnail::~PresetArrangementThumbnail() {
    // Disconnecting first keeps a display change from reaching a half-destroyed view. If the
    // parent has already destroyed the badge, the QPointer reads null and the delete does nothing.
    displaysChanged_.disconnect();
    // The badge lives in the parent; it leaves with this view.
    delete badge_.data();
}

void PresetArrangementThumbnail::setIncludes(bool resolution, bool brightness) {
    model_.setIncludes(resolution, brightness);
    if (badge_) showBadge();
}

void PresetArrangementThumbnail::setTheme(const Theme& theme) {
    theme_ = theme;
    // tiles_ keeps both kinds as plain QWidget, so the cast that doesn't fit yields null and is
    // skipped.
    for (auto* tile : tiles_) {
        if (auto* t = dynamic_cast<DisplayThumbnailView*>(tile)) t->setTheme(theme);
        if (auto* t = dynamic_cast<PlaceholderTile*>(tile)) t->setTheme(theme);
    }
    update();
}

void PresetArrangementThumbnail::relayout() {
    auto placed = model_.layout({double(width()), double(height())}, s_.displays.get());
    // The same tiles (by position and display) are moved; any other change makes them anew.
    bool same = placed.size() == placed_.size();
    // A display that disconnects leaves the count unchanged but alters its entry's display, and
    // then the picture tile has to give way to a placeholder.
    for (std::size_t i = 0; same && i < placed.size(); ++i)
        same = placed[i].display == placed_[i].display;
    // Stored even when the tiles are kept, since a resize changes the rectangles alone.
    placed_ = std::move(placed);
    if (!same) {
        for (auto* tile : tiles_) {
            // Deletion waits for the event loop, so the old tiles are hidden now; otherwise they
            // would still be drawn among the new ones.
            tile->hide();
            tile->deleteLater();
        }
        tiles_.clear();
        for (const auto& p : placed_) {
            QWidget* tile = nullptr;
            if (p.display) {
                auto* view = new DisplayThumbnailView(s_.loop, p.display, s_.wallpaper, this);
                view->setTheme(theme_);
                tile = view;
            } else {
                auto* placeholder = new PlaceholderTile(this);
                placeholder->setTheme(theme_);
                tile = placeholder;
            }
            tile->setAttribute(Qt::WA_Hover);
            // eventFilter() reads the ID back from this property to tell which tile the pointer
            // met.
            tile->setProperty("tileID", p.id);
            tile->installEventFilter(this);
            // A child added to a parent that is already visible stays hidden until it is shown.
            tile->show();
            tiles_.push_back(tile);
        }
        // A hovered ID from a longer list would index past the new one: with ID 2 hovered, going
        // from three tiles to two makes the model leave it.
        if (model_.hoveredID() && *model_.hoveredID() >= int(placed_.size()))
            model_.leave(*model_.hoveredID());
    }
    for (std::size_t i = 0; i < placed_.size(); ++i)
        tiles_[i]->setGeometry(snapped(placed_[i].rect));
    stack();
    if (badge_) placeBadge();
}

void PresetArrangementThumbnail::stack() {
    // Later tiles above earlier ones; the pointed one above all.
    for (auto* tile : tiles_) tile->raise();
    if (auto h = model_.hoveredID(); h && *h < int(tiles_.size())) tiles_[*h]->raise();
}

// Only watches: the base class's result is returned, so the tile still gets its own event. An
// object without the property gives an invalid QVariant and is ignored.
bool PresetArrangementThumbnail::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Enter || type == QEvent::Leave) {
        const QVariant id = watched->property("tileID");
        if (id.isValid()) hoverTile(id.toInt(), type == QEvent::Enter);
    }
    return QWidget::eventFilter(watched, event);
}

// The model decides which tile counts as hovered after the change; a placeholder can be raised but
// gets no badge. Moving from tile 0 to tile 1, the Leave starts a fade-out, then the Enter builds
// a new badge that fades in from 0.
void PresetArrangementThumbnail::hoverTile(int id, bool inside) {
    if (inside)
        model_.enter(id);
    else
        model_.leave(id);
    stack();
    const auto hovered = model_.hoveredID();
    const bool badged = hovered && *hovered < int(placed_.size()) && placed_[*hovered].display;
    if (badged) {
        // The badge comes before the animation, because a fresh badge resets the spring to 0.
        showBadge();
        presence_.animateTo(1);
    } else {
        presence_.animateTo(0);
    }
}

void PresetArrangementThumbnail::showBadge() {
    const int id = *model_.hoveredID();
    const auto& display = placed_[id].display;
    DisplayNameBadge::Options options{.name = display->name.get(),
                                      .detail = model_.detail(*display),
                                      .lift = true,
                                      .fill = QColor::fromRgbF(0.22, 0.22, 0.22, 1)};
    // Coming back to the same tile during the fade-out keeps the badge and its current opacity;
    // the spring merely turns round.
    if (badge_ && badgeTile_ == id && badge_->options().detail == options.detail &&
        badge_->options().name == options.name) {
        placeBadge();
        return;
    }
    // Only another tile or a missing badge starts from 0. When just the text changed, the
    // replacement takes over the current opacity, say 0.6, so that it doesn't blink.
    const bool fresh = !badge_ || badgeTile_ != id;
    if (badge_) {
        badge_->hide();
        badge_->deleteLater();
    }
    // The badge stands above the tile's top edge, which may be above this view: it lives in
    // the parent where there is one.
    QWidget* host = parentWidget() ? parentWidget() : this;
    badge_ = new DisplayNameBadge(std::move(options), host);
    badgeFade_ = new QGraphicsOpacityEffect(badge_);
    badgeFade_->setOpacity(fresh ? 0 : std::clamp(presence_.value(), 0.0, 1.0));
    badge_->setGraphicsEffect(badgeFade_);
    badgeTile_ = id;
    if (fresh) presence_.jumpTo(0);
    placeBadge();
    badge_->show();
}

void PresetArrangementThumbnail::placeBadge() {
    if (!badge_ || !badgeTile_ || *badgeTile_ >= int(placed_.size())) return;
    // The badge is centred over the tile in its host's coordinates. A tile at (40, 10), 60 wide,
    // has its integer centre at x 69; with this view at (20, 100) in the parent, the badge is
    // placed by (89, 110).
    const QRect tile = snapped(placed_[*badgeTile_].rect);
    const QPoint top = mapTo(badge_->parentWidget(), QPoint(tile.center().x(), tile.top()));
    BadgeAbove::place(*badge_, top.x(), top.y());
    badge_->raise();
}

void PresetArrangementThumbnail::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void PresetArrangementThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::black(0.18));
    p.drawRoundedRect(r, kCornerRadius, kCornerRadius);
    // The border lies inside the ground.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(theme_.primary(0.08), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5, kCornerRadius - 0.5);
}

}  // namespace lumaren
