#pragma once

#include <cstdint>
#include <map>

#include "DisplayTypes.hpp"

namespace lumaren {

// Per-display request and topology counters with which the brightness service recognises stale
// DDC/CI work: a completion whose token is no longer the display's current one is dropped.
// Counters only grow, so a token taken before an invalidation never becomes current again.
// No lock of its own: the owner guards it.
struct DDCOperationGeneration {
    struct Token {
        std::uint64_t topology = 0;
        std::uint64_t request = 0;
        bool operator==(const Token&) const = default;
    };

    std::map<platform::DisplayID, std::uint64_t> topologies;  // bumped on invalidation
    std::map<platform::DisplayID, std::uint64_t> requests;    // bumped per request and invalidation

    Token currentToken(platform::DisplayID displayID) const;
    // Starts a new request and returns its token.
    Token nextRequest(platform::DisplayID displayID);
    // Makes every token handed out so far for the display stale.
    void invalidate(platform::DisplayID displayID);
    bool isLatestRequest(const Token& token, platform::DisplayID displayID) const;
};

}  // namespace lumaren
