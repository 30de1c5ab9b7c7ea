/*
 * Chooses the catalogue language and fills the display rows with made-up displays for the
 * demonstration mode. The rows are built off to the side and published in a single set at the end,
 * so whoever reads them never meets a half-filled list. The external row starts from one common
 * setup, and the requested state then overrides a few of its fields. The resolution summary is
 * read back from those same rows.
 */
#include "VyApp/DisplayModel.hpp"

#include <nlohmann/json.hpp>

#include "VyCore/Features.hpp"

namespace vy {

using lumaren::displaykit::Mode;
using lumaren::displaykit::Size;

namespace {

// The two modes of a display that offers only its native HiDPI form.
constexpr const char* kNativeOnlyModes = R"([
  {"id": 1, "logical": {"width": 1920, "height": 1080},
   "pixels": {"width": 3840, "height": 2160}, "hz": 60},
  {"id": 2, "logical": {"width": 1280, "height": 720},
   "pixels": {"width": 2560, "height": 1440}, "hz": 60}
])";

// Logical size and pixel size are the same here, which makes the mode unscaled, unlike the HiDPI
// entries above.
Mode plainMode(std::int32_t id, Size size, double hz) {
    return Mode{id, size, size, hz};
}

}  // namespace

std::string DisplayModel::catalogueLanguage(const std::optional<std::string>& demoLanguage,
                                            const lumaren::platform::UserDefaults& defaults) {
    if (demoLanguage) return *demoLanguage;
    if (auto stored = defaults.stringForKey("language")) return *stored;
    return "system";
}

void DisplayModel::demoState(const std::string& state) {
    auto builtin = std::make_shared<ScreenRow>(1, "MacBook Pro", true);
    builtin->xdr = Features::xdr.load();
    builtin->modes = {Mode{1, {1512, 982}, {3024, 1964}, 120}};
    builtin->resolution.set(1);

    auto external = std::make_shared<ScreenRow>(2, "Studio Monitor 27\u2033", false);
    external->brightness.set(0.72);
    // In "ddc" both maxima stay unset, which marks the row as having neither brightness nor volume
    // control.
    if (state != "ddc") {
        external->brightnessMax = 100;
        external->volumeMax = 100;
    }
    // This size drives both the offered HiDPI sizes and the advisory. "ready" keeps 2560x1440 and
    // gets no advisory; "native-5k" has width 5120, passes the 3840 test and gets "native";
    // "native-1080p" gets it through the equality test.
    Size native{2560, 1440};
    if (state == "native" || state == "native-only")
        native = {3840, 2160};
    else if (state == "native-5k")
        native = {5120, 2880};
    else if (state == "native-1080p")
        native = {1920, 1080};
    external->sizes = native.hiDPIModes();
    external->modes = {plainMode(1, native, 60), plainMode(2, {1920, 1080}, 60)};
    external->resolution.set(1);
    if (state == "native-only") {
        // Part of the program: failing to decode it is a programming error.
        external->modes = nlohmann::json::parse(kNativeOnlyModes).get<std::vector<Mode>>();
        external->resolution.set(external->modes.front().id);
    }
    if (state == "intel")
        external->advisory = "intel";
    else if (native.width >= 3840 || native == Size{1920, 1080})
        external->advisory = "native";
    external->busy.set(state == "opening");
    external->error.set(state == "failed" ? "mirror" : "");

    if (state == "empty")
        rows.set({builtin});
    else
        rows.set({builtin, external});
}

std::string DisplayModel::externalResolution() const {
    // The first external row decides: if it has no sizes the result is empty, even when a later
    // row has some.
    for (const auto& row : rows.get()) {
        if (!row || row->builtin) continue;
        if (row->sizes.empty()) return {};
        const auto& s = row->sizes.front();
        return std::to_string(s.width) + "x" + std::to_string(s.height);
    }
    return {};
}

}  // namespace vy
