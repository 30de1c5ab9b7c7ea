/*
 * Turns a display's raw mode list into the short resolution list a person picks from, and holds
 * the shape tests that go with it. Modes are filtered, bucketed by size and kind, sorted and
 * thinned within each bucket, then flagged as groups; a last pass drops whole groups and sorts the
 * rest. The sets of HiDPI and plain sizes gathered in the first pass steer the later ones, so they
 * must be complete before any group is judged.
 */
#include "LumarenApp/views/modes/ResolutionGroup.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace lumaren {

std::string ResolutionGroup::id() const {
    return ModeShape::sizeKey(width, height) + (isHiDPI ? "_true" : "_false");
}

// The default flag wins over the low-resolution one; computeResolutionGroups sets at most one of
// them.
std::string ResolutionGroup::menuLabel(const ModeTexts& texts) const {
    std::string bare = std::to_string(width) + " \u00D7 " + std::to_string(height);
    if (isDefault) return ModeTexts::fill(texts.defaultLabel, {bare});
    if (isLowResolution) return ModeTexts::fill(texts.lowResolutionLabel, {bare});
    return bare;
}

namespace ModeShape {

std::string sizeKey(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

double nativeAspect(DisplayInfo::Resolution native) {
    if (native.width <= 0 || native.height <= 0) return 0;
    return static_cast<double>(native.width) / static_cast<double>(native.height);
}

bool hasNativeShape(double width, double height, DisplayInfo::Resolution native) {
    const double a = nativeAspect(native);
    // Written as negated comparisons so that NaN is refused along with zero and negative values.
    if (!(a > 0) || !(height > 0)) return false;
    // Against a 1920 x 1080 native size, 1360 x 768 is 0.4 % off and matches, while 1920 x 1200 is
    // 10 % off and does not.
    return std::abs(width / height - a) / a < 0.02;
}

bool hasNativeOrientation(std::int64_t width, std::int64_t height, DisplayInfo::Resolution native) {
    if (width == height || native.width == native.height) return true;
    return (height < width) == (native.height < native.width);
}

bool isCurrent(const DisplayMode& mode, const std::optional<DisplayMode>& current) {
    return current && current->id == mode.id;
}

}  // namespace ModeShape

namespace {

// At equal rates a variable-refresh mode comes before a fixed one.
bool modeSortsBefore(const DisplayMode& a, const DisplayMode& b) {
    if (a.refreshRate != b.refreshRate) return a.refreshRate > b.refreshRate;
    return a.isVariableRefresh && !b.isVariableRefresh;
}

bool groupSortsBefore(const ResolutionGroup& a, const ResolutionGroup& b) {
    if (a.width != b.width) return a.width > b.width;
    if (a.height != b.height) return a.height > b.height;
    return a.isHiDPI && !b.isHiDPI;
}

}  // namespace

std::vector<ResolutionGroup> computeResolutionGroups(const std::vector<DisplayMode>& modes,
                                                     const std::optional<DisplayMode>& current,
                                                     bool isBuiltin,
                                                     DisplayInfo::Resolution native) {
    using ModeShape::sizeKey;
    const double aspect = ModeShape::nativeAspect(native);

    // Candidates, bucketed by size and kind in candidate order.
    struct Bucket {
        std::string sizeKey;
        std::vector<DisplayMode> modes;
    };
    std::vector<Bucket> buckets;
    std::unordered_map<std::string, std::size_t> bucketIndex;
    std::unordered_set<std::string> hidpiSizes, plainSizes;
    int widestHiDPI = 0;
    for (const auto& m : modes) {
        // Tests the short and the long side, not width and height, so portrait sizes are measured
        // alike: 1080 x 1920 passes, 1024 x 768 fails on its long side.
        if (std::min(m.width, m.height) < 720 || std::max(m.width, m.height) < 1280) continue;
        if (!ModeShape::hasNativeOrientation(m.width, m.height, native)) continue;
        auto key = sizeKey(m.width, m.height);
        (m.isHiDPI ? hidpiSizes : plainSizes).insert(key);
        if (m.isHiDPI) widestHiDPI = std::max(widestHiDPI, m.width);
        // Same form as ResolutionGroup::id(), so one bucket becomes one group with a unique id.
        const std::string groupKey = key + (m.isHiDPI ? "_true" : "_false");
        // The index stored for a new key is the position that the push_back below fills; nothing
        // may be added to the buckets in between.
        auto [it, added] = bucketIndex.try_emplace(groupKey, buckets.size());
        if (added) buckets.push_back({std::move(key), {}});
        auto& bucket = buckets[it->second].modes;
        // The inventory may list one mode number twice: the group keeps the first.
        if (std::any_of(bucket.begin(), bucket.end(),
                        [&](const DisplayMode& other) { return other.id == m.id; }))
            continue;
        bucket.push_back(m);
    }

    std::vector<ResolutionGroup> groups;
    groups.reserve(buckets.size());
    for (auto& bucket : buckets) {
        auto& list = bucket.modes;
        std::stable_sort(list.begin(), list.end(), modeSortsBefore);
        std::optional<double> topVariable;
        for (const auto& m : list)
            if (m.isVariableRefresh && (!topVariable || m.refreshRate > *topVariable))
                topVariable = m.refreshRate;
        // Of the variable modes, those at the top rate stay, plus the current one. With variable
        // 120 and 100 and fixed 60, the variable 100 goes unless it is in use. Fixed modes are
        // untouched and the top one survives, so the list can't become empty and front() below is
        // valid.
        if (topVariable)
            std::erase_if(list, [&](const DisplayMode& m) {
                return m.isVariableRefresh && m.refreshRate != *topVariable &&
                       !ModeShape::isCurrent(m, current);
            });

        ResolutionGroup g;
        g.width = list.front().width;
        g.height = list.front().height;
        g.isHiDPI = list.front().isHiDPI;
        if (!g.isHiDPI) {
            const bool twin = hidpiSizes.count(bucket.sizeKey) > 0;
            // On an external display the plain native size is the default even if a HiDPI twin
            // exists. A built-in display gets no default, so there a plain size with a twin is low
            // resolution.
            if (isBuiltin)
                g.isLowResolution = twin;
            else if (g.width == native.width && g.height == native.height)
                g.isDefault = true;
            else
                g.isLowResolution = twin;
        }
        g.modes = std::move(list);
        groups.push_back(std::move(g));
    }

    // Counted before any group is erased, because the keep rule depends on the full number.
    std::size_t hidpiOnly = 0;
    for (const auto& g : groups)
        if (g.isHiDPI && !plainSizes.count(sizeKey(g.width, g.height))) ++hidpiOnly;

    auto holdsCurrent = [&](const ResolutionGroup& g) {
        return std::any_of(g.modes.begin(), g.modes.end(),
                           [&](const DisplayMode& m) { return ModeShape::isCurrent(m, current); });
    };
    auto widerPlainOfNativeShape = [&](const ResolutionGroup& g) {
        // When no HiDPI candidate exists the widest is 0, so plain sizes of the native shape all
        // pass.
        return g.width > widestHiDPI && g.height > 0 && aspect > 0 &&
               ModeShape::hasNativeShape(static_cast<double>(g.width),
                                         static_cast<double>(g.height), native);
    };
    auto keep = [&](const ResolutionGroup& g) {
        if (isBuiltin)
            return ModeShape::hasNativeShape(static_cast<double>(g.width),
                                             static_cast<double>(g.height), native) ||
                   holdsCurrent(g);
        if (!g.isHiDPI)
            return g.isDefault || g.isLowResolution || widerPlainOfNativeShape(g) ||
                   holdsCurrent(g);
        // Up to eight HiDPI-only sizes, every HiDPI group stays. From nine on, a group needs a
        // plain size of the same dimensions or the current mode to stay.
        if (hidpiOnly <= 8) return true;
        return plainSizes.count(sizeKey(g.width, g.height)) > 0 || holdsCurrent(g);
    };
    std::erase_if(groups, [&](const ResolutionGroup& g) { return !keep(g); });
    // No two groups share both size and kind, so the order is total and an unstable sort is
    // enough.
    std::sort(groups.begin(), groups.end(), groupSortsBefore);
    return groups;
}

}  // namespace lumaren
