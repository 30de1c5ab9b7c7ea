/*
 * Shows the displays as a strip of clickable pictures, with the chosen display's page below and a
 * sheet for arranging them. A click selects a display in the tab's model, and the model's changed
 * signal runs rebuild(), which reuses the pictures still listed, moves the check mark and swaps
 * the page when the selection differs. Two helper widgets complete the strip: one places the
 * button and overlay and draws the divider, the other draws a notch under the checked picture.
 * Both read the tab's members when they paint, so a change there needs a repaint. Desktop pictures
 * are loaded by a coroutine once a display picture is shown.
 */
#include "LumarenApp/views/settings/AdvancedDisplaysTab.hpp"

#include "LumarenApp/views/foundation/SheetLook.hpp"

#include <QDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "LumarenApp/views/foundation/OverlayScrollBar.hpp"
#include "LumarenApp/views/modes/DesktopWallpaper.hpp"

namespace lumaren {

namespace {

// Fills a picture's screen while there is no desktop picture to draw.
QColor controlBackground(const Theme& theme) {
    return theme.dark ? QColor(30, 30, 30) : QColor(255, 255, 255);
}
// Fills the notch, so that it reads as part of the window's ground cutting into the strip.
QColor windowBackground(const Theme& theme) {
    return theme.dark ? QColor(50, 50, 50) : QColor(236, 236, 236);
}

}  // namespace

// ---- DisplayPicture ----

DisplayPicture::DisplayPicture(platform::MainLoop& loop, std::shared_ptr<DisplayInfo> display,
                               platform::Size sizeMM, DesktopWallpaper* wallpaper, QWidget* parent)
    : QAbstractButton(parent),
      loop_(loop),
      display_(std::move(display)),
      sizeMM_(sizeMM),
      source_(wallpaper) {
    // The check mark stands for the chosen display; rebuild() sets it from the model's selection.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // sizeHint(), nameHeight() and paintEvent() all use this font, so the measured name and the
    // drawn one agree.
    setFont(Theme::callout(QFont::DemiBold));
    setFocusPolicy(Qt::NoFocus);
    // A picture already in the cache is there for the first paint, and load() then has nothing to
    // do.
    if (source_) wallpaper_ = source_->cached(display_->displayID);
    connections_.push_back(
        display_->name.didChange.connect([this](const std::string&) { follow(); }));
    connections_.push_back(
        display_->bounds.didChange.connect([this](const platform::Rect&) { follow(); }));
    connections_.push_back(
        display_->isBuiltin.didChange.connect([this](const bool&) { follow(); }));
    follow();
}

// A wallpaper load may still be waiting when the widget goes. It shares this flag and gives up on
// finding it false.
DisplayPicture::~DisplayPicture() {
    *alive_ = false;
}

// Takes the display's current name, shape and kind into the widget. The constructor uses it for
// the first fill, and each of the three signals runs it again.
void DisplayPicture::follow() {
    geometry_ = DisplayPictureGeometry::of(display_->bounds.get(), sizeMM_);
    const auto name = QString::fromStdString(display_->name.get());
    setText(name);
    setObjectName(name);
    setAccessibleName(name);
    // updateGeometry() makes the layout ask for the size hint again, and update() repaints even
    // when the size stays the same.
    updateGeometry();
    update();
}

void DisplayPicture::setTheme(const Theme& theme) {
    theme_ = theme;
    update();
}

double DisplayPicture::bezel() const {
    return DisplayPictureGeometry::bezel(display_->isBuiltin.get());
}

// Zero for an external display, so the height sums can add it without asking which kind it is.
double DisplayPicture::baseHeight() const {
    return display_->isBuiltin.get() ? DisplayPictureGeometry::kBaseHeight : 0;
}

int DisplayPicture::nameHeight() const {
    return QFontMetrics(font()).height();
}

QSize DisplayPicture::sizeHint() const {
    const auto& s = geometry_.screen;
    double width = s.width + 2 * bezel();
    // The base can be wider than the bezel, and the wider of the two sets the width.
    if (display_->isBuiltin.get()) width = std::max(width, geometry_.baseWidth());
    // The name is never cut or wrapped: a long one widens the picture, and the strip scrolls.
    width = std::max<double>(width, QFontMetrics(font()).horizontalAdvance(text()));
    // With a screen of 120 × 75 and a bezel of 4 on an external display, the picture is 128 × 83,
    // and the gap and the name's height are added below it. A name 150 wide makes the widget 150
    // wide.
    const double height = s.height + 2 * bezel() + baseHeight() + kNameSpacing + nameHeight();
    // Rounded up, so that no fraction of the drawing is cut off.
    return {int(std::ceil(width)), int(std::ceil(height))};
}

// The picture without its name, centred because a long name can make the widget wider: a 128-wide
// picture in a 150-wide widget starts at 11. Its bottom includes the base, and the name is placed
// from there.
QRectF DisplayPicture::pictureRect() const {
    const auto& s = geometry_.screen;
    const double bezelWidth = s.width + 2 * bezel();
    const double width =
        display_->isBuiltin.get() ? std::max(bezelWidth, geometry_.baseWidth()) : bezelWidth;
    const double height = s.height + 2 * bezel() + baseHeight();
    return {(this->width() - width) / 2, 0, width, height};
}

void DisplayPicture::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Loading waits for the first showing, so a picture that never appears costs nothing.
    load();
}

void DisplayPicture::load() {
    // Nothing is done without a source, with a picture already in hand, or while a load is
    // running, which makes repeated showings harmless.
    if (!source_ || wallpaper_ || loading_) return;
    loading_ = true;
    // Everything is passed as a parameter and nothing captured: parameters are copied into the
    // coroutine's frame, while captures would die with this temporary lambda before the wait ends.
    auto task = [](DesktopWallpaper* wallpaper, platform::DisplayID id, std::weak_ptr<bool> alive,
                   DisplayPicture* self) -> platform::Task<void> {
        // The widget may be destroyed during this wait, so self must not be touched until the flag
        // has been checked.
        auto image = co_await wallpaper->image(id, DesktopWallpaper::kThumbnailPixels);
        auto live = alive.lock();
        if (!live || !*live) co_return;
        // Cleared on failure too, so the next showing can try again.
        self->loading_ = false;
        // No picture keeps the plain screen.
        if (image) {
            self->wallpaper_ = std::move(image);
            self->update();
        }
    }(source_, display_->displayID, alive_, this);
    tasks_.start(loop_, std::move(task));
}

void DisplayPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto& s = geometry_.screen;
    const double b = bezel();
    const double cx = width() / 2.0;
    const QRectF bezelRect(cx - (s.width + 2 * b) / 2, 0, s.width + 2 * b, s.height + 2 * b);
    const QRectF screen = bezelRect.adjusted(b, b, -b, -b);

    // Bezel: black, with a faint grey edge drawn inside it.
    QPainterPath bezelPath;
    bezelPath.addRoundedRect(bezelRect, kBezelRadius, kBezelRadius);
    p.fillPath(bezelPath, Qt::black);

    // Screen: the desktop picture filling it, or the plain control background.
    QPainterPath screenPath;
    screenPath.addRoundedRect(screen, kScreenRadius, kScreenRadius);
    // The saved state limits the clip to the screen; the edge, base and name are drawn without it.
    p.save();
    p.setClipPath(screenPath);
    if (wallpaper_ && !wallpaper_->isNull()) {
        // The null test above also keeps a zero width or height out of the divisions below.
        const QSizeF image = wallpaper_->size();
        const double scale =
            std::max(screen.width() / image.width(), screen.height() / image.height());
        // The larger ratio fills the screen without distortion. An image of 200 × 100 on a screen
        // of 120 × 75 gives ratios 0.6 and 0.75; at 0.75 it is drawn 150 × 75, and the clip cuts
        // 15 from each side.
        const QSizeF drawn = image * scale;
        const QRectF target(screen.center().x() - drawn.width() / 2,
                            screen.center().y() - drawn.height() / 2, drawn.width(),
                            drawn.height());
        p.drawImage(target, *wallpaper_);
    } else {
        p.fillPath(screenPath, controlBackground(theme_));
    }
    p.restore();

    QPainterPath edge;
    // A pen 1 wide is centred on its path, so moving the path in by half keeps the whole line
    // inside the bezel.
    edge.addRoundedRect(bezelRect.adjusted(0.5, 0.5, -0.5, -0.5), kBezelRadius - 0.5,
                        kBezelRadius - 0.5);
    p.setPen(QPen(QColor::fromRgbF(0.5, 0.5, 0.5, 0.5), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(edge);

    // Base of a built-in display: square on top, rounded below, straight under the bezel.
    if (display_->isBuiltin.get()) {
        const double w = geometry_.baseWidth();
        const QRectF base(cx - w / 2, bezelRect.bottom(), w, DisplayPictureGeometry::kBaseHeight);
        QPainterPath rounded;
        // The rounded shape starts one radius higher than the base, so its upper corners fall
        // outside the box. The intersection has a straight top and only the lower corners round.
        rounded.addRoundedRect(base.adjusted(0, -kBaseRadius, 0, 0), kBaseRadius, kBaseRadius);
        QPainterPath box;
        box.addRect(base);
        p.fillPath(rounded.intersected(box), QColor::fromRgbF(0.6, 0.6, 0.6));
    }

    // The name, under the picture.
    p.setPen(theme_.primary());
    p.setFont(font());
    const QRectF name(0, pictureRect().bottom() + kNameSpacing, width(), nameHeight());
    p.drawText(name, Qt::AlignHCenter | Qt::AlignTop, text());
}

// ---- The strip block: the pictures over the divider, with "Arrange…" and the notch ----

class AdvancedDisplaysTab::NotchOverlay final : public QWidget {
public:
    NotchOverlay(AdvancedDisplaysTab& tab, QWidget* parent) : QWidget(parent), tab_(tab) {
        // The overlay covers the whole block and would otherwise take the clicks meant for the
        // pictures and the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // notchRect() answers in the tab's coordinates; subtracting the overlay's origin brings it
        // into the overlay's own.
        const QPoint origin = mapTo(&tab_, QPoint(0, 0));
        const QRectF r = tab_.notchRect().translated(-origin);
        // Empty when no picture is checked.
        if (r.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Only where the strip shows its pictures.
        auto* shown = tab_.scroll_->viewport();
        const QRect viewport(shown->mapTo(&tab_, QPoint(0, 0)) - origin, shown->size());
        // The clip limits the sides only. It keeps the overlay's full height, because the notch
        // reaches below the viewport to the divider.
        p.setClipRect(QRect(viewport.left(), 0, viewport.width(), height()));
        QPainterPath notch;
        // The path is left open at the bottom: filling closes it and covers the divider there,
        // while the stroke draws just the two slopes.
        notch.moveTo(r.left(), r.bottom());
        notch.lineTo(r.center().x(), r.top());
        notch.lineTo(r.right(), r.bottom());
        p.fillPath(notch, windowBackground(tab_.theme_));
        p.setPen(QPen(tab_.theme_.separator(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(notch);
    }

private:
    AdvancedDisplaysTab& tab_;
};

class AdvancedDisplaysTab::StripBlock final : public QWidget {
public:
    StripBlock(AdvancedDisplaysTab& tab, QWidget* parent) : QWidget(parent), tab_(tab) {}

    // Sizes and stacks what the layout does not handle. It runs on each resize and at the end of
    // rebuild(), as new contents need not resize the block. The parts are tested for null because
    // the button exists only with several displays.
    void place() {
        if (tab_.scroll_) {
            auto* content = tab_.stripContent_;
            // The scroll bar lies over the strip's bottom padding: it takes no height.
            tab_.scroll_->setFixedHeight(content->sizeHint().height());
        }
        if (tab_.arrange_) {
            const QSize hint = tab_.arrange_->sizeHint();
            // The button sits 20 from the left with its lower edge 18 above the divider, which is
            // 1 high. In a block 160 high, a button 24 high starts at 160 - 1 - 18 - 24 = 117.
            tab_.arrange_->setGeometry(20, height() - 1 - 18 - hint.height(), hint.width(),
                                       hint.height());
            tab_.arrange_->raise();
        }
        if (tab_.notch_) {
            tab_.notch_->setGeometry(rect());
            // Raised after the button, so the notch is always on top.
            tab_.notch_->raise();
            tab_.notch_->update();
        }
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override {
        // The divider under the strip; the notch is drawn over it.
        QPainter p(this);
        p.fillRect(QRect(0, height() - 1, width(), 1), tab_.theme_.separator());
    }

private:
    AdvancedDisplaysTab& tab_;
};

// ---- AdvancedDisplaysTab ----

AdvancedDisplaysTab::AdvancedDisplaysTab(DisplaysPageServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      model_({services_.displayManager, services_.isVirtualDisplay}) {
    setAccessibleName(QStringLiteral("Displays"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    block_ = new StripBlock(*this, this);
    auto* blockRow = new QHBoxLayout(block_);
    blockRow->setSpacing(0);
    scroll_ = new QScrollArea(block_);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the content grow to the viewport's width, which gives the stretches around the pictures
    // room to centre them.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAttribute(Qt::WA_TranslucentBackground);
    scroll_->viewport()->setAutoFillBackground(false);
    stripContent_ = new QWidget;
    stripContent_->setAutoFillBackground(false);
    stripRow_ = new QHBoxLayout(stripContent_);
    stripRow_->setContentsMargins(kStripPaddingH, kStripPaddingV, kStripPaddingH, kStripPaddingV);
    stripRow_->setSpacing(kPictureSpacing);
    scroll_->setWidget(stripContent_);
    blockRow->addWidget(scroll_);
    if (services_.theme) theme_ = services_.theme();
    OverlayScrollBar::attach(*scroll_, Qt::Horizontal, theme_);
    // Not part of the block's layout; place() gives it the block's full area.
    notch_ = new NotchOverlay(*this, block_);
    // Scrolling moves the checked picture without resizing the overlay, so the overlay has to be
    // told to draw the notch again.
    QObject::connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, notch_,
                     [this] { notch_->update(); });
    column_->addWidget(block_);
    // Keeps the block at the top; the display's page is later inserted between the two, at index
    // 1.
    column_->addStretch(1);

    changed_ = model_.changed.connect([this] { rebuild(); });
    if (services_.theme) theme_ = services_.theme();
    rebuild();
}

AdvancedDisplaysTab::~AdvancedDisplaysTab() = default;

QString AdvancedDisplaysTab::text(const std::string& key) const {
    // Without a localizer the key itself is shown.
    return QString::fromStdString(services_.localize ? services_.localize(key) : key);
}

// Brings the strip, the button and the page in line with the model. It can run at any change, so
// it reuses what still fits: kept pictures hold on to their loaded wallpaper, and the page keeps
// its state while the display stays the same.
void AdvancedDisplaysTab::rebuild() {
    const auto strip = model_.strip();
    const auto selected = model_.selected();
    const bool multiple = model_.multiple();

    // The pictures, in strip order; a display's picture is made again only when it is new.
    std::vector<DisplayPicture*> kept;
    for (auto* picture : pictures_) {
        const bool listed = std::any_of(strip.begin(), strip.end(),
                                        [&](const auto& d) { return d == picture->display(); });
        if (listed)
            kept.push_back(picture);
        else
            delete picture;
    }
    while (stripRow_->count() > 0) delete stripRow_->takeAt(0);
    // Only the layout's items were deleted above; the kept widgets live on and are put back in the
    // new order.
    pictures_.clear();
    // With its twin after the loop, this centres a strip narrower than the window.
    stripRow_->addStretch(1);
    for (const auto& d : strip) {
        auto it = std::find_if(kept.begin(), kept.end(),
                               [&](DisplayPicture* p) { return p->display() == d; });
        DisplayPicture* picture = nullptr;
        if (it != kept.end()) {
            picture = *it;
        } else {
            picture = new DisplayPicture(services_.loop, d,
                                         services_.windowServer.sizeMillimeters(d->displayID),
                                         services_.wallpaper, stripContent_);
            picture->setTheme(theme_);
            // The handler keeps the id by value and needs neither the loop variable nor the
            // display object.
            const auto id = d->displayID;
            QObject::connect(picture, &QAbstractButton::clicked, this,
                             [this, id] { model_.select(id); });
        }
        picture->setChecked(selected && selected->displayID == d->displayID);
        picture->setAccessibleDescription(picture->isChecked() ? QStringLiteral("selected")
                                                               : QString());
        // Pictures differ in height, and bottom alignment stands them on one line with their names
        // level.
        stripRow_->addWidget(picture, 0, Qt::AlignBottom);
        pictures_.push_back(picture);
    }
    stripRow_->addStretch(1);

    // Room at the sides for "Arrange…" when there is something to arrange.
    const int side = multiple ? kMultiplePadding : 0;
    // The 1 at the bottom leaves room for the divider that the block paints.
    block_->layout()->setContentsMargins(side, 0, side, 1);
    if (multiple && !arrange_) {
        arrange_ = new QPushButton(text("Arrange…"), block_);
        arrange_->setAccessibleName(arrange_->text());
        arrange_->setFont(Theme::body());
        QObject::connect(arrange_, &QPushButton::clicked, this, [this] { openSheet(); });
        // The button is in no layout and its parent may already be visible, in which case a new
        // child stays hidden until it is shown.
        arrange_->show();
    } else if (!multiple && arrange_) {
        delete arrange_;
        arrange_ = nullptr;
    }

    // The chosen display's page, made again only for another display.
    const std::optional<platform::DisplayID> pageFor =
        selected ? std::optional(selected->displayID) : std::nullopt;
    // The second condition tries again when a display is selected but there is still no page, for
    // example because the factory gave none last time.
    if (pageFor != pageDisplay_ || (!page_ && selected && services_.makeDisplayPage)) {
        delete page_;
        page_ = nullptr;
        // Recorded even if no page results, so the comparison above is about the selection and not
        // about the page.
        pageDisplay_ = pageFor;
        if (selected && services_.makeDisplayPage) {
            page_ = services_.makeDisplayPage(selected);
            if (page_) column_->insertWidget(1, page_);
        }
    }
    block_->place();
    block_->update();
}

// The notch's place in the tab's coordinates, worked out from the checked picture each time, so it
// follows scrolling and resizing. Its lower edge lies kNotchDrop below the picture's bottom and it
// is centred on the picture. With nothing checked the result is empty.
QRectF AdvancedDisplaysTab::notchRect() const {
    const auto it = std::find_if(pictures_.begin(), pictures_.end(),
                                 [](DisplayPicture* p) { return p->isChecked(); });
    if (it == pictures_.end()) return {};
    auto* picture = *it;
    const QPointF bottomCentre =
        picture->mapTo(this, QPointF(picture->width() / 2.0, picture->height()));
    return {bottomCentre.x() - kNotchWidth / 2, bottomCentre.y() + kNotchDrop - kNotchHeight,
            kNotchWidth, kNotchHeight};
}

void AdvancedDisplaysTab::restore(const Kept& kept) {
    // The selection comes first, so that the sheet opens over the restored display's page.
    if (kept.selection) model_.select(*kept.selection);
    // The sheet is opened again only if there is still more than one display to arrange.
    if (kept.arranging && model_.multiple()) openSheet();
}

void AdvancedDisplaysTab::openSheet() {
    // One sheet at a time: another request while it is open is ignored.
    if (sheet_) return;
    auto* sheet = new QDialog(this);
    sheet->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself on closing, so sheet_ must not be used after finished has cleared
    // it.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setAccessibleName(text("Arrange…"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    if (services_.makeArrangement) {
        // With no factory, or a null editor from it, the sheet still opens with just the Done
        // button.
        if (auto* editor = services_.makeArrangement()) {
            editor->setFixedWidth(460);
            column->addWidget(editor);
        }
    }
    auto* done = new QPushButton(text("Done"), sheet);
    done->setAccessibleName(done->text());
    done->setDefault(true);
    column->addWidget(done, 0, Qt::AlignRight);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    dressAsSheet(*sheet, text("Arrange Displays"), theme_);
    sheet_ = sheet;
    // However it goes away (Done, Return, Escape), the page is no longer arranging.
    QObject::connect(sheet, &QDialog::finished, this, [this] { sheet_ = nullptr; });
    // open() returns at once, unlike exec(), so the main loop keeps running normally while the
    // sheet is up.
    sheet->open();
}

void AdvancedDisplaysTab::setTheme(const Theme& theme) {
    theme_ = theme;
    for (auto* p : pictures_) p->setTheme(theme);
    // The block and the overlay read the tab's theme when they paint, so a repaint is enough; the
    // pictures hold a copy and are given the new one.
    block_->update();
    notch_->update();
}

QWidget* makeAdvancedDisplaysTab(DisplaysPageServices services) {
    return new AdvancedDisplaysTab(std::move(services));
}

}  // namespace lumaren
