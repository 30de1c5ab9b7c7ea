#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/CountedHostingView.hpp"
#include "LumarenApp/views/panel/PanelBlockList.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"

namespace lumaren {

class CoreBrightnessService;
namespace platform {
class ScreenEffects;
}

// Whether the panel has a screen-effects block: the appearance can be read and set, or Night
// Shift or True Tone is there.
bool screenEffectsAvailable(platform::ScreenEffects& effects, const CoreBrightnessService& core);

// A block ready for the canvas: its hosted view and the list's description of it. A block that
// is closed when the list is built comes without its view, with what makes it instead: the
// canvas makes the view when the block first opens.
struct HostedPanelBlock {
    std::string id;
    std::unique_ptr<QWidget> host;
    std::function<std::unique_ptr<QWidget>()> makeHost;
    std::function<bool()> isOpen;
    bool banded = false;
    bool liveInFlight = false;

    bool open() const { return !isOpen || isOpen(); }
    // The view, made now if it was waiting for the block to open.
    QWidget* ensureHost() {
        if (!host && makeHost) host = std::exchange(makeHost, nullptr)();
        return host.get();
    }
};

// What the block list and its subscriptions ask of the panel's canvas.
class PanelBlockCanvas {
public:
    virtual ~PanelBlockCanvas() = default;
    // Replaces every block and the footer.
    virtual void setBlocks(std::vector<HostedPanelBlock> blocks, HostedPanelBlock footer) = 0;
    // Every block at its target height at once, no animation.
    virtual void snapToTargets() = 0;
    // Moves each display's section (the blocks whose ids end in "-<uuid>") into this order;
    // false when it cannot, and nothing moved.
    virtual bool reorderSections(const std::vector<std::string>& uuids) = 0;
    // A block's content reported a new height.
    virtual void contentChanged(const std::string& id, double height) = 0;
    // One pass over the blocks' open tests: animated while the panel shows, at once otherwise.
    virtual void requestApply() = 0;
    // The panel is installed (the canvas holds it weakly).
    virtual bool hasPanel() const = 0;
    // The panel's shadow and edges for the current appearance.
    virtual void useFlightShadow() = 0;
    // The banded blocks' tint for the current appearance.
    virtual void tintBands() = 0;
    // Every view made so far takes the look where it stands: nothing is made again, so what the
    // blocks show and hold (a line on its way out, the column's scroll) stays.
    virtual void retintViews(const Theme& theme) = 0;
};

// The settings window, as far as the panel opens it.
class SettingsWindowShow {
public:
    virtual ~SettingsWindowShow() = default;
    // Brings the window forward at the page; none: the page it shows.
    virtual void show(const std::optional<std::string>& tab) = 0;
};

// Builds the menu-bar panel's block list and keeps it: rebuilt only when the visible displays
// (or their objects) change or a caller forces it, reordered in place when only their order
// changed. Only the blocks open at the time get their views at once; the others, and the
// per-display controllers, are made when they are first needed. A build can also go in pieces,
// a few blocks at a time, so that a start-up's warm-up never holds the main loop for long.
// Main thread.
class PanelBlockBuilder {
public:
    struct Dependencies {
        RowContext context = {};
        PanelSectionState& state;
        PanelViews& views;
        PanelBlockCanvas& canvas;
        // The panel's displays in order, without the app's own virtual displays.
        std::function<DisplayList()> visibleDisplays = {};
        // How many displays the display manager lists, its own virtual ones included.
        std::function<std::size_t()> managerDisplayCount = {};
        std::function<bool()> showCombinedBrightness = {};
        // The user defaults' "lumaren.disableKeepAwake".
        std::function<bool()> keepAwakeDisabled = {};
        // The appearance functions, or Night Shift, or True Tone are there.
        std::function<bool()> effectsAvailable = {};
        // Closes the panel with a fade.
        std::function<void()> closePanel = {};
        // Absent until the settings window exists.
        SettingsWindowShow* settings = nullptr;
        // The look the builder's own rows are made in (absent: light).
        std::function<Theme()> theme = {};
    };

    explicit PanelBlockBuilder(Dependencies dependencies);
    ~PanelBlockBuilder();
    PanelBlockBuilder(const PanelBlockBuilder&) = delete;
    PanelBlockBuilder& operator=(const PanelBlockBuilder&) = delete;

    void rebuildBlocksIfNeeded(bool force);
    // A forced rebuild in pieces: begun here, continued by buildSlice(), which builds blocks
    // for `seconds` of real time (at least one) and hands the list to the canvas with the last
    // of them; true once it has, or when no build is pending. A whole rebuild asked for
    // meanwhile finishes it first.
    void beginSlicedBuild();
    bool buildSlice(double seconds);
    // Records the first display's UUID; true when the canvas moved the existing sections and
    // no rebuild is needed.
    bool reorderedSections(const DisplayList& displays, const std::string& from,
                           const std::string& to, bool force);
    std::vector<HostedPanelBlock> keepAwakeBlocks();
    // The content, padded, in a block host that reports its height to the canvas under `id`,
    // as the content of a new counted hosting view (not muted): every block, the footer too.
    std::unique_ptr<CountedHostingView> hostPanelBlock(const std::string& id, QWidget* content,
                                                       int pad = 0);
    // Closes the panel, then shows the settings window at the page.
    void openSettings(const std::optional<std::string>& page);
    void setSettingsWindow(SettingsWindowShow* settings) { d_.settings = settings; }

    const std::string& blocksSignature() const { return blocksSignature_; }
    // Block hosts made so far.
    std::size_t hostsMade() const { return hostsMade_; }

private:
    struct Alive {};
    // A display's controller, made by the first of its blocks that is made and then shared.
    struct LazyController {
        std::function<std::shared_ptr<void>()> make;
        std::shared_ptr<void> made;
        std::shared_ptr<void> get();
    };
    using Controllers = std::map<std::string, std::shared_ptr<LazyController>>;
    struct PendingBuild;

    Controllers controllersFor(const std::shared_ptr<DisplayInfo>& display);
    HostedPanelBlock host(const PanelBlockEntry& options, const Controllers& controllers,
                          const DisplayList& displays);
    std::unique_ptr<CountedHostingView> makeHost(const PanelBlockEntry& options,
                                                 const Controllers& controllers,
                                                 const DisplayList& displays);
    QWidget* content(const PanelBlockEntry& options, const PanelViewArgs& args);
    // The build's list, or none when the blocks there are already right (same displays, or
    // only reordered).
    std::unique_ptr<PendingBuild> startBuild(bool force);
    // One more block of the build; false once every block and the footer are made.
    bool buildNext(PendingBuild& build);
    void finishBuild(PendingBuild& build);

    Dependencies d_;
    std::unique_ptr<PendingBuild> pending_;
    std::string blocksSignature_;
    std::size_t hostsMade_ = 0;
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace lumaren
