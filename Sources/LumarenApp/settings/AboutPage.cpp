/*
 * Supplies the About page's version, update action, debug report and licence list. Copying the
 * report starts on the caller's thread, reads the recent log in the background, then returns to
 * the main loop to build the text, fill the pasteboard and change the published flags. Optional
 * dependencies are tested before use.
 */
#include "LumarenApp/settings/AboutPage.hpp"

#include <algorithm>

#include "Platform/Runtime/SerialQueue.hpp"

namespace lumaren {

namespace fs = std::filesystem;

AboutPage::AboutPage(Dependencies dependencies) : d_(std::move(dependencies)) {}

std::string AboutPage::currentVersion() const {
    return d_.updates ? d_.updates->currentVersion() : d_.bundleVersion.value_or("1.2");
}

void AboutPage::checkForUpdates() {
    if (d_.updates) d_.updates->installUpdate();
}

std::string AboutPage::copyTitle() const {
    if (copied.get()) return "Copied";
    if (copying.get()) return "Copying\u2026";
    return "Copy Debug Info";
}

void AboutPage::copyDebugInfo() {
    copying = true;
    // The displays are read before the background job starts and travel with it as a copy.
    auto displays = d_.displays ? d_.displays() : std::vector<DebugReport::Display>();
    auto& loop = d_.loop;
    // The job takes its own copy of recentLog and a direct reference to the loop, because the page
    // may be gone while it runs. `this` is used only after the token has been tested in the posted
    // step.
    platform::runInBackground([this, &loop, alive = std::weak_ptr<int>(alive_),
                               recentLog = d_.recentLog, displays = std::move(displays)] {
        auto recent = recentLog ? recentLog() : DebugInfo::RecentLog{};
        loop.post([this, alive, displays, recent = std::move(recent)] {
            if (alive.expired()) return;
            std::string os, mac;
            if (d_.systemInfo) {
                os = d_.systemInfo->operatingSystemVersionString();
                mac = DebugInfo::macModel(*d_.systemInfo);
            }
            const auto text = DebugReport::text(currentVersion(), os, mac, displays, recent.lines,
                                                recent.allRuns);
            if (d_.pasteboard) {
                d_.pasteboard->clear();
                d_.pasteboard->setText(text);
            }
            copying = false;
            copied = true;
            // The page may close before this delay ends, so the token is tested again.
            d_.loop.postAfter(kCopiedFor, [this, alive] {
                if (!alive.expired()) copied = false;
            });
        });
    });
}

std::optional<std::vector<std::string>> AboutPage::licenceFiles(
    const std::optional<fs::path>& resourcesDir) {
    if (!resourcesDir) return std::nullopt;
    std::error_code ec;
    // With the error code a missing or unreadable folder gives none instead of throwing; an empty
    // folder gives an empty list.
    fs::directory_iterator it(*resourcesDir / "licenses", ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    // Plain byte order: "A.txt" before "a.txt" before "b.txt".
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<std::string>> AboutPage::licenceFiles() const {
    return licenceFiles(d_.resourcesDir);
}

void AboutPage::openLicence(const std::string& name) {
    if (!d_.resourcesDir || !d_.openFile) return;
    // Only a name the folder lists opens.
    const auto names = licenceFiles();
    // The folder is listed afresh at each call, and the name must match an entry exactly, so a
    // file removed since the page showed it isn't opened.
    if (!names || std::find(names->begin(), names->end(), name) == names->end()) return;
    d_.openFile(*d_.resourcesDir / "licenses" / name);
}

}  // namespace lumaren
