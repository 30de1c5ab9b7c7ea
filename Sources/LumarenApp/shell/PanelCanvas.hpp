#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumarenApp/shell/FrameSpring.hpp"
#include "LumarenApp/shell/MenuPanel.hpp"
#include "LumarenApp/shell/PanelCanvasLayout.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"
#include "Platform/DisplayTypes.hpp"
#include "Platform/Runtime/MainLoop.hpp"

namespace lumaren {

// One block of the panel: a hosted view in a clip of its own. Shared by the block list and the
// canvas. A block may come without its view and with what makes it: the view is made when the
// block is first open (nobody sees a closed block, and most stay closed).
class PanelBlock {
public:
    // `host` becomes the clip's only subview.
    PanelBlock(std::string id, QWidget* host, std::function<bool()> isOpen);
    PanelBlock(std::string id, std::function<std::unique_ptr<QWidget>()> makeHost,
               std::function<bool()> isOpen);
    ~PanelBlock();
    PanelBlock(const PanelBlock&) = delete;
    PanelBlock& operator=(const PanelBlock&) = delete;

    // Unique within the panel; a display section's block ends in "-" and the section's key.
    const std::string id;
    FlippedView* clip() const { return clip_; }
    QWidget* host() const { return host_; }
    // Whether the block is shown now.
    std::function<bool()> isOpen;
    double contentHeight = 0;
    double current = 0;
    bool banded = false;
    bool liveInFlight = false;

    double targetHeight() const { return isOpen && isOpen() ? contentHeight : 0; }
    // The view is there (made at once, or since the block first opened).
    bool hasHost() const { return !makeHost_; }
    // Makes the view when it is not there yet; true when it made it now. `beforeShown` gets
    // the new view before it goes into the clip and shows.
    bool makeHostIfNeeded(const std::function<void(QWidget*)>& beforeShown = {});

private:
    void adopt(QWidget* host);

    QPointer<FlippedView> clip_;
    QPointer<QWidget> host_;
    std::function<std::unique_ptr<QWidget>()> makeHost_;
};

// The panel's column of blocks: it stacks them in a scrolling viewport above a fixed footer,
// sizes the shell, the shadow and the window around them, and moves every change of the
// column's height with one spring that drives all blocks at once. The window is resized only at
// the start and the end of a flight; blocks that keep their height do not lay out meanwhile.
// Main loop.
class PanelCanvas final : public PanelBlockCanvas {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        SystemLook look;
        PanelMetrics& metrics;
        // The system's appearance is dark.
        std::function<bool()> dark;
        // The refresh rate of a display's screen.
        std::function<double(platform::DisplayID)> framesPerSecond;
    };

    explicit PanelCanvas(Dependencies deps);
    ~PanelCanvas() override;
    PanelCanvas(const PanelCanvas&) = delete;
    PanelCanvas& operator=(const PanelCanvas&) = delete;

    using Blocks = std::vector<std::shared_ptr<PanelBlock>>;

    void install(PanelShellView* shell, PanelShadowView* shadow, MenuPanel* panel);
    // The window draws opaque (no compositing manager): no shadow and no margin for it.
    bool opaque() const;
    // New blocks: the old clips leave, the new ones are measured and set to their targets. No
    // layout; the caller snaps.
    void setBlocks(Blocks blocks, std::shared_ptr<PanelBlock> footer);
    // The block list's blocks: each host goes into a clip of its own; a block without an open
    // test is always open.
    void setBlocks(std::vector<HostedPanelBlock> blocks, HostedPanelBlock footer) override;
    void measureAll();
    // Makes the views of the blocks that are open now and have none yet, and measures them.
    void makeOpenHosts();
    // A hosted view reports a new natural height.
    void contentChanged(const std::string& id, double height) override;
    // Any number of changes in one turn become one apply on the next.
    void requestApply() override;
    // Comes to rest at the targets at once.
    void snapToTargets() override;
    // The display sections in a new order; false, changing nothing, unless the blocks form
    // exactly one group per key.
    bool reorderSections(const std::vector<std::string>& keys) override;
    bool hasPanel() const override { return panel_ != nullptr; }
    void layoutNow();
    // Whole points, halves away from zero.
    void setAnchor(double topY, double x);
    // The column scrolls so that a view of a block (a control the keyboard reached) shows
    // whole, as far as the cap allows.
    void reveal(const QWidget& view);
    // Draws every hosted view once off screen (open or not), while nobody sees the panel, a few
    // blocks a turn: blocks drawn for about `seconds` (at least one) from where the last piece
    // stopped; true once every block and the footer have drawn.
    bool prePaintSlice(double seconds);
    void parkSpring();
    void unparkSpring();
    void retargetLinkIfNeeded();
    void refreshAppearance();
    void tintBands() override;
    void retintViews(const Theme& theme) override;
    void useFlightShadow() override;
    // The whole panel as one tall view for the demonstration snapshot: every open block that
    // has content, then the footer, each at its full height, stacked 308 wide from 8 points
    // down, 8 points below the last, on the window background. The hosts move into it for
    // good; the canvas owns the view.
    QWidget* expandedSnapshotView();

    // Reported whether the panel is shown; false until the panel sets it.
    std::function<bool()> isShown = [] { return false; };
    bool ignoreCap = false;

    const Blocks& blocks() const { return blocks_; }
    const std::shared_ptr<PanelBlock>& footer() const { return footer_; }
    FrameSpring& spring() { return spring_; }
    PanelViewport* viewport() const { return viewport_; }
    FlippedView* doc() const { return doc_; }
    QWidget* bottomEdge() const { return bottomEdge_; }
    PanelScrollFade* scrollFade() const { return fade_; }
    MenuPanel* panel() const { return panel_; }
    QWidget* shellView() const;
    double anchorX() const { return anchorX_; }
    double anchorTopY() const { return anchorTopY_; }
    double scrollOffset() const { return scrollOffset_; }
    double lastShellH() const { return lastShellH_; }
    bool hidesBottomRim() const { return hidesBottomRim_; }
    std::int64_t flightTicks() const { return flightTicks_; }
    const std::set<std::size_t>& fadeInIdx() const { return fadeIn_; }
    const std::set<std::size_t>& fadeOutIdx() const { return fadeOut_; }
    std::optional<platform::DisplayID> linkScreen() const { return linkScreen_; }
    // The shell's frame in screen space; empty without the panel or the shell.
    platform::Rect shellScreenRect() const;

private:
    void animateToTargets();
    void onSpringTick(double x);
    void applyScalar(double x);
    void onSettle();
    void endFlightMuting();
    void windowTight();
    void windowForFlight();
    void sizeWindow(double height);
    CanvasLayoutInput layoutInput() const;
    // The id of the block whose view this is; empty for any other view.
    QString blockIdOf(const QWidget& host) const;

    platform::MainLoop& loop_;
    const SystemLook look_;
    PanelMetrics& metrics_;
    std::function<bool()> dark_;
    std::function<double(platform::DisplayID)> framesPerSecond_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Blocks blocks_;
    std::shared_ptr<PanelBlock> footer_;
    QPointer<PanelViewport> viewport_;
    QPointer<FlippedView> doc_;
    FrameSpring spring_;
    QPointer<MenuPanel> panel_;
    QPointer<PanelShellView> shell_;
    QPointer<PanelShadowView> shadow_;
    QPointer<QWidget> bottomEdge_;
    QPointer<PanelScrollFade> fade_;
    bool hidesBottomRim_ = false;
    double lastShellH_ = 0;
    double anchorTopY_ = 0;
    double anchorX_ = 0;
    std::vector<double> animFrom_, animTarget_;
    double animTargetSum_ = 0, animFromSum_ = 0;
    std::set<std::size_t> fadeIn_, fadeOut_;
    double scrollOffset_ = 0;
    bool animatePending_ = false;
    std::optional<double> pendingScalar_;
    std::int64_t flightTicks_ = 0;
    std::int64_t flightHostLayouts0_ = 0;
    double lastSetWindowH_ = -1;
    std::optional<platform::DisplayID> linkScreen_;
    std::unique_ptr<FlippedView> snapshotView_;
    // Blocks drawn off screen so far (the footer last).
    std::size_t prePainted_ = 0;
};

}  // namespace lumaren
