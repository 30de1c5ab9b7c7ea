/*
 * Turns the current displays and panel state into a list of hosted blocks and hands it to the
 * canvas. startBuild decides whether a build is needed, buildNext makes one block per call and
 * then the footer, and finishBuild passes the whole list on. The same steps run either in one go
 * or in timed slices, with the unfinished work kept in pending_. Blocks that are closed get a
 * factory instead of a widget, and closures that may run later check a weak pointer to alive_
 * before they touch the builder.
 */
#include "LumarenApp/views/panel/PanelBlockBuilder.hpp"

#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "LumarenApp/color/CoreBrightnessService.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/panel/BlockHost.hpp"
#include "LumarenApp/views/panel/ExpandableRowStateful.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"
#include "LumarenApp/views/panel/SectionHeader.hpp"

namespace lumaren {
namespace {

// A vertical stack, leading, no spacing; `pad` points of leading padding.
QWidget* stack(std::vector<QWidget*> views, int pad) {
    // The box has no parent, so the caller must give it one or own it; adding the views to its
    // layout makes them its children.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(pad, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* v : views) layout->addWidget(v, 0, Qt::AlignLeft);
    return box;
}

}  // namespace

// Appearance counts only when it can be both read and set; Night Shift or True Tone is enough
// alone.
bool screenEffectsAvailable(platform::ScreenEffects& effects, const CoreBrightnessService& core) {
    using platform::EffectsCall;
    return (effects.responds(EffectsCall::appearanceGet) &&
            effects.responds(EffectsCall::appearanceSetLegacy)) ||
           core.nightShiftAvailable() || core.trueToneAvailable.get();
}

// A build under way: next is the index of the entry to host, current the display whose header was
// hosted last, and controllers the set shared by that display's blocks.
struct PanelBlockBuilder::PendingBuild {
    DisplayList displays;
    PanelBlockList list;
    std::size_t next = 0;
    std::vector<HostedPanelBlock> blocks;
    std::shared_ptr<DisplayInfo> current;
    Controllers controllers;
    bool footerMade = false;
    HostedPanelBlock footer;
};

// The maker is cleared as it is run, so it runs once and later calls return the same object, even
// when that object is null.
std::shared_ptr<void> PanelBlockBuilder::LazyController::get() {
    if (make) made = std::exchange(make, nullptr)();
    return made;
}

PanelBlockBuilder::PanelBlockBuilder(Dependencies dependencies) : d_(std::move(dependencies)) {}

PanelBlockBuilder::~PanelBlockBuilder() = default;

void PanelBlockBuilder::rebuildBlocksIfNeeded(bool force) {
    // A build in pieces under way ends first: the canvas holds its list before this one is
    // compared with it.
    while (!buildSlice(1e9)) {
    }
    auto build = startBuild(force);
    if (!build) return;
    while (buildNext(*build)) {
    }
    finishBuild(*build);
}

// A forced start is neither skipped nor turned into a reorder, so there is a pending build after
// this call.
void PanelBlockBuilder::beginSlicedBuild() {
    pending_ = startBuild(true);
}

// Returns true when nothing is left to build. The time is checked after each step, so even a limit
// of 0 makes one block, and a slow block can overrun the limit.
bool PanelBlockBuilder::buildSlice(double seconds) {
    if (!pending_) return true;
    const auto start = std::chrono::steady_clock::now();
    const auto spent = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    bool more = true;
    do {
        more = buildNext(*pending_);
    } while (more && spent() < seconds);
    if (more) return false;
    // The list goes to the canvas whole: the canvas never shows half of it.
    auto build = std::move(pending_);
    // pending_ is already empty here, so the rebuild below finds no slice to finish and does not
    // recurse further.
    finishBuild(*build);
    // The displays may have changed while the list was built in pieces.
    rebuildBlocksIfNeeded(false);
    return true;
}

// Returns null when no build is needed: the signature is unchanged, or the canvas could simply
// reorder its sections.
std::unique_ptr<PanelBlockBuilder::PendingBuild> PanelBlockBuilder::startBuild(bool force) {
    const DisplayList displays = d_.visibleDisplays ? d_.visibleDisplays() : DisplayList{};
    const std::string signature = displaySignature(displays);
    if (!force && signature == blocksSignature_) return nullptr;
    const std::string old = blocksSignature_;
    // The old signature is kept aside because the reorder check compares the two sets of displays.
    blocksSignature_ = signature;
    // Called on forced builds too, as it also updates the first display's UUID in the state.
    if (reorderedSections(displays, old, signature, force)) return nullptr;

    PanelBlockListInput input{
        .displays = displays,
        .state = &d_.state,
        .showCombinedBrightness = d_.showCombinedBrightness,
        .combinedVolumeShown = d_.views.combinedVolumeShown,
        .managerDisplayCount = d_.managerDisplayCount,
        .keepAwakeDisabled = d_.keepAwakeDisabled && d_.keepAwakeDisabled(),
        .effectsAvailable = d_.effectsAvailable && d_.effectsAvailable(),
    };
    auto build = std::make_unique<PendingBuild>();
    build->displays = displays;
    build->list = panelBlockList(input);
    build->blocks.reserve(build->list.blocks.size());
    return build;
}

// Returns whether another call is needed. With three blocks, the first three calls return true and
// the fourth makes the footer and returns false.
bool PanelBlockBuilder::buildNext(PendingBuild& build) {
    if (build.next < build.list.blocks.size()) {
        const auto& options = build.list.blocks[build.next++];
        // The first entry of a display is taken as its header, so a display's entries must not be
        // split by another display's. An entry without a display leaves current as it is.
        if (options.display && options.display != build.current) {
            // The display's header first, then the controllers its blocks share.
            build.current = options.display;
            build.blocks.push_back(host(options, {}, build.displays));
            build.controllers = controllersFor(build.current);
        } else {
            build.blocks.push_back(
                host(options, options.display ? build.controllers : Controllers{}, build.displays));
        }
        return true;
    }
    if (!build.footerMade) {
        build.footer = host(build.list.footer, {}, build.displays);
        build.footerMade = true;
    }
    return false;
}

void PanelBlockBuilder::finishBuild(PendingBuild& build) {
    d_.canvas.setBlocks(std::move(build.blocks), std::move(build.footer));
    d_.canvas.snapToTargets();
}

// Prepares the controllers without making them: each is made when the first block that names its
// role is hosted. Until then its closure keeps the display alive.
PanelBlockBuilder::Controllers PanelBlockBuilder::controllersFor(
    const std::shared_ptr<DisplayInfo>& display) {
    Controllers out;
    for (const char* role : {"mode", "profile", "rotation"}) {
        auto lazy = std::make_shared<LazyController>();
        lazy->make = [views = &d_.views, role = std::string(role), display] {
            return views->makeController(role, display);
        };
        out.emplace(role, std::move(lazy));
    }
    return out;
}

// Returns true when the canvas took the new order with its existing blocks, for example when
// displays A, B become B, A. A changed set, or a refusal by the canvas, leads to a full build.
bool PanelBlockBuilder::reorderedSections(const DisplayList& displays, const std::string& from,
                                          const std::string& to, bool force) {
    if (displays.empty())
        d_.state.firstDisplayUUID = std::nullopt;
    else
        d_.state.firstDisplayUUID = displays.front()->displayUUID();
    if (force) return false;
    if (!sameDisplaySet(from, to)) return false;
    std::vector<std::string> uuids;
    for (const auto& d : displays) uuids.push_back(d->displayUUID());
    return d_.canvas.reorderSections(uuids);
}

std::vector<HostedPanelBlock> PanelBlockBuilder::keepAwakeBlocks() {
    std::vector<HostedPanelBlock> out;
    const bool disabled = d_.keepAwakeDisabled && d_.keepAwakeDisabled();
    for (const auto& options : keepAwakeBlockEntries(disabled, &d_.state))
        out.push_back(host(options, {}, {}));
    return out;
}

std::unique_ptr<CountedHostingView> PanelBlockBuilder::hostPanelBlock(const std::string& id,
                                                                      QWidget* content, int pad) {
    // The padding goes inside the host, so the block is measured with it.
    if (pad > 0) content = stack({content}, pad);
    // The callback keeps a plain pointer to the canvas and checks only that the builder lives, so
    // the canvas must outlive the builder.
    std::weak_ptr<Alive> weak = alive_;
    PanelBlockCanvas* canvas = &d_.canvas;
    // The canvas mutes a counted host while its block keeps its height in a flight.
    auto host = std::make_unique<CountedHostingView>(new BlockHost(
        [weak, canvas, id](double height) {
            if (weak.lock()) canvas->contentChanged(id, height);
        },
        content));
    host->setObjectName(QString::fromStdString(id));
    ++hostsMade_;
    return host;
}

void PanelBlockBuilder::openSettings(const std::optional<std::string>& page) {
    std::weak_ptr<Alive> weak = alive_;
    if (d_.closePanel) d_.closePanel();
    // Closing may have run anything; the builder may be gone.
    if (!weak.lock()) return;
    if (d_.settings) d_.settings->show(page);
}

// An open block gets its widget now, a closed one a closure that makes it later.
HostedPanelBlock PanelBlockBuilder::host(const PanelBlockEntry& options,
                                         const Controllers& controllers,
                                         const DisplayList& displays) {
    HostedPanelBlock block;
    block.id = options.id;
    block.isOpen = options.isOpen;
    block.banded = options.banded;
    block.liveInFlight = options.liveInFlight;
    if (options.open()) {
        auto made = makeHost(options, controllers, displays);
        // Measured now, while the list is built a few blocks a turn (the first text measured
        // also sets up the fonts): the canvas then takes the whole list without laying out
        // each block from scratch.
        made->fittingHeight(BlockHost::kWidth);
        block.host = std::move(made);
    } else {
        // Made when the block first opens; the builder may be gone by then.
        std::weak_ptr<Alive> weak = alive_;
        // The copied map shares its lazy controllers with the display's other blocks, so a block
        // opened later gets the same controller as they do.
        block.makeHost = [weak, this, options, controllers,
                          displays]() -> std::unique_ptr<QWidget> {
            // An empty widget stands in, so the caller still gets a host it can own.
            if (!weak.lock()) return std::make_unique<QWidget>();
            return makeHost(options, controllers, displays);
        };
    }
    return block;
}

std::unique_ptr<CountedHostingView> PanelBlockBuilder::makeHost(const PanelBlockEntry& options,
                                                                const Controllers& controllers,
                                                                const DisplayList& displays) {
    PanelViewArgs args;
    args.context = d_.context;
    args.state = &d_.state;
    args.display = options.display;
    args.displays = displays;
    args.title = options.title;
    // Looking up the role makes the controller if no earlier block has. An entry whose role is not
    // in the map leaves args.controller unset.
    if (auto it = controllers.find(options.controller); it != controllers.end())
        args.controller = it->second->get();
    std::weak_ptr<Alive> weak = alive_;
    const std::optional<std::string> fixedPage = options.settingsPage;
    const bool footer = options.id == "footer";
    args.openSettings = [weak, this, fixedPage, footer](std::optional<std::string> page) {
        if (!weak.lock()) return;
        // The footer passes the page of its button; the virtual displays always theirs; the
        // settings body the window's current page.
        openSettings(footer ? page : fixedPage);
    };
    return hostPanelBlock(options.id, content(options, args), options.pad);
}

// Builds the widget inside the host. The ids handled here get rows or headings made and themed on
// the spot, some stacked with the entry's own view; the rest come straight from the view factory.
// The theme is read once per call.
QWidget* PanelBlockBuilder::content(const PanelBlockEntry& options, const PanelViewArgs& args) {
    const Theme theme = d_.theme ? d_.theme() : Theme{};
    const auto themed = [&theme](auto* view) {
        view->setTheme(theme);
        return view;
    };
    const auto row = [&](const char* icon, const char* label, PanelSectionState::Flag key) {
        return themed(new ExpandableRowStateful(
            d_.context,
            {.icon = icon, .iconColor = Theme::Tint::blue, .iconActive = false, .label = label},
            d_.state, key));
    };
    if (options.id == "presets")
        return stack({themed(new SectionDivider), themed(new SectionHeader(d_.context, "Presets")),
                      d_.views.make(options.view, args)},
                     0);
    if (options.id == "toolshead")
        return stack({themed(new SectionDivider),
                      row("wrench.and.screwdriver.fill", "Tools", &PanelSectionState::showTools)},
                     0);
    if (options.id == "toolsA")
        return stack(
            {d_.views.make(options.view, args),
             row("display.2", "Virtual Displays", &PanelSectionState::showVirtualDisplays)},
            0);
    // This block and the settings head consist of the row alone; the entry's view is not made.
    if (options.id == "toolsB")
        return row("rectangle.3.offgrid", "Arrange Displays", &PanelSectionState::showArrangement);
    if (options.id == "settingshead")
        return row("gearshape.fill", "Settings", &PanelSectionState::showSettings);
    return d_.views.make(options.view, args);
}

}  // namespace lumaren
