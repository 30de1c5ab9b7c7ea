/*
 * Extends the keys fixture with the services that the detail views need and hands out the models,
 * callbacks and source bundles built on them. SetUp has to run first, because the bundles copy or
 * point to what it creates. Their lambdas capture the fixture, so nothing that calls them may
 * outlive it.
 */
#pragma once

// The display details, input, colour-profile and volume views on a simulated machine: the real
// brightness, DDC/CI, volume, input, reference-preset and profile services on the manual loop.

#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/KeysTestSupport.hpp"
#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/color/ColorProfileService.hpp"
#include "LumarenApp/color/DisplayPresetService.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"
#include "LumarenApp/views/panel/details/InputBlockModel.hpp"
#include "LumarenApp/views/panel/details/VolumeSliderModel.hpp"

namespace lumaren::detailtest {

// Identifies display 2; the tests look up its entries in the input service's maps by this key.
inline constexpr const char* k4K = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";

struct DetailFixture : keystest::KeysFixture {
    std::shared_ptr<InputSwitchService> inputs;
    std::unique_ptr<DisplayPresetService> presets;
    std::unique_ptr<ColorProfileService> profiles;
    PanelSectionState state;
    int displayRefreshes = 0;

    void SetUp() override {
        KeysFixture::SetUp();
        makeKeys();
        auto& m = machine();
        // The brightness service goes in as a raw pointer taken now, so the base set-up has to
        // come first.
        inputs = std::make_shared<InputSwitchService>(
            InputSwitchService::Dependencies{loop, *defaults, m.windowServer(), *ddc, accessor,
                                             service.get(), nullptr, &usage, false});
        presets = std::make_unique<DisplayPresetService>(DisplayPresetService::Dependencies{
            .panel = m.panelPrefs(), .clock = loop.clock(), .usage = &usage});
        profiles = std::make_unique<ColorProfileService>(
            m.colorProfiles(), m.windowServer(), (lumaren::testing::sandbox() / "home").string());
    }
    void TearDown() override {
        // Drops the fixture's share before the base tears down what the service was built on; a
        // copy held elsewhere keeps it alive.
        inputs.reset();
        KeysFixture::TearDown();
    }

    InputListEnvironment inputEnvironment() {
        return {[this] { ++displayRefreshes; },
                [this](platform::DisplayID d) { return machine().windowServer().isActive(d); },
                [this] {
                    // A query without a result counts as zero displays.
                    const auto active = machine().windowServer().activeDisplays();
                    return active ? active->size() : std::size_t{0};
                }};
    }
    std::shared_ptr<InputBodyModel> inputBody(platform::DisplayID id = 2) {
        return std::make_shared<InputBodyModel>(loop, inputs, display(id), &state,
                                                inputEnvironment());
    }
    DisplayProfileSources profileSources(bool demo = false) {
        return {loop, [this](platform::DisplayID d) { return profiles->currentColorSpaceName(d); },
                presets.get(), &usage, demo};
    }
    SetVolume setVolume() {
        // Looks up the volume service on each call, not when the callback is made.
        return [this](double v, const std::shared_ptr<DisplayInfo>& d) { volume->setVolume(v, d); };
    }
    // The "volume" and "combined_volume" settings reported.
    std::size_t volumeSettings() {
        std::size_t n = 0;
        // Each match adds one: "volume", "brightness", "combined_volume" gives 2.
        for (const auto& s : usage.settings()) n += s.key == "volume" || s.key == "combined_volume";
        return n;
    }
    // Makes the 1080's speakers answer too.
    void speakersOn1080(std::uint16_t current) {
        // Taken by reference, so the writes reach the simulated monitor itself.
        auto& f = world.findKey("ext1080")->i2c->monitor->vcp[0x62];
        f.current = current;
        // With a maximum of 100 the raw value equals the percentage: 30 is 30%.
        f.max = 100;
        f.supported = true;
    }
};

}  // namespace lumaren::detailtest
