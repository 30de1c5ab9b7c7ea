// The user's virtual displays and mirrored HiDPI.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

// The layout journal's snapshot, the app's own displays left out: taken before a HiDPI display
// of ours is made.
std::function<bool()> CompositionRoot::layoutSnapshotWithoutOwnDisplays() {
    // The raw pointer is copied when the function is made, not when it runs. engine_ must
    // therefore be set beforehand, or each later call answers false, and the engine must outlive
    // the holders of the function.
    return [engine = engine_.get()] {
        // False covers both a missing engine and a snapshot that did not succeed; the caller can't
        // tell them apart.
        return engine &&
               engine->snapshotExternalSession(displaykit::DisplayEngine::kAppVirtualVendor)
                   .success;
    };
}

VirtualDisplayService& CompositionRoot::virtualDisplayService() {
    if (virtualDisplays_) return *virtualDisplays_;
    auto& resolution = resolutionService();
    virtualDisplays_ = std::make_unique<VirtualDisplayService>(VirtualDisplayService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .resolution = resolution,
        .panelGuard = panelOpenGuard_,
        .takeLayoutSnapshot = layoutSnapshotWithoutOwnDisplays(),
        .usage = usage_.get(),
        .defaultName = services().copy().text("lumarenVirtual"),
        .demoMode = environment_.isDemo(),
    });
    return *virtualDisplays_;
}

// The mirror service is handed the transaction queue of the resolution service, so it has no queue
// of its own here. The first call therefore also goes through resolutionService(), and the queue
// must stay alive as long as mirror_ uses it.
MirrorService& CompositionRoot::mirrorService() {
    if (!mirror_)
        mirror_ = std::make_unique<MirrorService>(
            MirrorService::Dependencies{.windowServer = machine_->windowServer(),
                                        .transactions = &resolutionService().transactionQueue()});
    return *mirror_;
}

MirroredModeService& CompositionRoot::mirroredModeService() {
    if (mirroredMode_) return *mirroredMode_;
    auto& resolution = resolutionService();
    // The name format and the snapshot function are fetched once, as the service is built. The
    // mirrorService() call among these arguments may build that service too, which is why it needs
    // no earlier step.
    mirroredMode_ = std::make_unique<MirroredModeService>(MirroredModeService::Dependencies{
        .loop = loop_,
        .windowServer = machine_->windowServer(),
        .defaults = defaults_,
        .reconfigEvents = reconfigEvents(),
        .resolution = resolution,
        .mirror = mirrorService(),
        .panelGuard = panelOpenGuard_,
        .takeLayoutSnapshot = layoutSnapshotWithoutOwnDisplays(),
        .usage = usage_.get(),
        .nameFormat = services().copy().text("lumarenMirrorName"),
    });
    return *mirroredMode_;
}

}  // namespace lumaren
