// The update front-end, the pasteboard and the About page.
#include "LumarenApp/shell/wiring/RootWiring.hpp"

namespace lumaren {

UpdateService& CompositionRoot::updateService() {
    if (updateService_) return *updateService_;
    // The check and text callbacks keep this reference and not a copy, so the services object must
    // outlive the update service.
    auto& services = this->services();
    updateService_ = std::make_unique<UpdateService>(UpdateService::Dependencies{
        .loop = loop_,
        .check =
            [&services](std::function<void(vy::Updater::CheckResult)> completion) {
                services.check(std::move(completion));
            },
        .openURL =
            [this](const std::string& url) {
                // Without a machine the answer is false and no URL is opened.
                return machine_ && machine_->workspace().openURL(url);
            },
        .alerts = *alerts_,
        .text = [&services](const std::string& key) { return services.copy().text(key); },
        .bundleVersion = services.bundle().shortVersionString(),
        .demo = environment_.isDemo(),
    });
    return *updateService_;
}

namespace {

// Lets a holder have the update calls without building the service: each method goes through
// root_.updateService(), which makes the service the first time it is asked. Even the const
// currentVersion() can set off that build.
class UpdateCallsOnUse final : public UpdateServiceCalls {
public:
    explicit UpdateCallsOnUse(CompositionRoot& root) : root_(root) {}
    platform::Published<std::optional<std::string>>& latestVersion() override {
        return root_.updateService().latestVersion();
    }
    std::string currentVersion() const override { return root_.updateService().currentVersion(); }
    void installUpdate() override { root_.updateService().installUpdate(); }

private:
    CompositionRoot& root_;
};

}  // namespace

UpdateServiceCalls& CompositionRoot::updateCalls() {
    if (!updateCalls_) updateCalls_ = std::make_unique<UpdateCallsOnUse>(*this);
    return *updateCalls_;
}

PasteboardWriter* CompositionRoot::pasteboardWriter() {
    // Nothing is stored while machine_ is null, so a call made then returns null, and a later call
    // with a machine still makes the writer.
    if (!pasteboardWriter_ && machine_)
        pasteboardWriter_ = std::make_unique<PlatformPasteboardWriter>(machine_->pasteboard());
    return pasteboardWriter_.get();
}

AboutPage& CompositionRoot::aboutPage() {
    if (aboutPage_) return *aboutPage_;
    // The conditionals are settled here, once: in demo mode the updates pointer is null and
    // updateService() is not even called, and a missing machine leaves systemInfo null for good.
    // The callbacks instead look at machine_ and displayManager_ each time they run.
    aboutPage_ = std::make_unique<AboutPage>(AboutPage::Dependencies{
        .loop = loop_,
        .displays =
            [this] {
                std::vector<DebugReport::Display> lines;
                // With no display manager yet the list comes back empty; null entries in the
                // manager's list are skipped.
                if (displayManager_)
                    for (const auto& display : displayManager_->displays.get())
                        if (display) lines.push_back(DebugInfo::display(*display));
                return lines;
            },
        .systemInfo = machine_ ? &machine_->systemInfo() : nullptr,
        .updates = environment_.isDemo() ? nullptr : &updateService(),
        .bundleVersion = services().bundle().shortVersionString(),
        .pasteboard = pasteboardWriter(),
        .openFile =
            [this](const std::filesystem::path& file) {
                return machine_ && machine_->workspace().openFile(file.string());
            },
        .resourcesDir = services().bundle().resourcesDir,
    });
    return *aboutPage_;
}

}  // namespace lumaren
