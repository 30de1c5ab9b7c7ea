/*
 * Shows a column of blocks in a scrolling viewport above a footer that does not scroll, and moves
 * their heights when content opens, closes or grows. A height change is recorded on its block, and
 * one posted turn then either snaps to the targets or starts a flight. In a flight a single spring
 * runs the sum of the block heights, each tick is spread back over the blocks, and layoutNow turns
 * heights into widget frames. The window is sized once before the flight and made tight after it.
 * install must come before setBlocks, which parents the footer's clip to the shell.
 */
#include "LumarenApp/shell/PanelCanvas.hpp"

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "LumarenApp/shell/MenuPanel.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "LumarenApp/views/foundation/KeyboardFocus.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/CountedHostingView.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using L = PanelCanvasLayout;

namespace {

const platform::Log& panelCanvasLog() {
    static const platform::Log l("panelcanvas");
    return l;
}

std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

QRect qrect(double x, double y, double w, double h) {
    return {int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h))};
}

// A frame given y up inside a parent `height` tall, as Qt's top-down rectangle.
QRect topDown(const platform::Rect& r, double height) {
    // The distance from the parent's top is its height less the frame's upper edge: in a parent
    // 100 tall, a frame at y 20 with height 30 has maxY 50, so its Qt top is 50.
    return qrect(r.minX(), height - r.maxY(), r.size.width, r.size.height);
}

QRect topDownFlipped(const platform::Rect& r) {
    return qrect(r.minX(), r.minY(), r.size.width, r.size.height);
}

// Returns true only when the geometry really changed, which lets setHostFrame ask for a new
// content layout only then. A null view counts as unchanged.
bool setFrame(QWidget* view, const QRect& frame) {
    if (!view || view->geometry() == frame) return false;
    view->setGeometry(frame);
    return true;
}

// A host with a new frame lays its content out again (a hidden window sends no resize events).
void setHostFrame(QWidget* host, const QRect& frame) {
    if (setFrame(host, frame))
        if (auto* counted = dynamic_cast<CountedHostingView*>(host)) counted->setNeedsLayout();
}

double fittingHeight(QWidget* host) {
    if (!host) return 0;
    if (auto* counted = dynamic_cast<CountedHostingView*>(host)) {
        // Pending layout is flushed first, so the height is measured on up-to-date content. Plain
        // widgets are asked for their height at the panel's width, or else for their size hint. A
        // null host measures 0, which is how a block whose view is not made yet takes no room.
        counted->layoutSubtreeIfNeeded();
        return counted->fittingHeight(L::kWidth);
    }
    if (host->hasHeightForWidth()) return host->heightForWidth(int(L::kWidth));
    return host->sizeHint().height();
}

}  // namespace

PanelBlock::PanelBlock(std::string id_, QWidget* host, std::function<bool()> open)
    : id(std::move(id_)), isOpen(std::move(open)), clip_(new FlippedView) {
    adopt(host);
}

// Keeps the factory instead of a view: the block has its clip from the start but no host until
// makeHostIfNeeded runs.
PanelBlock::PanelBlock(std::string id_, std::function<std::unique_ptr<QWidget>()> makeHost,
                       std::function<bool()> open)
    : id(std::move(id_)),
      isOpen(std::move(open)),
      clip_(new FlippedView),
      makeHost_(std::move(makeHost)) {}

void PanelBlock::adopt(QWidget* host) {
    host_ = host;
    if (host_) {
        host_->setParent(clip_);
        host_->move(0, 0);
        // Qt hides a widget when its parent changes, so the host has to be shown again after the
        // move into the clip.
        host_->show();
    }
}

// Makes the view on the first call and returns true; later calls, and blocks built with a ready
// host, return false. `beforeShown` sees the new host while it is still outside the clip, which
// makeOpenHosts uses to measure it early.
bool PanelBlock::makeHostIfNeeded(const std::function<void(QWidget*)>& beforeShown) {
    if (!makeHost_) return false;
    // The factory is taken out before it runs, so a nested call during the making can't build a
    // second host.
    auto make = std::exchange(makeHost_, nullptr);
    QWidget* host = make().release();
    if (beforeShown && host) beforeShown(host);
    adopt(host);
    return true;
}

// The clip takes the host with it as its Qt child, unless the host was moved out, as
// expandedSnapshotView does.
PanelBlock::~PanelBlock() {
    delete clip_.data();
}

PanelCanvas::PanelCanvas(Dependencies deps)
    : loop_(deps.loop),
      look_(deps.look),
      metrics_(deps.metrics),
      dark_(std::move(deps.dark)),
      framesPerSecond_(std::move(deps.framesPerSecond)),
      viewport_(new PanelViewport),
      doc_(new FlippedView),
      spring_(deps.loop) {}

PanelCanvas::~PanelCanvas() {
    *alive_ = false;
    // Hosts moved into the snapshot go with it.
    snapshotView_.reset();
    blocks_.clear();
    footer_.reset();
    // Once installed, the viewport belongs to the shell and the column to the viewport, and Qt
    // deletes them with their parents. Only a canvas that was never installed still has to delete
    // them itself.
    if (viewport_ && !viewport_->parent()) delete viewport_.data();
    if (doc_ && !doc_->parent()) delete doc_.data();
}

QWidget* PanelCanvas::shellView() const {
    return shell_;
}

void PanelCanvas::install(PanelShellView* shell, PanelShadowView* shadow, MenuPanel* panel) {
    shell_ = shell;
    shadow_ = shadow;
    panel_ = panel;
    viewport_->setParent(shell);
    viewport_->show();
    doc_->setParent(viewport_);
    doc_->show();
    // Created after the column was parented to the viewport, so it stacks above the column;
    // layoutNow raises it again on each pass.
    fade_ = new PanelScrollFade(viewport_);
    fade_->show();
    if (look_.isMacOS27OrLater()) {
        auto* edge = new FlippedView(shell);
        edge->setBackground(Theme::Panel::bottomEdge());
        edge->setAttribute(Qt::WA_TransparentForMouseEvents);
        edge->raise();
        bottomEdge_ = edge;
    }
    viewport_->onScroll = [this, alive = std::weak_ptr<bool>(alive_)](double delta) {
        if (alive.expired()) return;
        // A positive delta scrolls back towards the top. The raw offset may run past either end
        // here; layoutNow replaces it with the one the layout returns.
        scrollOffset_ -= delta;
        layoutNow();
    };
    viewport_->isScrollable = [this, alive = std::weak_ptr<bool>(alive_)] {
        return !alive.expired() && doc_ && viewport_ && doc_->height() > viewport_->height() + 0.5;
    };
    spring_.warm(60);
    spring_.onTick = [this](double x) { onSpringTick(x); };
    spring_.onSettle = [this] { onSettle(); };
}

// Only the host itself matches, not a view inside it; any other widget gives an empty id. The
// blocks are searched before the footer.
QString PanelCanvas::blockIdOf(const QWidget& host) const {
    for (const auto& b : blocks_)
        if (b->host() == &host) return QString::fromStdString(b->id);
    if (footer_ && footer_->host() == &host) return QString::fromStdString(footer_->id);
    return {};
}

// Replaces the whole column. The new blocks start at their target heights, so the swap itself is
// not animated, and no frames are set here: they take their places at the next layout.
void PanelCanvas::setBlocks(Blocks blocks, std::shared_ptr<PanelBlock> footer) {
    // The control with the keyboard, made again in the block of the same id, has it back there:
    // its ring stays, the arrow keys still move it and Tab goes on from it.
    QWidget* content = panel_ ? panel_->contentView() : nullptr;
    std::optional<KeptKeyboard> keyboard;
    if (content) keyboard.emplace(*content, [this](const QWidget& w) { return blockIdOf(w); });
    // Old clips leave the widget tree before the list is replaced, so a block that someone else
    // still shares does not stay visible in the column.
    for (const auto& b : blocks_)
        if (b->clip()) b->clip()->setParent(nullptr);
    if (footer_ && footer_->clip()) footer_->clip()->setParent(nullptr);
    blocks_ = std::move(blocks);
    footer_ = std::move(footer);
    // The new hosts have not been drawn yet, so prePaintSlice starts again from the first block.
    prePainted_ = 0;
    for (const auto& b : blocks_) {
        b->clip()->setParent(doc_);
        b->clip()->show();
    }
    if (footer_ && shell_) {
        footer_->clip()->setParent(shell_);
        footer_->clip()->show();
    }
    if (bottomEdge_) bottomEdge_->raise();
    tintBands();
    // A closed block with a factory stays without a view until it opens, while the footer's is
    // made whether it is open or not. This must precede measureAll, since a block without a host
    // measures 0.
    for (const auto& b : blocks_)
        if (b->isOpen && b->isOpen()) b->makeHostIfNeeded();
    if (footer_) footer_->makeHostIfNeeded();
    measureAll();
    for (const auto& b : blocks_) b->current = b->targetHeight();
    if (footer_) footer_->current = footer_->targetHeight();
    if (keyboard) keyboard->giveBack(*content);
}

void PanelCanvas::setBlocks(std::vector<HostedPanelBlock> blocks, HostedPanelBlock footer) {
    const auto make = [](HostedPanelBlock& b) {
        // A block that gives no open test counts as open all the time. A ready host wins over a
        // factory when both are given.
        auto open = b.isOpen ? std::move(b.isOpen) : std::function<bool()>([] { return true; });
        auto block =
            !b.host && b.makeHost
                ? std::make_shared<PanelBlock>(std::move(b.id), std::move(b.makeHost),
                                               std::move(open))
                : std::make_shared<PanelBlock>(std::move(b.id), b.host.release(), std::move(open));
        block->banded = b.banded;
        block->liveInFlight = b.liveInFlight;
        return block;
    };
    Blocks made;
    made.reserve(blocks.size());
    for (auto& b : blocks) made.push_back(make(b));
    setBlocks(std::move(made), make(footer));
}

// Moves the open hosts out of their clips into one plain view at full height, without the
// viewport's scrolling or its cap. The hosts then belong to that view, so the canvas no longer
// shows them.
QWidget* PanelCanvas::expandedSnapshotView() {
    makeOpenHosts();
    measureAll();
    std::vector<std::pair<QWidget*, int>> kept;
    const auto keep = [&](const std::shared_ptr<PanelBlock>& b) {
        if (b && b->host() && b->isOpen && b->isOpen() && b->contentHeight > 0)
            kept.emplace_back(b->host(), int(std::ceil(b->contentHeight)));
    };
    for (const auto& b : blocks_) keep(b);
    keep(footer_);
    // 8 above the first host and 8 below the last. Content heights of 100 and 40.2 round up to 100
    // and 41: the hosts sit at y 8 and 108, and the view is 157 tall.
    int height = 16;
    for (const auto& [host, h] : kept) height += h;
    snapshotView_ = std::make_unique<FlippedView>();
    const bool dark = dark_ && dark_();
    // The system's window background in either appearance.
    snapshotView_->setBackground(dark ? QColor(50, 50, 50) : QColor(236, 236, 236));
    snapshotView_->resize(int(L::kWidth), height);
    int y = 8;
    for (const auto& [host, h] : kept) {
        host->setParent(snapshotView_.get());
        host->setGeometry(0, y, int(L::kWidth), h);
        host->show();
        y += h;
    }
    return snapshotView_.get();
}

void PanelCanvas::measureAll() {
    for (const auto& b : blocks_) b->contentHeight = fittingHeight(b->host());
    if (footer_) footer_->contentHeight = fittingHeight(footer_->host());
}

// Makes the views of blocks that have opened since the last pass. Hosts already made are kept when
// their block closes, so opening it again costs no new view.
void PanelCanvas::makeOpenHosts() {
    const auto make = [](const std::shared_ptr<PanelBlock>& b) {
        if (b->hasHost() || !(b->isOpen && b->isOpen())) return;
        // A block opening from nothing: its height is known before the column moves, and
        // before the view, once shown, reports the same height (which then changes nothing).
        b->makeHostIfNeeded([&b](QWidget* host) { b->contentHeight = fittingHeight(host); });
    };
    for (const auto& b : blocks_) make(b);
    if (footer_) make(footer_);
}

// A host reports a new content height here. Changes of up to 0.5 are dropped, so 100 to 100.4 does
// nothing while 100 to 100.6 is taken. The footer's shown height follows at once; a block keeps
// its `current`, which gives the animation its starting point. An unknown id is ignored.
void PanelCanvas::contentChanged(const std::string& id, double height) {
    if (footer_ && footer_->id == id) {
        if (std::abs(height - footer_->contentHeight) <= 0.5) return;
        footer_->contentHeight = height;
        footer_->current = height;
        requestApply();
        return;
    }
    for (const auto& b : blocks_) {
        if (b->id != id) continue;
        if (std::abs(height - b->contentHeight) <= 0.5) return;
        b->contentHeight = height;
        // A host muted for the flight because its height was not moving has now changed after all,
        // so it must lay out again before the flight ends.
        if (auto* host = dynamic_cast<CountedHostingView*>(b->host()); host && host->muteLayout()) {
            host->setMuteLayout(false);
            host->setNeedsLayout();
        }
        requestApply();
        return;
    }
}

// Gathers the changes of one turn: however many blocks report, a single post is pending. The flag
// is cleared before the work starts, so a change reported during it can post again.
void PanelCanvas::requestApply() {
    if (animatePending_) return;
    animatePending_ = true;
    loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        animatePending_ = false;
        if (isShown())
            animateToTargets();
        else
            snapToTargets();
    });
}

// Ends any flight and puts the blocks at their final heights in one step. Open hosts are made
// first so that the targets include them, and the held spring value is dropped so that it can't be
// applied later. layoutNow has to run before windowTight, which sizes the window from the shell
// height the layout recorded.
void PanelCanvas::snapToTargets() {
    makeOpenHosts();
    spring_.stop();
    pendingScalar_.reset();
    for (const auto& b : blocks_) b->current = b->targetHeight();
    if (footer_) footer_->current = footer_->targetHeight();
    layoutNow();
    endFlightMuting();
    windowTight();
    useFlightShadow();
}

CanvasLayoutInput PanelCanvas::layoutInput() const {
    CanvasLayoutInput in;
    for (const auto& b : blocks_) in.blocks.push_back({b->current, b->contentHeight});
    if (footer_) in.footer = CanvasBlockHeights{footer_->current, footer_->contentHeight};
    in.maxContentHeight = metrics_.maxContentHeight;
    in.ignoreCap = ignoreCap;
    in.scrollOffset = scrollOffset_;
    in.contentViewHeight = panel_ && panel_->contentView() ? panel_->frame().size.height : 0;
    in.backingScale = panel_ ? panel_->backingScale() : 1;
    in.hidesBottomRim = hidesBottomRim_;
    in.opaque = opaque();
    return in;
}

// Turns the current heights into frames for the whole panel without ever resizing the window, so
// sizeWindow can call it without a loop. Frames inside the column are already top-down; those
// inside the shell and the content view are y up and are turned over using the parent's height.
void PanelCanvas::layoutNow() {
    if (!panel_) return;
    const auto in = layoutInput();
    const auto out = L::layout(in);
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        setFrame(blocks_[i]->clip(), topDownFlipped(out.clips[i]));
        setHostFrame(blocks_[i]->host(), topDownFlipped(out.hosts[i]));
    }
    // Notes in the log that the window no longer has the height sizeWindow last gave it, which
    // means something else resized it. A negative value switches the comparison off.
    if (lastSetWindowH_ >= 0 && std::abs(panel_->frame().size.height - lastSetWindowH_) > 0.01)
        panelCanvasLog().notice("EXT frame=", oneDecimal(panel_->frame().size.height),
                                " expected=", oneDecimal(lastSetWindowH_));
    // The layout's offset becomes the stored one, so scrolling and reveal work from where the
    // column really stands.
    scrollOffset_ = out.scrollOffset;
    const double shellH = out.shellHeight;
    setFrame(doc_, topDownFlipped(out.doc));
    setFrame(viewport_, topDown(out.viewport, shellH));
    if (fade_ && doc_) {
        // The edges with more of the column beyond them fade into the backdrop.
        fade_->setGeometry(0, 0, viewport_->width(), viewport_->height());
        // With 300 of overflow, offset 0 fades only the bottom edge, 100 fades both and 300 only
        // the top. The half-point margins keep rounding from showing a fade at an end that has
        // been reached.
        const double overflow = doc_->height() - viewport_->height();
        fade_->setEdges(scrollOffset_ > 0.5, overflow > 0.5 && scrollOffset_ < overflow - 0.5,
                        dark_ && dark_());
        fade_->raise();
    }
    if (footer_) {
        setFrame(footer_->clip(), topDown(out.footerClip, shellH));
        setHostFrame(footer_->host(), topDownFlipped(out.footerHost));
    }
    const double viewH = in.contentViewHeight;
    setFrame(shell_, topDown(out.shell, viewH));
    if (bottomEdge_) setFrame(bottomEdge_, qrect(0, shellH - 1, L::kWidth, 1));
    // An opaque window has no room for the shadow, and nothing to draw it over.
    if (shadow_) shadow_->setVisible(!in.opaque);
    // The shadow's shape and repaint are tied to its frame: as long as that stays the same, a
    // layout pass leaves the shadow alone.
    if (shadow_ && !in.opaque && shadow_->frame() != out.shadow) {
        shadow_->setFrame(out.shadow);
        shadow_->setShape({out.shadowPath, out.shadowCornerRadius, out.maskOuter, out.maskBand});
        shadow_->setGeometry(0, 0, int(std::lround(panel_->frame().size.width)),
                             int(std::lround(viewH)));
        shadow_->update();
    }
    lastShellH_ = shellH;
}

bool PanelCanvas::opaque() const {
    return panel_ && !panel_->isComposited();
}

// Scrolls the column for a view inside it, such as a control reached by Tab. Views elsewhere, for
// example in the footer, are ignored. The fade's height is passed along because the fade covers
// that much of the viewport's edge.
void PanelCanvas::reveal(const QWidget& view) {
    if (!doc_ || !viewport_ || !doc_->isAncestorOf(&view)) return;
    const QRect in(view.mapTo(doc_, QPoint(0, 0)), view.size());
    const double before = scrollOffset_;
    scrollOffset_ = L::revealOffset(scrollOffset_, doc_->height(), viewport_->height(), in.top(),
                                    in.top() + in.height(), PanelScrollFade::kHeight);
    if (scrollOffset_ != before) layoutNow();
}

// Only records the point the window hangs from; the window moves at the next sizeWindow.
void PanelCanvas::setAnchor(double topY, double x) {
    anchorTopY_ = L::round(topY);
    anchorX_ = L::round(x);
}

// Frames the window at the anchor with the given height. When the frame is unchanged nothing
// happens, not even a layout. Otherwise the expected height is stored before layoutNow, so its
// check does not take this resize for a foreign one, and the layout places the shell anew in the
// taller or shorter content view.
void PanelCanvas::sizeWindow(double height) {
    if (!panel_) return;
    const auto frame = L::windowFrame(anchorX_, anchorTopY_, height, opaque());
    if (frame == panel_->frame()) return;
    panel_->setFrame(frame);
    lastSetWindowH_ = height;
    layoutNow();
}

void PanelCanvas::windowTight() {
    sizeWindow(L::tightHeight(lastShellH_, opaque()));
}

// Picks one height for the whole flight from the footer and the content limit, so ticks only move
// views inside the window and never resize it. onSettle shrinks it again through windowTight.
void PanelCanvas::windowForFlight() {
    sizeWindow(
        L::flightHeight(footer_ ? footer_->contentHeight : 0, metrics_.maxContentHeight, opaque()));
}

// Starts a flight from the heights shown now, so a change in mid-flight goes on from where the
// blocks are. The footer takes its target at once and has no part in the sum.
void PanelCanvas::animateToTargets() {
    makeOpenHosts();
    double fromSum = 0, targetSum = 0;
    for (const auto& b : blocks_) {
        fromSum += b->current;
        targetSum += b->targetHeight();
    }
    if (footer_) footer_->current = footer_->targetHeight();
    // The spring moves the sum, so it needs a sum that changes. If one block goes from 100 to 0
    // while another goes from 0 to 100, both sums are equal and the heights are set directly.
    if (std::abs(targetSum - fromSum) <= 0.5) {
        for (const auto& b : blocks_) b->current = b->targetHeight();
        layoutNow();
        return;
    }
    animFrom_.clear();
    animTarget_.clear();
    fadeIn_.clear();
    fadeOut_.clear();
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const double from = blocks_[i]->current, to = blocks_[i]->targetHeight();
        animFrom_.push_back(from);
        animTarget_.push_back(to);
        // A block opening from exactly 0 fades in and one closing to exactly 0 fades out. A block
        // that only grows or shrinks stays opaque, as does one caught partly open on its way up.
        if (from == 0 && to > 0) fadeIn_.insert(i);
        if (from > 0 && to == 0) fadeOut_.insert(i);
        if (auto* host = blocks_[i]->host()) {
            const double alpha = fadeIn_.count(i) ? 0 : 1;
            if (viewAlpha(host) != alpha) setViewAlpha(host, alpha);
        }
    }
    animFromSum_ = fromSum;
    animTargetSum_ = targetSum;
    pendingScalar_.reset();
    useFlightShadow();
    windowForFlight();
    flightTicks_ = 0;
    flightHostLayouts0_ = CountedHostingView::layoutCount();
    // Blocks whose height does not move are muted to save layout work during the flight, unless
    // they ask to stay live. The footer is muted too. endFlightMuting lifts this and requests the
    // layouts that were held back.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (auto* host = dynamic_cast<CountedHostingView*>(blocks_[i]->host()))
            host->setMuteLayout(animFrom_[i] == animTarget_[i] && !blocks_[i]->liveInFlight);
    if (footer_)
        if (auto* host = dynamic_cast<CountedHostingView*>(footer_->host()))
            host->setMuteLayout(true);
    panelCanvasLog().notice("animate from=", oneDecimal(fromSum), " to=", oneDecimal(targetSum),
                            " v0=", oneDecimal(spring_.velocity()));
    spring_.start(fromSum, targetSum);
}

// Ticks of 100, 120 and 135 apply nothing, then 100, then 120. The value still held at the end is
// dropped, as onSettle sets the exact targets.
void PanelCanvas::onSpringTick(double x) {
    ++flightTicks_;
    // A value is applied one frame after it arrives, so the layout of a frame never waits on
    // the value computed in it.
    if (pendingScalar_) applyScalar(*pendingScalar_);
    pendingScalar_ = x;
}

// Spreads one spring value over the blocks. The flight's lists go by index, so a value is ignored
// when setBlocks has changed the number of blocks since the start. At progress 0.25 an opening
// host has alpha 0.25 and a closing one 0.75.
void PanelCanvas::applyScalar(double x) {
    if (animFrom_.size() != blocks_.size() || animTarget_.size() != blocks_.size()) return;
    const auto progress = L::progress(animFrom_, animTarget_, animFromSum_, animTargetSum_, x);
    if (!progress) return;
    for (std::size_t i : fadeIn_)
        if (auto* host = blocks_[i]->host()) setViewAlpha(host, progress->p);
    for (std::size_t i : fadeOut_)
        if (auto* host = blocks_[i]->host()) setViewAlpha(host, 1 - progress->p);
    for (std::size_t i = 0; i < blocks_.size(); ++i) blocks_[i]->current = progress->heights[i];
    layoutNow();
}

// Ends the flight on the exact targets instead of the spring's last value. The layout comes before
// windowTight, which needs the final shell height.
void PanelCanvas::onSettle() {
    if (blocks_.size() != animTarget_.size()) return;
    for (std::size_t i = 0; i < blocks_.size(); ++i) blocks_[i]->current = animTarget_[i];
    panelCanvasLog().notice("flight ticks=", flightTicks_, " hostLayouts=",
                            CountedHostingView::layoutCount() - flightHostLayouts0_,
                            " blocks=", blocks_.size());
    pendingScalar_.reset();
    layoutNow();
    endFlightMuting();
    windowTight();
    useFlightShadow();
}

// Brings every block's host back to alpha 1, the closed ones too, so none stays transparent when
// it is next shown. Safe to call without a flight, as snapToTargets does.
void PanelCanvas::endFlightMuting() {
    for (const auto& b : blocks_)
        if (auto* host = b->host(); host && viewAlpha(host) != 1) setViewAlpha(host, 1);
    fadeIn_.clear();
    fadeOut_.clear();
    auto unmute = [](const std::shared_ptr<PanelBlock>& b) {
        if (auto* host = dynamic_cast<CountedHostingView*>(b->host())) {
            host->setMuteLayout(false);
            host->setNeedsLayout();
        }
    };
    for (const auto& b : blocks_) unmute(b);
    if (footer_) unmute(footer_);
}

// Groups blocks by the "-key" ending of their id and puts the groups in the order of the keys. For
// keys cpu, net the ids a-net, b-net, a-cpu become a-cpu, a-net, b-net; blocks that match no key
// follow in their old order. Nothing changes and the result is false when a key has no block,
// which includes a key given twice, since the first one takes all the matches.
bool PanelCanvas::reorderSections(const std::vector<std::string>& keys) {
    std::vector<Blocks> groups(keys.size());
    Blocks rest;
    for (const auto& b : blocks_) {
        bool placed = false;
        for (std::size_t k = 0; k < keys.size() && !placed; ++k) {
            const std::string suffix = "-" + keys[k];
            if (b->id.size() >= suffix.size() &&
                b->id.compare(b->id.size() - suffix.size(), suffix.size(), suffix) == 0) {
                groups[k].push_back(b);
                placed = true;
            }
        }
        if (!placed) rest.push_back(b);
    }
    for (const auto& g : groups)
        if (g.empty()) return false;
    Blocks ordered;
    for (const auto& g : groups) ordered.insert(ordered.end(), g.begin(), g.end());
    ordered.insert(ordered.end(), rest.begin(), rest.end());
    blocks_ = std::move(ordered);
    // The clips follow the new order in the doc's stacking as well.
    for (const auto& b : blocks_)
        if (b->clip()) b->clip()->raise();
    // Only the first block of each group is measured again; the others keep the height they had.
    for (const auto& g : groups) g.front()->contentHeight = fittingHeight(g.front()->host());
    // Also ends a running flight, whose targets and fades are stored by index and would hit the
    // wrong blocks in the new order.
    snapToTargets();
    return true;
}

// Draws ahead in slices: call it until it returns true. The position is kept between calls, with
// the footer as the last item. Time is checked after each drawing, so even a budget of 0 makes
// progress, and a slow view can overrun the budget.
bool PanelCanvas::prePaintSlice(double seconds) {
    const auto start = std::chrono::steady_clock::now();
    QImage scratch;
    // Each hosted view draws once off screen, at its full height whether its block is open or
    // not, into a picture that goes at once: what it draws with (text layouts, icon pictures)
    // is made before the first show, and the shadow is left to it.
    const auto draw = [&scratch](const std::shared_ptr<PanelBlock>& b) {
        QWidget* host = b ? b->host() : nullptr;
        const int height = int(std::ceil(b ? b->contentHeight : 0));
        if (!host || height <= 0) return;
        // The picture is shared by the draws of a slice and replaced only when a taller view needs
        // more room.
        if (scratch.width() != int(L::kWidth) || scratch.height() < height)
            scratch = QImage(int(L::kWidth), height, QImage::Format_ARGB32_Premultiplied);
        scratch.fill(Qt::transparent);
        host->render(&scratch, QPoint(), QRegion(0, 0, int(L::kWidth), height));
    };
    const std::size_t total = blocks_.size() + 1;
    while (prePainted_ < total) {
        draw(prePainted_ < blocks_.size() ? blocks_[prePainted_] : footer_);
        ++prePainted_;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >=
            seconds)
            break;
    }
    return prePainted_ >= total;
}

// A flight is finished at once before the link pauses; without ticks the blocks would stay stuck
// partly open.
void PanelCanvas::parkSpring() {
    if (spring_.active()) snapToTargets();
    if (auto* link = spring_.link()) link->setPaused(true);
}

void PanelCanvas::unparkSpring() {
    retargetLinkIfNeeded();
    if (auto* link = spring_.link()) link->setPaused(false);
}

// Matches the spring's rate to the display the panel is on, and does nothing while that display
// stays the same or the panel is off every screen. Without a rate source it assumes 60.
void PanelCanvas::retargetLinkIfNeeded() {
    if (!panel_ || !panel_->contentView()) return;
    const auto screen = panel_->screen();
    if (!screen || screen->displayNumber == linkScreen_) return;
    const double fps = framesPerSecond_ ? framesPerSecond_(screen->displayNumber) : 60;
    spring_.retarget(fps);
    linkScreen_ = screen->displayNumber;
    panelCanvasLog().notice("link fps=", long(std::lround(spring_.link()->framesPerSecond())));
}

void PanelCanvas::refreshAppearance() {
    if (!panel_) return;
    useFlightShadow();
    tintBands();
}

void PanelCanvas::retintViews(const Theme& theme) {
    for (const auto& b : blocks_)
        if (auto* host = b->host()) retintTree(*host, theme);
    if (footer_)
        if (auto* host = footer_->host()) retintTree(*host, theme);
}

void PanelCanvas::tintBands() {
    const bool dark = dark_ && dark_();
    // Blocks without a band get their background cleared, so a clip never keeps an old tint.
    for (const auto& b : blocks_)
        if (b->clip())
            b->clip()->setBackground(b->banded ? std::optional(Theme::Panel::bandTint(dark))
                                               : std::nullopt);
}

// Applies the look for the current appearance to the shell, shadow and edges. The bottom-rim
// choice is only stored here and takes effect at the next layout.
void PanelCanvas::useFlightShadow() {
    if (shadow_) shadow_->setVisible(!opaque());
    const bool dark = dark_ && dark_();
    const auto style = Theme::Panel::shadow(dark, look_.isMacOS27OrLater());
    if (shell_) {
        shell_->setDark(dark);
        shell_->setBorderWidth(style.shellBorderWidth);
        shell_->setSquare(opaque());
    }
    if (bottomEdge_) bottomEdge_->setVisible(style.bottomEdgeVisible);
    hidesBottomRim_ = style.hidesBottomRim;
    if (shadow_) shadow_->setStyle(style.rimAlpha, style.shadowAlpha);
    // The column's scroll edges fade into this look's backdrop.
    if (fade_) fade_->setEdges(fade_->top(), fade_->bottom(), dark);
}

platform::Rect PanelCanvas::shellScreenRect() const {
    if (!panel_ || !shell_ || !panel_->contentView()) return {};
    const auto f = panel_->frame();
    const QRect g = shell_->geometry();
    // Turns Qt's top-down position into the y-up one. With the window at (100, 500) and 400 tall,
    // a shell at x 20, y 10 and 300 tall has 90 below it, so its screen origin is (120, 590).
    const double unflippedY = f.size.height - (g.y() + g.height());
    return {{f.minX() + g.x(), f.minY() + unflippedY}, {double(g.width()), double(g.height())}};
}

}  // namespace lumaren
