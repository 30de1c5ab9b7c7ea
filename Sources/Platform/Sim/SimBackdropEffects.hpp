#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/BackdropEffects.hpp"
#include "Platform/Sim/Facets.hpp"

namespace lumaren::sim {

// The compositor's backdrop effects. Absent unless the world's system record switches them on
// ("backdropEffects"): then it lists its filter types and logs every filter list set on a
// backdrop as glass.filters, drawing nothing. Faults take pieces away: "glass.filters=absent"
// (no filter types), "glass.backdrop=absent", "glass.shapes=absent", "glass.view=absent", and
// "glass.viewLayers=never" (a glass view that never builds its layers; with count:<n> the
// first n layouts find none).
class SimBackdropEffects final : public platform::BackdropEffects {
public:
    explicit SimBackdropEffects(const std::shared_ptr<Core>& core);
    ~SimBackdropEffects() override;

    std::vector<std::string> filterTypes() override;
    std::unique_ptr<platform::BackdropLayer> makeBackdrop(const platform::Rect& frame) override;
    bool offersShapes() override;
    std::unique_ptr<platform::GlassView> makeGlassView(const platform::Rect& frame) override;

    // The layers that live now, for lumaren-sim show.
    nlohmann::json liveJson();

    // The filter types a compositor with effects offers.
    static const std::vector<std::string>& offeredTypes();

    struct Registry;

private:
    bool on(const char* piece);

    CoreRef core_;
    std::shared_ptr<Registry> registry_;
};

nlohmann::json filtersJson(const std::vector<platform::BackdropFilter>& filters);

}  // namespace lumaren::sim
