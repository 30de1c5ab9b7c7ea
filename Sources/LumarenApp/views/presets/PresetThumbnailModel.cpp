/*
 * Turns a preset's stored arrangement into tile frames for a small view, and one display's stored
 * values into badge text. Layout looks for a live display for each entry, while the badge looks
 * for an entry for one display; both use the same identity test and take the first hit in list
 * order. Nothing computed is kept, so changed include flags show in the next badge text and leave
 * the layout alone.
 */
#include "LumarenApp/views/presets/PresetThumbnailModel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumaren {

PresetThumbnailModel::PresetThumbnailModel(DisplayPreset preset, bool includeResolution,
                                           bool includeBrightness, Lookups lookups)
    : preset_(std::move(preset)),
      includeResolution_(includeResolution),
      includeBrightness_(includeBrightness),
      lookups_(std::move(lookups)) {}

void PresetThumbnailModel::setIncludes(bool resolution, bool brightness) {
    includeResolution_ = resolution;
    includeBrightness_ = brightness;
}

// Without the presetUUID look-up the display's own UUID is compared.
bool PresetThumbnailModel::matches(const DisplayPresetEntry& entry,
                                   const DisplayInfo& display) const {
    // A virtual display matches across re-creations, whatever its last eight digits.
    const std::string live =
        lookups_.presetUUID ? lookups_.presetUUID(display) : display.displayUUID();
    return canonicalDisplayUUID(entry.displayUUID) == canonicalDisplayUUID(live);
}

std::vector<PresetThumbnailModel::Placed> PresetThumbnailModel::layout(
    platform::Size size, const DisplayList& displays) const {
    std::vector<platform::Rect> rects;
    std::vector<std::shared_ptr<DisplayInfo>> matched;
    for (const auto& entry : preset_.displays) {
        // An entry lacking either coordinate gets no tile and uses up no id: if the first of two
        // entries is skipped, the second gets id 0.
        if (!entry.arrangementX || !entry.arrangementY) continue;
        std::shared_ptr<DisplayInfo> display;
        for (const auto& d : displays)
            if (d && matches(entry, *d)) {
                display = d;
                break;
            }
        // A matched display still falls back to the stored size when there is no bounds look-up.
        platform::Size tile{kFallbackWidth, kFallbackHeight};
        if (display && lookups_.bounds) {
            // The live size at the stored place: the mode may have changed since.
            tile = lookups_.bounds(display->displayID).size;
        } else if (entry.width && entry.height) {
            tile = {double(*entry.width), double(*entry.height)};
        }
        rects.push_back({{*entry.arrangementX, *entry.arrangementY}, tile});
        // Pushed even when null, so that both vectors keep the same indices for the loop below.
        matched.push_back(display);
    }
    if (rects.empty()) return {};

    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const auto& r : rects) {
        minX = std::min(minX, r.minX());
        minY = std::min(minY, r.minY());
        maxX = std::max(maxX, r.maxX());
        maxY = std::max(maxY, r.maxY());
    }
    // The floors of 1 keep the scale positive in a view smaller than its margins, and the
    // divisions below away from zero.
    const double innerW = std::max(1.0, size.width - 2 * kMargin);
    const double innerH = std::max(1.0, size.height - 2 * kMargin);
    const double spanW = std::max(1.0, maxX - minX);
    const double spanH = std::max(1.0, maxY - minY);
    // The tighter axis decides. Two 1000x500 tiles side by side in a 216x116 view: inner 200x100,
    // span 2000x500, scale min(0.1, 0.2) = 0.1, offsets 8 and 33, so the second tile starts at
    // (108, 33) and measures 100x50.
    const double scale = std::min(innerW / spanW, innerH / spanH);
    const double offsetX = (innerW - spanW * scale) / 2 + kMargin;
    const double offsetY = (innerH - spanH * scale) / 2 + kMargin;

    std::vector<Placed> out;
    out.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const auto& r = rects[i];
        out.push_back({static_cast<int>(i),
                       {{(r.minX() - minX) * scale + offsetX, (r.minY() - minY) * scale + offsetY},
                        {r.size.width * scale, r.size.height * scale}},
                       matched[i]});
    }
    return out;
}

std::optional<std::string> PresetThumbnailModel::detail(const DisplayInfo& display) const {
    const DisplayPresetEntry* entry = nullptr;
    for (const auto& e : preset_.displays)
        if (matches(e, display)) {
            entry = &e;
            break;
        }
    if (!entry) return std::nullopt;
    std::vector<std::string> parts;
    // Only the width is tested before the label is asked for. A brightness of 0.625 gives 62.5 and
    // reads "63%".
    if (includeResolution_ && entry->width) parts.push_back(entry->resolutionLabel());
    if (includeBrightness_ && entry->brightness)
        // Halves round away from zero.
        parts.push_back(
            std::to_string(static_cast<long long>(std::round(*entry->brightness * 100))) + "%");
    if (parts.empty()) return std::nullopt;
    std::string text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text += " \u00B7 " + parts[i];
    return text;
}

}  // namespace lumaren
