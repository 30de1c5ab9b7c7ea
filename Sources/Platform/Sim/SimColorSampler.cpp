/*
 * Holds one pending colour pick at a time: opening stores the caller's handler, and answering
 * takes it out, records the outcome and passes the result to it through the core's notify. The
 * text of an answer is checked before the handler is taken, so a malformed colour leaves the
 * sampler open for another try. The mutex guards the handler slot alone.
 */
#include "Platform/Sim/SimColorSampler.hpp"

#include <cstdio>

#include "Platform/Sim/MachineCore.hpp"

namespace lumaren::sim {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<platform::DeviceRGB> parseSamplerColor(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    double components[3] = {};
    for (int i = 0; i < 3; ++i) {
        const int high = hexDigit(text[1 + 2 * i]);
        const int low = hexDigit(text[2 + 2 * i]);
        if (high < 0 || low < 0) return std::nullopt;
        // Two digits give 0 to 255, scaled to 0 to 1: "80" is 8 * 16 + 0 = 128, about 0.502.
        components[i] = (high * 16 + low) / 255.0;
    }
    return platform::DeviceRGB{components[0], components[1], components[2]};
}

bool SimColorSampler::openSampler(Handler handler) {
    auto core = core_.lock();
    if (!core || !handler) return false;
    {
        std::lock_guard lock(mutex_);
        if (open_) return false;
        open_ = std::move(handler);
    }
    core->events.record("sampler.open");
    return true;
}

bool SimColorSampler::isOpen() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(open_);
}

tl::expected<void, std::string> SimColorSampler::answer(const std::optional<std::string>& hex) {
    auto core = core_.lock();
    if (!core) return tl::unexpected(std::string("the machine is closed"));
    std::optional<platform::DeviceRGB> rgb;
    if (hex) {
        rgb = parseSamplerColor(*hex);
        if (!rgb) return tl::unexpected("not a colour #RRGGBB: " + *hex);
    }
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return tl::unexpected(std::string("no colour sampler is open"));
        handler = std::move(open_);
        // Cleared by hand, since a moved-from handler may still test as set and would make the
        // sampler look open.
        open_ = nullptr;
    }
    std::optional<platform::SampledColor> picked;
    nlohmann::json fields = {{"color", nullptr}};
    if (rgb) {
        const auto unconvertible = core->fault("sampler.unconvertible");
        const bool converts = !(unconvertible && unconvertible->value.isOn());
        // A colour that does not convert is still a pick, with an empty colour inside; a cancel
        // leaves `picked` itself empty.
        picked = platform::SampledColor{converts ? rgb : std::nullopt};
        fields = {{"color", *hex}, {"converted", converts}};
    }
    core->events.record("sampler.done", std::move(fields));
    core->notify([handler = std::move(handler), picked] { handler(picked); });
    return {};
}

}  // namespace lumaren::sim
