/*
 * Derives the HiDPI sizes of a panel and converts sizes and modes between the window server's
 * form, the engine's and JSON.
 */
#include "DisplayKit/Mode.hpp"

#include <cmath>

namespace lumaren::displaykit {

std::vector<Size> Size::hiDPIModes() const {
    if (width < 1280 || width > 16384 || height < 720 || height > 16384) return {};
    std::vector<Size> out;
    // Rounding half the length and doubling it gives an even number: 1366 at 0.625 is 853.75, half
    // of that rounds to 427, and the result is 854. The order of the factors is the order of the
    // list.
    for (const double f : {0.75, 1.0, 0.875, 0.625, 0.5}) {
        // std::round takes halves away from zero.
        const auto half = [f](int n) { return 2 * static_cast<int>(std::round(f * n * 0.5)); };
        out.push_back({half(width), half(height)});
    }
    return out;
}

Mode Mode::from(const platform::WindowServerMode& m) {
    // Filled by position, so the order must follow the fields of Mode.
    return Mode{m.id,
                {static_cast<int>(m.width), static_cast<int>(m.height)},
                {static_cast<int>(m.pixelWidth), static_cast<int>(m.pixelHeight)},
                m.refreshRate};
}

void to_json(nlohmann::json& j, const Size& s) {
    j = {{"width", s.width}, {"height", s.height}};
}

void from_json(const nlohmann::json& j, Size& s) {
    j.at("width").get_to(s.width);
    j.at("height").get_to(s.height);
}

void to_json(nlohmann::json& j, const Mode& m) {
    j = {{"id", m.id}, {"logical", m.logical}, {"pixels", m.pixels}, {"hz", m.hz}};
}

void from_json(const nlohmann::json& j, Mode& m) {
    j.at("id").get_to(m.id);
    j.at("logical").get_to(m.logical);
    j.at("pixels").get_to(m.pixels);
    j.at("hz").get_to(m.hz);
}

}  // namespace lumaren::displaykit
