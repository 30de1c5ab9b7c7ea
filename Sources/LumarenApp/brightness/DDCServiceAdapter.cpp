/*
 * Passes channel calls to the DDCService it holds by reference, which must outlive it, and
 * translates identities and displays between the display list's types and the matcher's. Pairing,
 * identity parsing and fingerprint comparison go through static functions, so they touch none of
 * the channel's state.
 */
#include "LumarenApp/brightness/DDCServiceAdapter.hpp"

#include "LumarenApp/brightness/DDCServiceMatcher.hpp"

namespace lumaren {

using platform::DisplayID;

void DDCServiceAdapter::invalidateAllChannelMappings() {
    ddc_.invalidateAllChannelMappings();
}

void DDCServiceAdapter::clearCache(DisplayID display) {
    ddc_.clearCache(display);
}

std::optional<std::string> DDCServiceAdapter::channelLocation(DisplayID display) {
    return ddc_.channelLocation(display);
}

std::set<DisplayID> DDCServiceAdapter::changedChannels(const ChannelFingerprints& previous,
                                                       const ChannelFingerprints& current) {
    return DDCTopologyChange::changedChannels(previous, current);
}

std::optional<DDCIdentity> DDCServiceAdapter::displayIdentity(
    const platform::PropertyValue::Dictionary& attributes,
    const std::optional<std::string>& location) {
    const auto identity = DDCService::displayIdentity(attributes, location);
    if (!identity) return std::nullopt;
    return DDCIdentity{identity->vendor, identity->product, identity->serial, identity->location};
}

std::map<DisplayID, std::size_t> DDCServiceAdapter::match(
    const std::vector<std::optional<DDCIdentity>>& services,
    const std::vector<DDCMatchDisplay>& displays) {
    // A service without an identity keeps its slot as an empty entry. The indexes the matcher
    // returns count into this list and are handed back as indexes into `services`, so dropping an
    // entry would shift every later pairing.
    std::vector<std::optional<DDCServiceMatcher::Identity>> nodes;
    nodes.reserve(services.size());
    for (const auto& s : services)
        nodes.push_back(s ? std::optional(DDCServiceMatcher::Identity{s->vendor, s->product,
                                                                      s->serial, s->location})
                          : std::nullopt);
    std::vector<DDCServiceMatcher::Display> listed;
    listed.reserve(displays.size());
    // The display's model goes into the identity's product field, where it is compared with the
    // node's product.
    for (const auto& d : displays)
        listed.push_back({d.displayID, {d.vendor, d.model, d.serial, d.location}});
    return DDCServiceMatcher::match(nodes, listed).serviceIndexByDisplay;
}

}  // namespace lumaren
