#include "PanelBlockBuilder.hpp"

#include <QVBoxLayout>

#include "BlockHost.hpp"
#include "CoreBrightnessService.hpp"
#include "DisplayInfo.hpp"
#include "ExpandableRowStateful.hpp"
#include "SectionDivider.hpp"
#include "SectionHeader.hpp"

namespace lumaren {
namespace {

// A vertical stack, leading, no spacing; `pad` points of leading padding.
QWidget* stack(std::vector<QWidget*> views, int pad) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(pad, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* v : views) layout->addWidget(v, 0, Qt::AlignLeft);
    return box;
}

}  // namespace

bool screenEffectsAvailable(platform::ScreenEffects& effects, const CoreBrightnessService& core) {
    using platform::EffectsCall;
    return (effects.responds(EffectsCall::appearanceGet) &&
            effects.responds(EffectsCall::appearanceSetLegacy)) ||
           core.nightShiftAvailable() || core.trueToneAvailable.get();
}

PanelBlockBuilder::PanelBlockBuilder(Dependencies dependencies) : d_(std::move(dependencies)) {}

PanelBlockBuilder::~PanelBlockBuilder() = default;

void PanelBlockBuilder::rebuildBlocksIfNeeded(bool force) {
    const DisplayList displays = d_.visibleDisplays ? d_.visibleDisplays() : DisplayList{};
    const std::string signature = displaySignature(displays);
    if (!force && signature == blocksSignature_) return;
    const std::string old = blocksSignature_;
    blocksSignature_ = signature;
    if (reorderedSections(displays, old, signature, force)) return;

    PanelBlockListInput input{
        .displays = displays,
        .state = &d_.state,
        .showCombinedBrightness = d_.showCombinedBrightness,
        .combinedVolumeShown = d_.views.combinedVolumeShown,
        .managerDisplayCount = d_.managerDisplayCount,
        .keepAwakeDisabled = d_.keepAwakeDisabled && d_.keepAwakeDisabled(),
        .effectsAvailable = d_.effectsAvailable && d_.effectsAvailable(),
    };
    const PanelBlockList list = panelBlockList(input);

    std::vector<HostedPanelBlock> blocks;
    blocks.reserve(list.blocks.size());
    std::shared_ptr<DisplayInfo> current;
    Controllers controllers;
    for (const auto& options : list.blocks) {
        if (options.display && options.display != current) {
            // The display's header first, then the controllers its blocks share.
            current = options.display;
            blocks.push_back(host(options, {}, displays));
            controllers = {{"mode", d_.views.makeController("mode", current)},
                           {"profile", d_.views.makeController("profile", current)},
                           {"rotation", d_.views.makeController("rotation", current)}};
            continue;
        }
        blocks.push_back(host(options, options.display ? controllers : Controllers{}, displays));
    }
    HostedPanelBlock footer = host(list.footer, {}, displays);
    d_.canvas.setBlocks(std::move(blocks), std::move(footer));
    d_.canvas.snapToTargets();
}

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

std::vector<HostedPanelBlock> PanelBlockBuilder::rotationBlocks(
    const std::shared_ptr<DisplayInfo>& display, std::function<bool()> detailOpen) {
    Controllers controllers{{"rotation", d_.views.makeController("rotation", display)}};
    std::vector<HostedPanelBlock> out;
    for (const auto& options : rotationBlockEntries(display, &d_.state, std::move(detailOpen)))
        out.push_back(host(options, controllers, {display}));
    return out;
}

std::vector<HostedPanelBlock> PanelBlockBuilder::keepAwakeBlocks() {
    std::vector<HostedPanelBlock> out;
    const bool disabled = d_.keepAwakeDisabled && d_.keepAwakeDisabled();
    for (const auto& options : keepAwakeBlockEntries(disabled, &d_.state))
        out.push_back(host(options, {}, {}));
    return out;
}

std::unique_ptr<QWidget> PanelBlockBuilder::hostPanelBlock(const std::string& id,
                                                           QWidget* content, int pad) {
    if (pad > 0) content = stack({content}, pad);
    std::weak_ptr<Alive> weak = alive_;
    PanelBlockCanvas* canvas = &d_.canvas;
    auto host = std::make_unique<BlockHost>(
        [weak, canvas, id](double height) {
            if (weak.lock()) canvas->contentChanged(id, height);
        },
        content);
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

HostedPanelBlock PanelBlockBuilder::host(const PanelBlockEntry& options,
                                         const Controllers& controllers,
                                         const DisplayList& displays) {
    PanelViewArgs args;
    args.context = d_.context;
    args.state = &d_.state;
    args.display = options.display;
    args.displays = displays;
    args.title = options.title;
    if (auto it = controllers.find(options.controller); it != controllers.end())
        args.controller = it->second;
    std::weak_ptr<Alive> weak = alive_;
    const std::optional<std::string> fixedPage = options.settingsPage;
    const bool footer = options.id == "footer";
    args.openSettings = [weak, this, fixedPage, footer](std::optional<std::string> page) {
        if (!weak.lock()) return;
        // The footer passes the page of its button; the virtual displays always theirs; the
        // settings body the window's current page.
        openSettings(footer ? page : fixedPage);
    };

    HostedPanelBlock block;
    block.id = options.id;
    block.host = hostPanelBlock(options.id, content(options, args), options.pad);
    block.isOpen = options.isOpen;
    block.banded = options.banded;
    block.liveInFlight = options.liveInFlight;
    return block;
}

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
        return stack({d_.views.make(options.view, args),
                      row("display.2", "Virtual Displays", &PanelSectionState::showVirtualDisplays)},
                     0);
    if (options.id == "toolsB")
        return row("rectangle.3.offgrid", "Arrange Displays", &PanelSectionState::showArrangement);
    if (options.id == "settingshead")
        return row("gearshape.fill", "Settings", &PanelSectionState::showSettings);
    return d_.views.make(options.view, args);
}

}  // namespace lumaren
