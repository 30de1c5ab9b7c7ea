#pragma once

#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/displays/DisplayNeighbours.hpp"

namespace lumaren {

// The DDC/CI channel as the display list calls it: its channel state and its pairing of
// registry nodes with displays. Forwards only; the channel does the work.
class DDCServiceAdapter final : public DDCServiceCalls, public DDCMatcherCalls {
public:
    explicit DDCServiceAdapter(DDCService& ddc) : ddc_(ddc) {}

    void invalidateAllChannelMappings() override;
    void clearCache(platform::DisplayID display) override;
    std::optional<std::string> channelLocation(platform::DisplayID display) override;
    std::set<platform::DisplayID> changedChannels(const ChannelFingerprints& previous,
                                                  const ChannelFingerprints& current) override;

    std::optional<DDCIdentity> displayIdentity(
        const platform::PropertyValue::Dictionary& attributes,
        const std::optional<std::string>& location) override;
    std::map<platform::DisplayID, std::size_t> match(
        const std::vector<std::optional<DDCIdentity>>& services,
        const std::vector<DDCMatchDisplay>& displays) override;

private:
    DDCService& ddc_;
};

}  // namespace lumaren
