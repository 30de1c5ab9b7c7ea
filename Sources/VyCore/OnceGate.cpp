/*
 * Limits how often an action passes by storing the time of its last pass under a hash of kind and
 * fingerprint.
 */
#include "VyCore/OnceGate.hpp"

#include <cmath>
#include <cstdlib>

#include "VyCore/Digest.hpp"

namespace vy {

namespace {
// The stored time as seconds; 0 for anything that is not wholly a number.
double parseSeconds(const std::string& text) {
    // strtod would skip leading white space by itself, so it is refused here first.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return (end == text.c_str() + text.size() && std::isfinite(v)) ? v : 0;
}
}  // namespace

bool OnceGate::allow(const std::string& kind, const std::string& fingerprint, double ttl) {
    const std::string key = "remote_log_once_v2:" + sha1Hex(kind + "|" + fingerprint);
    const double last = parseSeconds(kv_.get(key));
    const double now = clock_.now();
    // With a ttl of 60 and a pass stored at 1000, 1059 is refused and 1060 passes. A refusal does
    // not extend the period.
    if (last > 0 && now - last < ttl) return false;
    kv_.set(key, std::to_string(static_cast<std::int64_t>(now)));
    return true;
}

}  // namespace vy
