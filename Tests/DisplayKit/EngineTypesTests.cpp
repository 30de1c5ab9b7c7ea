/*
 * Pins down the engine's value types without a display or an engine: the HiDPI sizes derived from
 * a native size, the timed result and its JSON form, and the journal's JSON form. The tests share
 * no state. Where a value goes to JSON and back, the test checks that it survives, and malformed
 * input is expected to throw rather than be read as a default.
 */
#include <gtest/gtest.h>

#include "DisplayKit/DisplayResult.hpp"
#include "DisplayKit/Journal.hpp"
#include "DisplayKit/Mode.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"

using namespace lumaren::displaykit;

TEST(EngineTypes, HiDPISizesFollowTheNativeSize) {
    // Order counts, as the lists are compared as vectors: 3/4, 1, 7/8, 5/8 and 1/2 of the native
    // size. Each side is halved, rounded and doubled, so it comes out even: 1080 * 7/8 = 945, half
    // is 472.5, which gives 473 * 2 = 946. A width of 1279, a height of 719 or a side of 16385
    // yields no sizes at all.
    const std::vector<std::pair<Size, std::vector<Size>>> cases = {
        {{3840, 2160}, {{2880, 1620}, {3840, 2160}, {3360, 1890}, {2400, 1350}, {1920, 1080}}},
        // 472.5 and 337.5 round up.
        {{1920, 1080}, {{1440, 810}, {1920, 1080}, {1680, 946}, {1200, 676}, {960, 540}}},
        {{1280, 720}, {{960, 540}, {1280, 720}, {1120, 630}, {800, 450}, {640, 360}}},
        {{2561, 1440}, {{1920, 1080}, {2562, 1440}, {2240, 1260}, {1600, 900}, {1280, 720}}},
        {{1279, 800}, {}},
        {{1920, 719}, {}},
        {{16385, 2160}, {}},
        {{3840, 16385}, {}},
    };
    for (const auto& [native, sizes] : cases)
        EXPECT_EQ(native.hiDPIModes(), sizes) << native.width << "x" << native.height;
}

TEST(EngineTypes, ResultsAreTimedOnTheUptimeAndEncodeWhatTheyHave) {
    lumaren::platform::ManualClock clock;
    // The return type is spelled out because the lambda would otherwise deduce tl::unexpected, not
    // the expected value.
    const auto failed = DisplayResult<int>::timed(clock, [&]() -> tl::expected<int, HiDPIError> {
        clock.sleepFor(0.25);
        return tl::unexpected(HiDPIError::mirrorFailed);
    });
    EXPECT_FALSE(failed.success);
    EXPECT_DOUBLE_EQ(failed.elapsedMs, 250.0);
    const nlohmann::json f = failed;
    EXPECT_EQ(
        f, (nlohmann::json{{"success", false}, {"reason", "mirrorFailed"}, {"elapsedMs", 250.0}}));

    const auto ok =
        DisplayResult<int>::timed(clock, [] { return tl::expected<int, HiDPIError>(7); });
    // A success carries "value" and no "reason". The manual clock did not move during the call, so
    // the time is exactly 0.
    const nlohmann::json o = ok;
    EXPECT_EQ(o, (nlohmann::json{{"success", true}, {"value", 7}, {"elapsedMs", 0.0}}));

    // Every reason reads back from its name.
    for (int i = 0; i <= static_cast<int>(HiDPIError::displayUnavailable); ++i) {
        // The cast relies on the reasons being numbered from 0 without gaps, with
        // displayUnavailable last; one added after it would go untested.
        const auto e = static_cast<HiDPIError>(i);
        EXPECT_EQ(nlohmann::json(e).get<HiDPIError>(), e);
        EXPECT_EQ(description(e), rawValue(e));
    }
    // An unknown name must not fall back to some valid reason.
    EXPECT_THROW(nlohmann::json("nope").get<HiDPIError>(), nlohmann::json::type_error);
}

TEST(EngineTypes, TheJournalDecodesByKeyAndWritesOptionalKeysOnlyWhenSet) {
    const auto text = R"({"layout":[{"y":-1080,"x":0,"uuid":"A","mirror":"B","rotation":270,
        "mode":{"hz":59.94,"pixels":{"height":2160,"width":3840},"logical":{"width":1920,"height":1080},"id":7}}]})";
    const auto journal = nlohmann::json::parse(text).get<Journal>();
    ASSERT_EQ(journal.layout.size(), 1u);
    const auto& p = journal.layout[0];
    EXPECT_EQ(p.mode, (Mode{7, {1920, 1080}, {3840, 2160}, 59.94}));
    EXPECT_EQ(p.y, -1080);
    EXPECT_EQ(p.mirror, "B");
    EXPECT_FALSE(p.mirrorVirtual);
    EXPECT_EQ(p.rotation, 270);
    EXPECT_FALSE(journal.permanent);
    // Goes through dumped text, so 59.94 must also survive being printed and parsed.
    EXPECT_EQ(nlohmann::json::parse(nlohmann::json(journal).dump()).get<Journal>(), journal);

    Journal plain{{Placement{"A", {}, 1, 2, std::nullopt, false}}, false};
    const nlohmann::json encoded = plain;
    // Only "layout" is written: a false "permanent" is left out, and reads back as false.
    EXPECT_EQ(encoded.size(), 1u);
    EXPECT_FALSE(encoded["layout"][0].contains("mirror"));
    EXPECT_FALSE(encoded["layout"][0].contains("mirrorVirtual"));
    EXPECT_FALSE(encoded["layout"][0].contains("rotation"));

    // Every key but the optional ones is required.
    for (const char* key : {"uuid", "mode", "x", "y"}) {
        // A fresh copy for each key, so that one missing key alone causes the throw.
        auto broken = nlohmann::json::parse(text);
        broken["layout"][0].erase(key);
        EXPECT_THROW(broken.get<Journal>(), nlohmann::json::exception) << key;
    }
    auto noRate = nlohmann::json::parse(text);
    noRate["layout"][0]["mode"].erase("hz");
    EXPECT_THROW(noRate.get<Journal>(), nlohmann::json::exception);

    // Origins lie within the display space, either way.
    struct Origin {
        // 64 bits wide, so values just past the limit can be held and written to the JSON
        // unchanged.
        std::int64_t x, y;
        bool reads;
    };
    // The limit itself is still accepted, with either sign; one step beyond it fails, tried on x
    // and y separately.
    for (const auto& o : {Origin{-2147483648, 2147483647, false},
                          Origin{kOriginLimit + 1, 0, false}, Origin{0, -kOriginLimit - 1, false},
                          Origin{kOriginLimit, -kOriginLimit, true}, Origin{-3840, 2160, true}}) {
        auto placed = nlohmann::json::parse(text);
        placed["layout"][0]["x"] = o.x;
        placed["layout"][0]["y"] = o.y;
        if (o.reads) {
            EXPECT_EQ(placed.get<Journal>().layout[0].x, o.x);
        } else {
            EXPECT_THROW(placed.get<Journal>(), nlohmann::json::exception) << o.x << ", " << o.y;
        }
    }
}
