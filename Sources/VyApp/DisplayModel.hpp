#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DisplayKit/Mode.hpp"
#include "Platform/Runtime/Published.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "VyApp/Copybook.hpp"

namespace vy {

class AppDelegate;

// One display of the demonstration model.
class ScreenRow {
public:
    ScreenRow(std::uint32_t id, std::string name, bool builtin)
        : id(id), name(std::move(name)), builtin(builtin) {}

    const std::uint32_t id;
    std::string name;
    const bool builtin;
    std::optional<std::uint16_t> brightnessMax;    // none: brightness can't be controlled
    std::optional<std::uint16_t> volumeMax;        // none: no volume control
    std::vector<lumaren::displaykit::Size> sizes;  // HiDPI sizes offered
    std::vector<lumaren::displaykit::Mode> modes;
    std::string advisory;  // "native", "intel" or empty
    bool xdr = false;
    lumaren::platform::Published<std::int32_t> resolution{0};  // id of the current mode
    lumaren::platform::Published<double> brightness{1.0};
    lumaren::platform::Published<double> volume{0.5};
    lumaren::platform::Published<int> scale{0};
    lumaren::platform::Published<bool> enabled{false};
    lumaren::platform::Published<bool> extraBrightness{false};
    lumaren::platform::Published<bool> busy{false};
    lumaren::platform::Published<std::string> error{std::string()};
    std::function<void()> retryAdjustment;
};

// The model the service layer keeps beside the services: the string catalogue in the chosen
// language, and the display rows the demonstration mode fills with sample displays.
class DisplayModel {
public:
    using Rows = std::vector<std::shared_ptr<ScreenRow>>;

    // `demoLanguage` is $JQV_DEMO_LANG when set (even empty).
    DisplayModel(bool demo, Copybook copy) : demo(demo), copy(std::move(copy)) {}

    // The catalogue language: $JQV_DEMO_LANG when set (even empty), else the defaults string
    // "language", else "system".
    static std::string catalogueLanguage(const std::optional<std::string>& demoLanguage,
                                         const lumaren::platform::UserDefaults& defaults);

    // Replaces the rows with the sample displays of `state`: "ready", "ddc", "native",
    // "native-only", "native-5k", "native-1080p", "intel", "opening", "failed", "empty"; any
    // other text is "ready".
    void demoState(const std::string& state);

    // The first external row's first HiDPI size as "<w>x<h>"; empty without one.
    std::string externalResolution() const;

    const bool demo;
    lumaren::platform::Published<Copybook> copy;
    lumaren::platform::Published<Rows> rows{Rows{}};
    AppDelegate* app = nullptr;
};

}  // namespace vy
