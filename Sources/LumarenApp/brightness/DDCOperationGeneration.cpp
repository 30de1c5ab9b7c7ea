#include "DDCOperationGeneration.hpp"

namespace lumaren {

namespace {

std::uint64_t entry(const std::map<platform::DisplayID, std::uint64_t>& counters,
                    platform::DisplayID displayID) {
    auto it = counters.find(displayID);
    return it == counters.end() ? 0 : it->second;
}

}  // namespace

DDCOperationGeneration::Token DDCOperationGeneration::currentToken(
    platform::DisplayID displayID) const {
    return Token{entry(topologies, displayID), entry(requests, displayID)};
}

DDCOperationGeneration::Token DDCOperationGeneration::nextRequest(platform::DisplayID displayID) {
    ++requests[displayID];
    return currentToken(displayID);
}

void DDCOperationGeneration::invalidate(platform::DisplayID displayID) {
    ++topologies[displayID];
    ++requests[displayID];
}

bool DDCOperationGeneration::isLatestRequest(const Token& token,
                                             platform::DisplayID displayID) const {
    return token == currentToken(displayID);
}

}  // namespace lumaren
