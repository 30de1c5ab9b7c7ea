#pragma once

#include <memory>
#include <string>

#include "Platform/PanelPrefs.hpp"
#include "Platform/ScreenEffects.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// Night Shift, True Tone and the appearance, kept in the world's "effects". Every call the
// app tests before making it has its own absence switch ("fx.blueLight.setEnabled",
// "fx.appearance.get", ...), each client one for itself ("fx.blueLight", "fx.trueTone",
// "fx.appearance"); "fx.blueLight.status=fail" makes the status read answer false.
class SimScreenEffects final : public platform::ScreenEffects {
public:
    explicit SimScreenEffects(const std::shared_ptr<Core>& core) : core_(core) {}

    bool hasClient(platform::EffectsClient client) override;
    bool responds(platform::EffectsCall call) override;
    bool blueLightStatus(platform::BlueLightRecord& record) override;
    void setNightShift(bool on) override;
    bool trueToneSupported() override;
    bool trueToneAvailable() override;
    bool trueToneEnabled() override;
    void setTrueTone(bool on) override;
    platform::Connection observeStatus(platform::EffectsClient client, platform::MainLoop& loop,
                                       std::function<void()> handler) override;
    bool dark() override;
    void setDarkLegacy(bool dark) override;
    void setDarkNotifying(bool dark, bool notify) override;
    std::shared_ptr<platform::AppearanceTransition> transition() override;
    platform::Connection observeTheme(platform::MainLoop& loop,
                                      std::function<void()> handler) override;

private:
    CoreRef core_;
};

// The screen effects switched by the OS (its settings, the user), or by the app. Logged as
// effects.set with the source; a change calls the client's status handlers, and an appearance
// change that is announced sends the theme notification 0.1 s later.
enum class ScreenEffect { nightShift, trueTone, dark };
void setScreenEffect(Core& core, ScreenEffect effect, bool on, const char* source,
                     bool announce = true);

// A full wake with an external display back leaves True Tone reading on but not acting, while
// "fx.trueToneStaleAfterWake" is set. Inside the wake's commit.
void markTrueToneStaleAfterWake(Core& core, World& world, Core::Change& change);

// The reference presets of the monitor-panel service, from each display's "panel" record.
// "panel=absent" takes the service away, "panel.unlisted@<d>" leaves a display out.
class SimPanelPrefs final : public platform::PanelPrefs {
public:
    explicit SimPanelPrefs(const std::shared_ptr<Core>& core) : core_(core) {}

    bool available() override;
    std::optional<std::vector<platform::PanelDisplay>> panelDisplays() override;
    void setActivePreset(const std::string& object, std::size_t position) override;
    void setPrefersHDR(const std::string& object, bool on) override;

private:
    CoreRef core_;
};

// The OS (its display settings) picks the display's first preset with that index.
tl::expected<void, std::string> selectPanelPreset(Core& core, const std::string& displayKey,
                                                  std::int64_t index);

}  // namespace lumaren::sim
