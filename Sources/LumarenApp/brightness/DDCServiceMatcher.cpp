/*
 * Pairs registry nodes with displays in one greedy pass over the nodes, then pairs what is left by
 * position. A display claimed by one node is closed to later ones, so the order of both lists
 * decides ties. A separate comparison of two fingerprint maps finds the displays whose channel
 * changed.
 */
#include "LumarenApp/brightness/DDCServiceMatcher.hpp"

#include <algorithm>
#include <functional>

namespace lumaren {

DDCServiceMatcher::Result DDCServiceMatcher::match(
    const std::vector<std::optional<Identity>>& services, const std::vector<Display>& displays) {
    Result result;
    std::set<platform::DisplayID> claimed;
    std::vector<std::size_t> unmatched;

    auto firstUnclaimed =
        [&](const std::function<bool(const Identity&)>& accept) -> const Display* {
        for (const auto& d : displays)
            if (!claimed.count(d.id) && accept(d.identity)) return &d;
        return nullptr;
    };

    for (std::size_t index = 0; index < services.size(); ++index) {
        const auto& service = services[index];
        if (!service || displays.empty()) {
            unmatched.push_back(index);
            continue;
        }
        const Identity& s = *service;
        const Display* found = nullptr;
        // An empty location counts as none; otherwise it would equal the empty location of an
        // unrelated display.
        if (s.location && !s.location->empty())
            found = firstUnclaimed([&](const Identity& d) { return d.location == s.location; });
        if (!found && s.serial != 0)
            found = firstUnclaimed([&](const Identity& d) {
                return d.vendor == s.vendor && d.product == s.product && d.serial == s.serial;
            });
        // Also reached when the location or serial found nothing, so a differing serial does not
        // rule a display out. Two identical monitors without serials are taken in list order.
        if (!found)
            found = firstUnclaimed(
                [&](const Identity& d) { return d.vendor == s.vendor && d.product == s.product; });
        if (found) {
            result.serviceIndexByDisplay[found->id] = index;
            claimed.insert(found->id);
        } else {
            unmatched.push_back(index);
        }
    }

    std::vector<platform::DisplayID> leftovers;
    for (const auto& d : displays)
        if (!claimed.count(d.id)) leftovers.push_back(d.id);
    std::sort(leftovers.begin(), leftovers.end());
    // A display listed twice would otherwise use up two nodes.
    leftovers.erase(std::unique(leftovers.begin(), leftovers.end()), leftovers.end());
    // Lowest display ID takes the lowest node index: leftovers 7 and 3 with unmatched nodes 0 and
    // 2 give 3 to 0 and 7 to 2. Any surplus on either side stays unpaired.
    for (std::size_t i = 0; i < leftovers.size() && i < unmatched.size(); ++i)
        result.serviceIndexByDisplay[leftovers[i]] = unmatched[i];
    return result;
}

std::set<platform::DisplayID> DDCTopologyChange::changedChannels(
    const std::map<platform::DisplayID, std::string>& previous,
    const std::map<platform::DisplayID, std::string>& current) {
    std::set<platform::DisplayID> changed;
    for (const auto& [id, fingerprint] : current) {
        auto it = previous.find(id);
        if (it == previous.end() || it->second != fingerprint) changed.insert(id);
    }
    // The first loop sees just the current displays, so those that left are added here.
    for (const auto& [id, fingerprint] : previous)
        if (!current.count(id)) changed.insert(id);
    return changed;
}

}  // namespace lumaren
