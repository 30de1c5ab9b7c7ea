#include "Faults.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace lumaren::sim {

namespace {

std::optional<double> parseNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string s(text);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

bool validName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.front() == '@') return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '@' || c == '_' ||
              c == '-'))
            return false;
    return name.find('@') == name.rfind('@');
}

}  // namespace

FaultValue FaultValue::parse(std::string_view text) {
    FaultValue v;
    v.text = std::string(text);
    if (text == "ok")
        v.kind = Kind::ok;
    else if (text == "refuse")
        v.kind = Kind::refuse;
    else if (text == "hang")
        v.kind = Kind::hang;
    else if (text == "absent")
        v.kind = Kind::absent;
    else if (text == "never")
        v.kind = Kind::never;
    else if (text == "fail" || text.starts_with("fail:")) {
        v.kind = Kind::fail;
        if (text.size() > 5) {
            auto code = parseNumber(text.substr(5));
            v.code = code ? static_cast<std::int32_t>(*code) : 0;
        }
    } else if (text.starts_with("delay:")) {
        if (auto s = parseNumber(text.substr(6)); s && *s >= 0) {
            v.kind = Kind::delay;
            v.seconds = *s;
        } else {
            v.kind = Kind::value;
        }
    } else {
        v.kind = Kind::value;
    }
    return v;
}

std::optional<double> FaultValue::number() const {
    return parseNumber(text);
}

bool FaultValue::isOn() const {
    return !(kind == Kind::ok || text == "off" || text == "false" || text == "0");
}

std::optional<FaultHit> findFault(const World& world, std::string_view name,
                                  const DisplayRecord* display) {
    auto lookup = [&](const std::string& key) -> std::optional<FaultHit> {
        auto it = world.faults.find(key);
        if (it == world.faults.end()) return std::nullopt;
        FaultHit hit{key, FaultValue::parse(it->second.value)};
        if (hit.value.kind == FaultValue::Kind::ok) return std::nullopt;
        return hit;
    };
    const std::string base(name);
    if (display) {
        if (auto hit = lookup(base + "@" + display->key)) return hit;
        if (auto hit = lookup(base + "@" + std::to_string(display->number))) return hit;
    }
    return lookup(base);
}

std::optional<FaultHit> fireFault(World& world, std::string_view name, const DisplayRecord* display,
                                  bool& consumed) {
    auto hit = findFault(world, name, display);
    if (!hit) return hit;
    auto it = world.faults.find(hit->name);
    if (it->second.count) {
        consumed = true;
        if (--*it->second.count <= 0) world.faults.erase(it);
    }
    return hit;
}

tl::expected<FaultSwitch, std::string> parseFaultSwitch(std::string_view switchText,
                                                        std::string_view countText) {
    FaultSwitch parsed;
    const auto eq = switchText.find('=');
    parsed.name = std::string(switchText.substr(0, eq));
    parsed.setting.value =
        eq == std::string_view::npos ? "on" : std::string(switchText.substr(eq + 1));
    // Display numbers may be written in hex; the machine matches them in decimal.
    if (auto at = parsed.name.find('@'); at != std::string::npos) {
        const std::string target = parsed.name.substr(at + 1);
        if (target.starts_with("0x") || target.starts_with("0X")) {
            unsigned long v = 0;
            auto [p, ec] = std::from_chars(target.data() + 2, target.data() + target.size(), v, 16);
            if (ec != std::errc() || p != target.data() + target.size())
                return tl::unexpected("not a display number: " + target);
            parsed.name = parsed.name.substr(0, at + 1) + std::to_string(v);
        }
    }
    if (!validName(parsed.name)) return tl::unexpected("not a fault switch: " + parsed.name);
    if (parsed.setting.value.empty())
        return tl::unexpected("fault switch " + parsed.name + " needs a value");
    if (!countText.empty()) {
        if (!countText.starts_with("count:"))
            return tl::unexpected("expected count:<n>, got " + std::string(countText));
        int n = 0;
        const auto digits = countText.substr(6);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec != std::errc() || p != digits.data() + digits.size() || n <= 0)
            return tl::unexpected(std::string("count needs a whole number above 0"));
        parsed.setting.count = n;
    }
    return parsed;
}

}  // namespace lumaren::sim
