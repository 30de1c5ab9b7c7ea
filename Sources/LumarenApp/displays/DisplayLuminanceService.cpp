/*
 * Finds how bright a display can get, in nits, or nothing when that cannot be told.
 * maximumSDRNits() takes one of two paths: the built-in panel is looked up in the native
 * brightness information, while an external display goes through a registry scan whose nodes are
 * paired with the online displays by the matcher. The scan result is shared between callers under
 * lock_ and reused for a short while, but the pairing is worked out anew on each call. Missing or
 * implausible data ends as nullopt, not as an error.
 */
#include "LumarenApp/displays/DisplayLuminanceService.hpp"

#include <cstdio>
#include <string>

#include "Platform/Runtime/Log.hpp"

namespace lumaren {

using platform::PropertyValue;

namespace {

const platform::Log& displayLuminanceServiceLog() {
    static const platform::Log instance("brightness");
    return instance;
}

}  // namespace

DisplayLuminanceService::DisplayLuminanceService(platform::WindowServer& windowServer,
                                                 platform::Registry& registry,
                                                 platform::NativeBrightness& nativeBrightness,
                                                 platform::Clock& clock, DDCMatcherCalls* matcher)
    : windowServer_(windowServer),
      registry_(registry),
      nativeBrightness_(nativeBrightness),
      clock_(clock),
      matcher_(matcher) {}

std::optional<double> DisplayLuminanceService::number(const PropertyValue* value) {
    if (!value) return std::nullopt;
    return value->number();
}

// Plain nits and fixed point are told apart by size alone. A "Max" of 500 is used as is, 32768000
// becomes 32768000 / 65536 = 500, and 655360 becomes 10, which is below the minimum and gives
// nothing. The test is written as !(*max > 0) so that NaN is rejected along with zero and
// negatives.
std::optional<double> DisplayLuminanceService::maximumNits(const PropertyValue* luminance) {
    if (!luminance || !luminance->isDictionary()) return std::nullopt;
    auto max = number(luminance->find("Max"));
    if (!max || !(*max > 0)) return std::nullopt;
    if (*max > kMaximumNits) *max /= 65536.0;
    if (!isValid(*max)) return std::nullopt;
    return max;
}

std::optional<double> DisplayLuminanceService::maximumSDRNits(platform::DisplayID display,
                                                              bool isBuiltin) {
    const auto nits = isBuiltin ? builtinMaximumSDRNits(display) : externalMaximumNits(display);
    if (nits)
        displayLuminanceServiceLog().notice("display ", display, ": nominal peak ",
                                            static_cast<long long>(*nits),
                                            " nits, combined brightness by luminance");
    else
        displayLuminanceServiceLog().notice(
            "display ", display, ": nominal peak unknown nits, combined brightness proportional");
    return nits;
}

std::optional<double> DisplayLuminanceService::builtinMaximumSDRNits(platform::DisplayID display) {
    // Support is asked for once per service; call_once also makes the write to hasInfo_ visible to
    // other threads, which then read it without a lock.
    std::call_once(infoOnce_, [&] { hasInfo_ = nativeBrightness_.hasInfoDictionary(); });
    if (!hasInfo_) return std::nullopt;
    const auto info = nativeBrightness_.infoDictionary(display);
    if (!info) return std::nullopt;
    // Order matters: the first key with a valid value wins, and one that is missing, not a number
    // or out of range falls through to the next.
    for (const char* key : {"NonReferencePeakSDRLuminance", "ReferencePeakSDRLuminance"}) {
        const auto it = info->find(key);
        if (it == info->end()) continue;
        // Used as given: this path does not scale fixed-point values.
        if (const auto nits = number(&it->second); nits && isValid(*nits)) return nits;
    }
    return std::nullopt;
}

// Returns a copy, so callers can use the nodes after the lock is released. A failed walk returns
// an empty list without touching nodes_ or at_, so the next call walks again; a successful walk
// that finds no display nodes is cached like any other.
std::vector<DisplayLuminanceService::Node> DisplayLuminanceService::registryNodes() {
    std::lock_guard lock(lock_);
    if (at_ && clock_.monotonic() - *at_ < kCacheSeconds) return nodes_;
    const auto entries = registry_.walk(registry_.root(), "IOService");
    if (!entries) return {};
    std::vector<Node> nodes;
    for (const auto entry : *entries) {
        const auto attributes = registry_.property(entry, "DisplayAttributes");
        if (!attributes || !attributes->isDictionary()) continue;
        const auto* product = attributes->find("ProductAttributes");
        if (!product || !product->isDictionary()) continue;
        // A node stays in the list even when its identity or its nits are missing.
        Node node;
        if (matcher_)
            node.identity = matcher_->displayIdentity(*product->dictionary(), std::nullopt);
        node.nits = maximumNits(attributes->find("Luminance"));
        nodes.push_back(std::move(node));
    }
    nodes_ = nodes;
    at_ = clock_.monotonic();
    return nodes;
}

std::optional<double> DisplayLuminanceService::externalMaximumNits(platform::DisplayID display) {
    if (!matcher_) return std::nullopt;
    const auto nodes = registryNodes();
    if (nodes.empty()) return std::nullopt;

    std::vector<DDCMatchDisplay> externals;
    for (const auto d :
         windowServer_.onlineDisplays().value_or(std::vector<platform::DisplayID>{})) {
        if (windowServer_.isBuiltin(d)) continue;
        externals.push_back({d, windowServer_.vendorNumber(d), windowServer_.modelNumber(d),
                             windowServer_.serialNumber(d), std::nullopt});
    }
    // Must keep the order and length of nodes: the matcher's answer is an index into this list and
    // is used below to index nodes, so leaving out an entry without an identity would shift the
    // pairing.
    std::vector<std::optional<DDCIdentity>> identities;
    identities.reserve(nodes.size());
    for (const auto& n : nodes) identities.push_back(n.identity);

    const auto pairs = matcher_->match(identities, externals);
    const auto it = pairs.find(display);
    if (it == pairs.end() || it->second >= nodes.size()) return std::nullopt;
    return nodes[it->second].nits;
}

}  // namespace lumaren
