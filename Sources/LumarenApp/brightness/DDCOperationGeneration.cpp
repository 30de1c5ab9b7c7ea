#include "LumarenApp/brightness/DDCOperationGeneration.hpp"

namespace lumaren {

DDCOperationGeneration::Token DDCOperationGeneration::currentToken(
    platform::DisplayID displayID) const {
    auto it = marks_.find(displayID);
    return it == marks_.end() ? Token{} : it->second;
}

DDCOperationGeneration::Token DDCOperationGeneration::nextRequest(platform::DisplayID displayID) {
    auto [it, added] = marks_.try_emplace(displayID);
    // A display seen for the first time (or again after it was forgotten) starts a topology of
    // its own, so no token from before matches it.
    if (added) it->second.topology = ++last_;
    it->second.request = ++last_;
    return it->second;
}

void DDCOperationGeneration::invalidate(platform::DisplayID displayID) {
    auto& marks = marks_[displayID];
    marks.topology = ++last_;
    marks.request = ++last_;
}

void DDCOperationGeneration::forget(platform::DisplayID displayID) {
    marks_.erase(displayID);
}

std::set<platform::DisplayID> DDCOperationGeneration::displays() const {
    std::set<platform::DisplayID> out;
    for (const auto& [id, marks] : marks_) out.insert(id);
    return out;
}

bool DDCOperationGeneration::isLatestRequest(const Token& token,
                                             platform::DisplayID displayID) const {
    return token == currentToken(displayID);
}

bool DDCOperationGeneration::isCurrentTopology(const Token& token,
                                               platform::DisplayID displayID) const {
    return token.topology == currentToken(displayID).topology;
}

}  // namespace lumaren
