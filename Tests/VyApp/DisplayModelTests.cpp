// The demonstration model's sample displays, state by state.
#include <gtest/gtest.h>

#include "VyApp/DisplayModel.hpp"
#include "VyCore/Features.hpp"

using namespace vy;
using lumaren::displaykit::Mode;
using lumaren::displaykit::Size;

namespace {

// Built without folders or a property list, the catalogue has no words and gives each key back as
// its text, so these tests need no catalogue files.
Copybook english() {
    return Copybook("en", {});
}

// What one state should produce: the number of rows and, from `maxima` on, the external display in
// the second row. When `rows` is 1 the remaining fields are not compared, which is why the "empty"
// case can leave them blank.
struct Expected {
    const char* state;
    std::size_t rows;
    bool maxima;
    Size native;
    std::vector<Mode> modes;
    const char* advisory;
    bool busy;
    const char* error;
};

}  // namespace

TEST(DemonstrationModel, TheStates) {
    // Gives a mode at 60 whose two sizes are equal. The "native-only" case spells its modes out
    // because their sizes differ, such as 1920x1080 with 3840x2160, twice as many each way.
    const auto plain = [](std::int32_t id, Size s) { return Mode{id, s, s, 60}; };
    const Size fhd{1920, 1080};
    // The second entry shows that an unknown name gives the same display as "ready". Several
    // others differ from "ready" in one field only: "ddc" in the maxima, "intel" in the advisory,
    // "opening" in `busy` and "failed" in the error.
    const Expected cases[] = {
        {"ready", 2, true, {2560, 1440}, {plain(1, {2560, 1440}), plain(2, fhd)}, "", false, ""},
        {"anything else",
         2,
         true,
         {2560, 1440},
         {plain(1, {2560, 1440}), plain(2, fhd)},
         "",
         false,
         ""},
        {"ddc", 2, false, {2560, 1440}, {plain(1, {2560, 1440}), plain(2, fhd)}, "", false, ""},
        {"native",
         2,
         true,
         {3840, 2160},
         {plain(1, {3840, 2160}), plain(2, fhd)},
         "native",
         false,
         ""},
        {"native-only",
         2,
         true,
         {3840, 2160},
         {Mode{1, fhd, {3840, 2160}, 60}, Mode{2, {1280, 720}, {2560, 1440}, 60}},
         "native",
         false,
         ""},
        {"native-5k",
         2,
         true,
         {5120, 2880},
         {plain(1, {5120, 2880}), plain(2, fhd)},
         "native",
         false,
         ""},
        {"native-1080p", 2, true, fhd, {plain(1, fhd), plain(2, fhd)}, "native", false, ""},
        {"intel",
         2,
         true,
         {2560, 1440},
         {plain(1, {2560, 1440}), plain(2, fhd)},
         "intel",
         false,
         ""},
        {"opening", 2, true, {2560, 1440}, {plain(1, {2560, 1440}), plain(2, fhd)}, "", true, ""},
        {"failed",
         2,
         true,
         {2560, 1440},
         {plain(1, {2560, 1440}), plain(2, fhd)},
         "",
         false,
         "mirror"},
        {"empty", 1, true, {}, {}, "", false, ""},
    };
    // The flag is global and is set before each model is built, so every state is checked with it
    // on and off; the built-in row must follow it.
    for (const bool xdr : {true, false}) {
        Features::xdr = xdr;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.state);
            // A new model for each case keeps one state from leaking into the next.
            DisplayModel model(true, english());
            model.demoState(c.state);
            const auto& rows = model.rows.get();
            // The rows are indexed below, so a wrong count has to stop the test here.
            ASSERT_EQ(rows.size(), c.rows);
            const auto& builtin = *rows[0];
            EXPECT_EQ(builtin.id, 1u);
            EXPECT_EQ(builtin.name, "MacBook Pro");
            EXPECT_TRUE(builtin.builtin);
            EXPECT_EQ(builtin.xdr, xdr);
            EXPECT_EQ(builtin.modes, (std::vector<Mode>{Mode{1, {1512, 982}, {3024, 1964}, 120}}));
            EXPECT_EQ(builtin.resolution.get(), 1);
            EXPECT_EQ(builtin.brightness.get(), 1.0);
            EXPECT_FALSE(builtin.brightnessMax);
            // Only the built-in display is left, so there is no external size to name and no
            // second row to read.
            if (c.rows == 1) {
                EXPECT_EQ(model.externalResolution(), "");
                continue;
            }
            const auto& ext = *rows[1];
            EXPECT_EQ(ext.id, 2u);
            EXPECT_EQ(ext.name, "Studio Monitor 27\u2033");
            EXPECT_FALSE(ext.builtin);
            EXPECT_EQ(ext.brightness.get(), 0.72);
            EXPECT_EQ(ext.brightnessMax.has_value(), c.maxima);
            EXPECT_EQ(ext.volumeMax.has_value(), c.maxima);
            if (c.maxima) {
                EXPECT_EQ(*ext.brightnessMax, 100);
            }
            // The expected sizes are worked out from the native size by the same function of
            // `Size`, not from the modes listed beside them, so they keep in step with that rule.
            EXPECT_EQ(ext.sizes, c.native.hiDPIModes());
            EXPECT_EQ(ext.modes, c.modes);
            // The resolution is a mode's id, not its place in the list: 1 is the id of the first
            // mode in each case with an external display, and the built-in display holds just one
            // mode.
            EXPECT_EQ(ext.resolution.get(), 1);
            EXPECT_EQ(ext.advisory, c.advisory);
            EXPECT_EQ(ext.busy.get(), c.busy);
            EXPECT_EQ(ext.error.get(), c.error);
            EXPECT_FALSE(ext.enabled.get());
        }
    }
    // The second pass leaves the flag off; tests that run later in this process would see that.
    Features::xdr = true;
}

TEST(DemonstrationModel, ReadyOffersFiveSizesAndTheFeedbackNamesTheFirst) {
    DisplayModel model(true, english());
    // Before a state is chosen there is no external display to report, so the text is empty.
    EXPECT_EQ(model.externalResolution(), "");
    model.demoState("ready");
    EXPECT_EQ(model.rows.get()[1]->sizes.size(), 5u);
    const auto first = model.rows.get()[1]->sizes.front();
    // The text is width, "x" and height without spaces, so a first size of 1280 by 720 would read
    // 1280x720.
    EXPECT_EQ(model.externalResolution(),
              std::to_string(first.width) + "x" + std::to_string(first.height));
}

TEST(DemonstrationModel, TheCatalogueLanguage) {
    lumaren::platform::UserDefaults defaults(lumaren::platform::UserDefaults::defaultFile());
    // With no language passed in and none stored, the answer is "system", the name that makes a
    // Copybook follow the user's languages. A stored language comes next, and an argument that
    // holds a value goes before both.
    EXPECT_EQ(DisplayModel::catalogueLanguage(std::nullopt, defaults), "system");
    defaults.setString("language", "de");
    EXPECT_EQ(DisplayModel::catalogueLanguage(std::nullopt, defaults), "de");
    // Set but empty: the empty language, not the stored one.
    EXPECT_EQ(DisplayModel::catalogueLanguage(std::string(), defaults), "");
}
