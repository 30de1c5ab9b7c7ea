/*
 * Simulates probing a display for changed override modes. The request only checks the entry and
 * schedules the work; a later task reads the override file and rebuilds the display's override
 * modes in one commit. The file's place is settled at the request, so useFolders must come before
 * it, while its content is read when the task runs.
 */
#include <set>

#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Sim/AdminScript.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/RegistryEntries.hpp"

namespace lumaren::sim {

namespace {

// The system answers a probe within this time.
constexpr double kProbeDelay = 0.1;

// Lower case without leading zeros, as the override paths need it: 4268 becomes "10ac".
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

void SimRegistry::useFolders(std::optional<SystemFolders> folders) {
    std::lock_guard lock(*foldersMutex_);
    *folders_ = std::move(folders);
}

tl::expected<void, platform::RegistryError> SimRegistry::requestProbe(
    platform::RegistryEntry entry) {
    auto core = core_.lock();
    if (!core || RegistryEntries::roleOf(entry) != RegistryEntries::connect)
        return tl::unexpected(platform::RegistryError{-536870206});  // bad argument
    const platform::DisplayID display = RegistryEntries::displayOf(entry);
    // Stays empty when the display is unknown or has no registry data, which becomes the error
    // below. The key is copied because the record may not be used after the read.
    std::optional<std::string> key;
    std::string file;
    core->read([&](const World& w, const Layout&) {
        if (const auto* rec = w.find(display); rec && rec->registry) {
            key = rec->key;
            file = "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-" +
                   hex(rec->identity.vendor) + "/DisplayProductID-" + hex(rec->identity.model);
        }
        return 0;
    });
    if (!key) return tl::unexpected(platform::RegistryError{-536870206});
    std::optional<std::filesystem::path> host;
    {
        std::lock_guard lock(*foldersMutex_);
        if (*folders_) host = (*folders_)->hostPath(file);
    }
    // A pending probe must not keep the core alive, so the task holds it weakly and ends if it is
    // gone.
    std::weak_ptr<Core> weak = core;
    core->scheduler().after(kProbeDelay, [weak, host, key = *key] {
        auto core = weak.lock();
        if (!core) return;
        // The file as it is now; none once it was removed.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        // With no folder, an unreadable file or one that does not parse, `sizes` stays empty. The
        // commit then removes the old override modes and adds none.
        if (host)
            if (auto bytes = platform::FileIO::read(*host))
                if (auto listed = overrideBackingSizes(std::span(
                        reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())))
                    sizes = std::move(*listed);
        core->commit([&](World& w, Core::Change& c) {
            c.save = true;
            // Looked up again by key, since the display may have gone during the delay.
            auto* rec = w.findKey(key);
            if (!rec) return;
            // Goes first, so that a repeated probe does not pile up modes and the rates and ids
            // below come from the display's other modes only.
            std::erase_if(rec->modes, [](const ModeEntry& m) { return m.fromOverride; });
            std::set<std::uint16_t> rates;
            std::int32_t next = 0;
            for (const auto& m : rec->modes) {
                // Only listed modes lend their rates, each rate once. Two sizes with rates 60 and
                // 120 make four modes; if the highest id left is 7, they get 8 to 11.
                if (m.listed) rates.insert(m.refresh);
                next = std::max(next, m.id + 1);
            }
            for (const auto& [w2, h2] : sizes)
                for (auto rate : rates) {
                    ModeEntry m;
                    m.id = next++;
                    // The file lists backing pixels and a mode is in points at density 2: 5120 by
                    // 2880 becomes 2560 by 1440.
                    m.width = w2 / 2;
                    m.height = h2 / 2;
                    m.refresh = rate;
                    m.density = 2.0f;
                    m.fromOverride = true;
                    rec->modes.push_back(m);
                }
            // Forced even if the modes came out the same. The |= keeps flags that were already
            // set.
            c.forcedFlags[rec->number] |=
                platform::ReconfigFlag::setMode | platform::ReconfigFlag::desktopShapeChanged;
            c.record("reg.probe", {{"display", rec->number}, {"overrideModes", sizes.size()}});
        });
    });
    return {};
}

}  // namespace lumaren::sim
