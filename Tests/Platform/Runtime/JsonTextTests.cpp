#include <gtest/gtest.h>

#include "Platform/Runtime/JsonText.hpp"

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
        EXPECT_EQ(
            JsonText::unreadable(read),
            c.standsIn ? std::optional<std::string>("a number too large to read") : std::nullopt);
        if (!c.standsIn) {
            EXPECT_EQ(read["n"][1], nlohmann::json::parse(c.number));
        }
    }
    // Anything else that is no JSON stays no JSON.
    EXPECT_THROW(JsonText::parse("[1e999, 1 2]"), nlohmann::json::parse_error);
    EXPECT_FALSE(JsonText::overflowText(nlohmann::json("overflow:1e999")));
}

// The library parses brackets to any depth, but whoever copies, dumps or compares the value walks
// it recursively: a few hundred kilobytes of them ran a reader out of stack.
TEST(JsonText, AValueNestedTooDeeplyStandsInAndTheBoundedParserRefusesTheText) {
    const auto nested = [](int levels, const std::string& inside = "1") {
        return std::string(levels, '[') + inside + std::string(levels, ']');
    };
    struct Case {
        int levels;  // around the value, besides the object that holds it
        bool standsIn;
    };
    for (const auto& c : {Case{JsonText::kMaxDepth - 1, false}, Case{JsonText::kMaxDepth, true},
                          Case{100000, true}}) {
        SCOPED_TRACE(c.levels);
        const std::string text = R"({"kept": 2, "v": )" + nested(c.levels) + "}";
        const auto read = JsonText::parse(text);
        EXPECT_EQ(read["kept"], 2);
        EXPECT_EQ(JsonText::unreadable(read["v"]),
                  c.standsIn ? std::optional<std::string>("a value nested more than 64 deep")
                             : std::nullopt);
        // What stands in is the one array too deep, the 65th level with the object: everything
        // around it is kept.
        const nlohmann::json* innermost = &read["v"];
        int arrays = 0;
        for (; innermost->is_array(); innermost = &innermost->at(0)) ++arrays;
        EXPECT_EQ(arrays, c.standsIn ? JsonText::kMaxDepth - 1 : c.levels);
        EXPECT_EQ(JsonText::parseBounded(text, false).is_discarded(), c.standsIn);
        if (c.standsIn) {
            EXPECT_THROW(JsonText::parseBounded(text), nlohmann::json::parse_error);
        } else {
            EXPECT_EQ(JsonText::parseBounded(text), read);
        }
    }
    // An empty array too deep stands in all the same; text that is no JSON stays no JSON.
    EXPECT_TRUE(JsonText::unreadable(JsonText::parse(nested(JsonText::kMaxDepth + 1, ""))));
    EXPECT_THROW(JsonText::parse(nested(100000) + "]"), nlohmann::json::parse_error);
    EXPECT_TRUE(JsonText::parseBounded(std::string(100000, '['), false).is_discarded());
}

// One string or word the library refuses used to take the whole text with it; it stands in, with
// the library's own reason, and everything around it reads. What is no JSON in its structure
// stays no JSON.
TEST(JsonText, AStringOrWordTheLibraryRefusesStandsInAndTheRestReads) {
    struct Case {
        std::string value;
        std::string why;
    };
    const Case cases[] = {
        {"\"a\xFF"
         "b\"",
         "a string that can't be read (ill-formed UTF-8 byte)"},
        {"\"\\ud800\"",
         "a string that can't be read (surrogate U+D800..U+DBFF must be followed by "
         "U+DC00..U+DFFF)"},
        {"\"\\udc00 and more\"",
         "a string that can't be read (surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF)"},
        {"\"a\tb\"",
         "a string that can't be read (control character U+0009 (HT) must be escaped to "
         "\\u0009 or \\t)"},
        {"\"\\x41\"", "a string that can't be read (forbidden character after backslash)"},
        {"NaN", "a word that is no JSON value (NaN)"},
        {"-Infinity", "a word that is no JSON value (-Infinity)"},
        {"tru", "a word that is no JSON value (tru)"},
        {"01", "a word that is no JSON value (01)"},
        {"[1, {\"k\": nan}]", "a word that is no JSON value (nan)"},
        {"{\"\xC0\": 1}", "a string that can't be read (ill-formed UTF-8 byte)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string text = R"({"s": "x\" NaN \"", "v": )" + c.value + R"(, "n": [true, 2]})";
        const auto read = JsonText::parse(text);
        EXPECT_EQ(read["s"], "x\" NaN \"");
        EXPECT_EQ(read["n"], nlohmann::json::parse("[true, 2]"));
        EXPECT_EQ(JsonText::unreadable(read["v"]), c.why);
        EXPECT_EQ(JsonText::unreadable(read), c.why);
    }
    // A key the library refuses makes the object holding it unreadable.
    const auto keyed = JsonText::parse("{\"ok\": 1, \"bad\": {\"\xFF\": 1}}");
    EXPECT_FALSE(JsonText::unreadable(keyed["ok"]));
    EXPECT_EQ(JsonText::unreadable(keyed["bad"]),
              "a string that can't be read (ill-formed UTF-8 byte)");
    for (const std::string text :
         {"[1 2]", "[1,,2]", "{\"a\" 1}", "[\"abc]", "[1] x", "[1, \xFF]", "{NaN}", "", "[NaN"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JsonText::parse(text), nlohmann::json::parse_error);
    }
}
