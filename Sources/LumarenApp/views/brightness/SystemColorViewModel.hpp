#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/settings/PasteboardWriter.hpp"
#include "Platform/ColorSampler.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Published.hpp"

namespace lumaren {

// The screen colour picker's model: opens the system's colour sampler, keeps the last picked
// colour with its HEX, RGB and HSB texts, adds it to the history and copies texts to the
// pasteboard. Main loop only; the sampler answers on a thread of its own.
class SystemColorViewModel : public std::enable_shared_from_this<SystemColorViewModel> {
public:
    struct Dependencies {
        platform::MainLoop& loop;
        platform::ColorSampler* sampler = nullptr;
        PasteboardWriter* pasteboard = nullptr;
        // The settings store's colour history (newest first, at most 20).
        std::function<void(const std::string& hex)> addToHistory;
    };

    // What a colour not yet picked reads.
    static constexpr const char* kNone = "--";

    static std::shared_ptr<SystemColorViewModel> make(Dependencies dependencies);

    platform::Published<std::optional<platform::DeviceRGB>> sampledColor{std::nullopt};
    platform::Published<std::string> hexValue{kNone};
    platform::Published<std::string> rgbValue{kNone};
    platform::Published<std::string> hsbValue{kNone};
    platform::Published<bool> isSampling{false};

    void startSampling();
    // Clears the pasteboard, then puts `text` on it.
    void copy(const std::string& text);

    struct Values {
        std::string hex;  // "#7F7F7F"
        std::string rgb;  // "R:127 G:127 B:127"
        std::string hsb;  // "H:0° S:0% B:50%"
        bool operator==(const Values&) const = default;
    };
    // Components times 255 (or 360 / 100) truncated toward zero; a grey's hue reads 0.
    static Values values(const platform::DeviceRGB& color);
    // A history entry as a colour: the text trimmed of everything but letters and digits (in
    // the Unicode sense) at both ends, then exactly six hex digits; none otherwise.
    static std::optional<platform::DeviceRGB> colorFromHex(const std::string& text);

private:
    explicit SystemColorViewModel(Dependencies dependencies) : d_(std::move(dependencies)) {}
    void finishSampling(const std::optional<platform::SampledColor>& color);

    Dependencies d_;
};

}  // namespace lumaren
