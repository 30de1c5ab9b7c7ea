#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "Platform/DisplayTypes.hpp"

namespace lumaren {

// Per-display request and topology marks with which the brightness service recognises stale
// DDC/CI work: a completion whose token is no longer the display's current one is dropped.
// Every mark is drawn from one counter that only grows, so a token never becomes current again:
// not after an invalidation, and not after the display was forgotten and came back. Only
// displays that took a request or an invalidation since they were last forgotten are kept.
// No lock of its own: the owner guards it.
class DDCOperationGeneration {
public:
    struct Token {
        std::uint64_t topology = 0;
        std::uint64_t request = 0;
        bool operator==(const Token&) const = default;
    };

    // The display's current token; {0, 0} while it has no marks.
    Token currentToken(platform::DisplayID displayID) const;
    // Starts a new request and returns its token.
    Token nextRequest(platform::DisplayID displayID);
    // Makes every token handed out so far for the display stale, with a new topology.
    void invalidate(platform::DisplayID displayID);
    // Drops the display's marks (it left); its tokens stay stale.
    void forget(platform::DisplayID displayID);
    bool isLatestRequest(const Token& token, platform::DisplayID displayID) const;
    // The token was handed out since the display's last invalidation.
    bool isCurrentTopology(const Token& token, platform::DisplayID displayID) const;
    // The displays with marks.
    std::set<platform::DisplayID> displays() const;

private:
    std::map<platform::DisplayID, Token> marks_;
    std::uint64_t last_ = 0;
};

}  // namespace lumaren
