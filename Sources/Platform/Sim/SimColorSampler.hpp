#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "Platform/ColorSampler.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The colour sampler. The one open sampler lives in this process's memory (it dies with the
// app); `lumaren-sim pick` answers it. Its handler runs on the machine's notifier thread.
class SimColorSampler final : public platform::ColorSampler {
public:
    explicit SimColorSampler(const std::shared_ptr<Core>& core) : core_(core) {}

    bool openSampler(Handler handler) override;

    // The user picks a colour ("#RRGGBB"), or cancels (none). Refused when no sampler is open
    // or the text is no such colour. With "sampler.unconvertible" set the picked colour does
    // not convert to device RGB.
    tl::expected<void, std::string> answer(const std::optional<std::string>& hex);
    bool isOpen();

private:
    CoreRef core_;
    std::mutex mutex_;
    Handler open_;
};

// "#RRGGBB" (either case) as device components; none for any other text.
std::optional<platform::DeviceRGB> parseSamplerColor(const std::string& text);

}  // namespace lumaren::sim
