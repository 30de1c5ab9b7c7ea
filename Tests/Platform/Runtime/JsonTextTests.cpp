#include <gtest/gtest.h>

#include "JsonText.hpp"

using namespace lumaren::platform;

// The library refuses a whole text for one number too large for a double; the reader here
// stands that number in and reads everything else as the library would.
TEST(JsonText, ANumberTooLargeStandsInAndTheRestReadsAsTheLibraryReadsIt) {
    struct Case {
        std::string number;
        std::optional<std::string> standsIn;  // none: read as the library reads it
    };
    const Case cases[] = {
        {"1e999", "1e999"},
        {"-1E+999", "-1E+999"},
        {"1" + std::string(400, '0'), "1" + std::string(400, '0')},
        {"0.5e310", "0.5e310"},
        {"1e-999", std::nullopt},  // too small reads as 0
        {"0.000e999", std::nullopt},
        {"1.7976931348623157e308", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string text = R"({"s": "1e999 \" 1e999", "n": [true, )" + c.number + "]}";
        const auto read = JsonText::parse(text);
        EXPECT_EQ(read["s"], "1e999 \" 1e999");
        EXPECT_EQ(read["n"][0], true);
        EXPECT_EQ(JsonText::overflowText(read["n"][1]), c.standsIn);
        EXPECT_EQ(JsonText::holdsOverflow(read), c.standsIn.has_value());
        if (!c.standsIn) {
            EXPECT_EQ(read["n"][1], nlohmann::json::parse(c.number));
        }
    }
    // Anything else that is no JSON stays no JSON.
    EXPECT_THROW(JsonText::parse("[1e999, tru]"), nlohmann::json::parse_error);
    EXPECT_FALSE(JsonText::overflowText(nlohmann::json("overflow:1e999")));
}
