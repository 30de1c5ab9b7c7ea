/*
 * Holds the rules for the values a virtual display can be given: preset lookup, reading of custom
 * sizes, refresh rate choices and trimming of names. The functions keep no state and report
 * unusable input through -1 or an empty optional, so callers decide what happens then.
 */
#include "LumarenApp/views/virtual/VirtualDisplaySizes.hpp"

#include <algorithm>
#include <limits>

#include "LumarenApp/control/LumarenControlHandlers.hpp"

namespace lumaren::virtualdisplays {

int sizeIndex(std::int64_t width, std::int64_t height) {
    for (std::size_t i = 0; i < kSizes.size(); ++i)
        if (kSizes[i].matches(width, height)) return static_cast<int>(i);
    return -1;
}

VirtualDisplaySizePreset firstUnusedSize(const std::vector<VirtualDisplayConfig>& stored) {
    for (const auto& size : kSizes) {
        const bool taken = std::any_of(stored.begin(), stored.end(), [&](const auto& c) {
            return size.matches(c.width, c.height);
        });
        if (!taken) return size;
    }
    return kSizes.front();
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, since signed overflow is undefined. At 922337203685477580 a
        // next digit of 7 just fits and 8 is refused. The value is built up as positive, so
        // negating it cannot overflow, but the lowest 64-bit number gives none.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

std::optional<PixelSize> parseCustomSize(std::string_view width, std::string_view height) {
    const auto w = parseWholeNumber(width);
    const auto h = parseWholeNumber(height);
    if (!w || !h) return std::nullopt;
    // The limits themselves are allowed: 640 by 480 passes, 639 by 480 does not. Negative numbers
    // parse and are dropped here.
    if (*w < 640 || *w > 8192 || *h < 480 || *h > 8192) return std::nullopt;
    return PixelSize{*w, *h};
}

std::vector<double> rateOptions(double rate) {
    const auto& standard = control::LumarenControlModel::virtualRefreshRates;
    std::vector<double> out(standard.begin(), standard.end());
    if (std::find(out.begin(), out.end(), rate) != out.end()) return out;
    // upper_bound needs the standard rates in ascending order, and the insertion keeps them so.
    out.insert(std::upper_bound(out.begin(), out.end(), rate), rate);
    return out;
}

std::string trimName(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace lumaren::virtualdisplays
