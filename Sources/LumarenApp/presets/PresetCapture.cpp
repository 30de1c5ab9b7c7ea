// Reading the live state of the displays into preset entries.
#include <cassert>
#include <cmath>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/presets/PresetService.hpp"

namespace lumaren {

// Capturing and applying both name a display through this method, so an entry finds its display
// again. Without the virtual display service the display's own UUID is used.
std::string PresetService::presetUUID(const DisplayInfo& display) {
    return n_.virtualDisplays ? n_.virtualDisplays->presetUUID(display) : display.displayUUID();
}

DisplayList PresetService::displayList() {
    return n_.displayList ? n_.displayList->displays() : DisplayList{};
}

// Both sides are brought to canonical form before comparing, so a difference in spelling alone
// does not hide a match. Offline displays are ignored, and null means that no online display fits.
std::shared_ptr<DisplayInfo> PresetService::liveDisplay(const DisplayList& list,
                                                        const DisplayPresetEntry& entry) {
    const auto wanted = canonicalDisplayUUID(entry.displayUUID);
    for (const auto& display : list)
        if (display->isOnline.get() && canonicalDisplayUUID(presetUUID(*display)) == wanted)
            return display;
    return nullptr;
}

// Writes only the fields that belong to the one capture and leaves the rest of the entry as it
// was, so setCapture can add a capture to an existing entry.
void PresetService::captureInto(DisplayPresetEntry& entry, PresetCapture capture,
                                const DisplayInfo& display) {
    switch (capture) {
        case PresetCapture::resolution:
            if (const auto& mode = display.currentDisplayMode.get()) {
                entry.width = mode->width;
                entry.height = mode->height;
                entry.isHiDPI = mode->isHiDPI;
                entry.refreshRate = mode->refreshRate;
            } else {
                // With no known mode the pixel size stands in, as a plain non-HiDPI size. The rate
                // is cleared so that one from an earlier capture does not stay behind with the new
                // size.
                entry.width = display.pixelWidth.get();
                entry.height = display.pixelHeight.get();
                entry.isHiDPI = false;
                entry.refreshRate.reset();
            }
            break;
        case PresetCapture::brightness:
            // Stored as a fraction, so 75 becomes 0.75; applyPreset multiplies by 100 again.
            entry.brightness = display.brightness.get() / 100.0;
            break;
        case PresetCapture::arrangement:
            entry.arrangementX = display.bounds->origin.x;
            entry.arrangementY = display.bounds->origin.y;
            break;
        case PresetCapture::imageAdjustment: {
            // With nothing saved, the default adjustment is stored instead of none, so applying
            // the preset still sets an adjustment on this display.
            GammaAdjustment adjustment;
            if (n_.gamma)
                if (auto saved = n_.gamma->loadSavedState(display)) adjustment = *saved;
            // The pause is not part of what a preset keeps: an adjustment paused at capture time
            // is stored as running.
            adjustment.isPaused = false;
            entry.imageAdjustment = adjustment;
            break;
        }
        case PresetCapture::hdr:
            if (n_.hdr && n_.hdr->isEligibleForHDRToggle(display))
                entry.hdr = n_.hdr->isHDREnabled(display);
            else
                entry.hdr.reset();
            break;
        case PresetCapture::connection:
            // Both callers pass only online displays; held-off ones get false in offEntries or
            // setCapture.
            entry.connected = true;
            break;
        case PresetCapture::color:
            entry.color = color(display);
            break;
    }
}

std::vector<DisplayPresetEntry> PresetService::captureEntries(
    const std::set<PresetCapture>& captures) {
    assert(loop_.isCurrent());
    std::vector<DisplayPresetEntry> entries;
    for (const auto& display : displayList()) {
        if (!display->isOnline.get()) continue;
        DisplayPresetEntry entry;
        entry.id = freshID();
        entry.displayUUID = presetUUID(*display);
        // Walks the fixed list instead of the caller's set, so the fields are read in the same
        // order whatever was asked for.
        for (auto capture : kAllPresetCaptures)
            if (captures.count(capture)) captureInto(entry, capture, *display);
        entries.push_back(std::move(entry));
    }
    // Held-off displays are not online and were skipped above, so they are added here, and only
    // when connections are captured.
    if (captures.count(PresetCapture::connection)) {
        auto off = offEntries(entries);
        entries.insert(entries.end(), off.begin(), off.end());
    }
    return entries;
}

// Reference presets take precedence over colour profiles. A display that offers them but has none
// active, or an active one missing from its list, gives none and does not fall back to its
// profile.
std::optional<PresetColor> PresetService::color(const DisplayInfo& display) {
    if (n_.referencePresets) {
        const auto list = n_.referencePresets->presets(display.displayID);
        if (!list.empty()) {
            const auto active = n_.referencePresets->activePresetIndex(display.displayID);
            if (!active) return std::nullopt;
            for (const auto& [index, name] : list)
                if (index == *active) return PresetColor::referencePreset(index, name);
            return std::nullopt;
        }
    }
    if (!n_.colorProfiles) return std::nullopt;
    auto path = n_.colorProfiles->currentProfilePath(display.displayID);
    if (!path) return std::nullopt;
    return PresetColor::profile(std::move(*path));
}

bool PresetService::anyHDRDisplay() {
    if (!n_.hdr) return false;
    for (const auto& display : displayList())
        if (display->isOnline.get() && n_.hdr->isEligibleForHDRToggle(*display)) return true;
    return false;
}

bool PresetService::anyImageAdjustment() {
    if (!n_.gamma) return false;
    for (const auto& display : displayList()) {
        if (!display->isOnline.get()) continue;
        // A NaN offset compares unequal to 0, so it counts as an adjustment.
        if (auto saved = n_.gamma->loadSavedState(*display); saved && !saved->isNeutral())
            return true;
    }
    return false;
}

// Builds entries for held-off displays that the given entries do not cover yet. They carry only an
// identity and connected set to false, so no other setting is put back from them.
std::vector<DisplayPresetEntry> PresetService::offEntries(
    const std::vector<DisplayPresetEntry>& entries) {
    std::set<std::string> covered;
    for (const auto& entry : entries) covered.insert(canonicalDisplayUUID(entry.displayUUID));
    std::vector<DisplayPresetEntry> out;
    const auto offEntry = [this](const std::string& uuid) {
        DisplayPresetEntry entry;
        entry.id = freshID();
        entry.displayUUID = uuid;
        entry.connected = false;
        return entry;
    };
    if (n_.connections)
        for (const auto& uuid : n_.connections->disconnectedUUIDs())
            if (!covered.count(canonicalDisplayUUID(uuid))) out.push_back(offEntry(uuid));
    // The physical entries join the covered set before the virtual ones are examined, so a UUID
    // found in both sources is not added a second time.
    for (const auto& entry : out) covered.insert(canonicalDisplayUUID(entry.displayUUID));
    if (n_.virtualDisplays) {
        const auto active = n_.virtualDisplays->activeConfigIDs();
        for (const auto& config : n_.virtualDisplays->configs()) {
            if (active.count(config.id) || covered.count(canonicalDisplayUUID(config.displayUUID)))
                continue;
            out.push_back(offEntry(config.displayUUID));
        }
    }
    return out;
}

// Adds one capture to a stored preset from the live displays, or clears it. Clearing empties the
// fields but keeps the entries themselves.
PresetStoreResult PresetService::setCapture(const std::string& id, PresetCapture capture,
                                            bool included) {
    assert(loop_.isCurrent());
    const auto* found = find(id);
    if (!found) return {};
    // The id and the entries are copied so that the work is done outside the store; the finished
    // entries replace the old ones in one go below.
    const auto key = found->id;
    const auto list = displayList();
    std::vector<DisplayPresetEntry> entries = found->displays;
    std::set<std::string> active;
    std::vector<PresetVirtualDisplayCalls::Config> configs;
    // Fetched only when a connection is being captured; in the other cases configs stays empty.
    if (n_.virtualDisplays && included && capture == PresetCapture::connection) {
        active = n_.virtualDisplays->activeConfigIDs();
        configs = n_.virtualDisplays->configs();
    }
    for (auto& entry : entries) {
        if (!included) {
            entry.clear(capture);
            continue;
        }
        if (capture == PresetCapture::connection) {
            if (n_.connections && n_.connections->isDisconnected(entry.displayUUID)) {
                entry.connected = false;
                continue;
            }
            const auto wanted = canonicalDisplayUUID(entry.displayUUID);
            bool heldOffVirtual = false;
            for (const auto& config : configs)
                if (canonicalDisplayUUID(config.displayUUID) == wanted) {
                    // The first configuration with this identity decides, the same rule
                    // applyConnection follows when ids collide.
                    heldOffVirtual = !active.count(config.id);
                    break;
                }
            if (heldOffVirtual) {
                entry.connected = false;
                continue;
            }
        }
        // An entry whose display is not online keeps what it already held for this capture.
        if (auto display = liveDisplay(list, entry)) captureInto(entry, capture, *display);
    }
    if (included && capture == PresetCapture::connection) {
        // Displays held off now but absent from the preset gain entries of their own.
        auto off = offEntries(entries);
        entries.insert(entries.end(), off.begin(), off.end());
    }
    presets.modify([&](auto& all) {
        for (auto& p : all)
            if (p.id == key) {
                p.displays = std::move(entries);
                break;
            }
    });
    save();
    sync();
    // The mark stood for the preset as it was before this edit, so it goes, whether the capture
    // was added or cleared.
    if (activePresetID.get() == key) activePresetID = std::nullopt;
    return {.found = true, .id = key};
}

}  // namespace lumaren
