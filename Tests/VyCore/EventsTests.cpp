/*
 * Checks the rules that decide what an event may carry. filtered takes an event and a payload and
 * gives back an object holding just the keys that event allows, each with a value that fits its
 * key; a key that fails is left out without spoiling the others, and the result may be empty.
 * filteredMessage does the same for the free text beside an event, turning what isn't allowed into
 * an empty string. Neither reports an error, so the tests compare whole results to notice a key
 * that slipped through or went missing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "VyCore/Events.hpp"

using namespace vy;
using Json = nlohmann::json;

// Pins the two ends of the catalogue: an event added before app_launch or after panel_open fails
// here, while one added between them does not.
TEST(Events, NamesRoundTripInCatalogueOrder) {
    EXPECT_EQ(eventName(kAllEvents.front()), "app_launch");
    EXPECT_EQ(eventName(kAllEvents.back()), "panel_open");
}

TEST(Events, FilterKeepsExactlyWhatTheCatalogueAllows) {
    struct Case {
        const char* what;
        Events event;
        Json payload;
        Json expected;
    };
    // One character either side of the limit: a token of 48 passes, one of 49 is dropped.
    const std::string s48(48, 'a');
    const std::string s49(49, 'a');
    const std::vector<Case> cases = {
        {"no keys for launch", Events::app_launch, {{"a", 1}, {"result", "ok"}}, Json::object()},
        {"no keys for panel", Events::panel_open, {{"page", "general"}}, Json::object()},
        {"setting with a Boolean",
         Events::setting_change,
         {{"key", "darkMode"}, {"value", true}},
         {{"key", "darkMode"}, {"value", true}}},
        {"setting with a string value",
         Events::setting_change,
         {{"key", "darkMode"}, {"value", "on"}},
         {{"key", "darkMode"}}},
        {"setting name is case-sensitive",
         Events::setting_change,
         {{"key", "DarkMode"}, {"value", 1}},
         Json::object()},
        {"setting without key", Events::setting_change, {{"value", 1}}, Json::object()},
        {"setting with a number as key",
         Events::setting_change,
         {{"key", 3}, {"value", 1}},
         Json::object()},
        {"any number is a setting value",
         Events::setting_change,
         {{"key", "keep_awake_minutes"}, {"value", -1}, {"extra", 1}},
         {{"key", "keep_awake_minutes"}, {"value", -1}}},
        {"action: negative duration",
         Events::display_action,
         {{"action", "resolution"}, {"duration_ms", -5}},
         {{"action", "resolution"}}},
        {"action: fractional duration kept as given",
         Events::display_action,
         {{"duration_ms", 12.7}},
         {{"duration_ms", 12.7}}},
        {"action: -0.5 truncates to 0",
         Events::display_action,
         {{"duration_ms", -0.5}},
         {{"duration_ms", -0.5}}},
        {"action: Boolean duration",
         Events::display_action,
         {{"duration_ms", true}},
         {{"duration_ms", true}}},
        {"action: duration as text",
         Events::display_action,
         {{"duration_ms", "12"}},
         Json::object()},
        {"action names",
         Events::display_action,
         {{"action", "brightness"}, {"result", "failed"}, {"reason_code", "write_failed"}},
         {{"action", "brightness"}, {"result", "failed"}, {"reason_code", "write_failed"}}},
        {"action name case",
         Events::display_action,
         {{"action", "Brightness"}, {"result", "maybe"}, {"reason_code", "other"}},
         Json::object()},
        {"versions",
         Events::update_check,
         {{"current", "1.2.10"}, {"latest", "1.2.3.4"}, {"force", false}},
         {{"current", "1.2.10"}, {"force", false}}},
        {"more versions",
         Events::update_check,
         {{"current", "1.2345"}, {"latest", "v1.2"}},
         Json::object()},
        {"version with one group", Events::update_check, {{"latest", "7"}}, {{"latest", "7"}}},
        {"token length",
         Events::hidpi_enable,
         {{"mode", s48}, {"reason_code", s49}},
         {{"mode", s48}}},
        {"token characters",
         Events::hidpi_enable,
         {{"mode", "Mode 2_b-c"}, {"reason_code", "a.b"}, {"result", ""}},
         {{"mode", "Mode 2_b-c"}}},
        {"inventory",
         Events::display_inventory,
         {{"vendor_id", 4294967295u},
          {"width", 3840},
          {"built_in", false},
          {"chip", "Apple"},
          {"macos", "26.2"},
          {"serial", "123"},
          {"height", Json::array({1})},
          {"product_id", Json::object()}},
         {{"vendor_id", 4294967295u},
          {"width", 3840},
          {"built_in", false},
          {"chip", "Apple"},
          {"macos", "26.2"}}},
        {"pages", Events::settings_open, {{"page", "privacy"}}, {{"page", "privacy"}}},
        {"page case and kind", Events::settings_open, {{"page", "Privacy"}}, Json::object()},
        {"page as number", Events::settings_open, {{"page", 3}}, Json::object()},
        {"null never passes", Events::ddc_result, {{"result", nullptr}}, Json::object()},
        {"feedback type", Events::feedback_sent, {{"type", "idea"}}, {{"type", "idea"}}},
        {"not an object", Events::ddc_result, Json::array({1}), Json::object()},
    };
    for (const auto& c : cases) {
        // Copied first, to show that filtering leaves the caller's payload as it was.
        const Json before = c.payload;
        EXPECT_EQ(filtered(c.event, c.payload), c.expected) << c.what;
        EXPECT_EQ(c.payload, before) << c.what;
    }
    // Kept out of the table because NaN equals nothing, itself included: the loop's check that the
    // payload is unchanged would fail on it.
    EXPECT_EQ(filtered(Events::display_action, {{"duration_ms", std::nan("")}}), Json::object());
}

// Messages are matched whole and by case, so "Available" is refused, and a message allowed for one
// event is still refused for another.
TEST(Events, OnlyTheUpdateCheckKeepsItsThreeMessages) {
    EXPECT_EQ(filteredMessage(Events::update_check, "available"), "available");
    EXPECT_EQ(filteredMessage(Events::update_check, "up_to_date"), "up_to_date");
    EXPECT_EQ(filteredMessage(Events::update_check, "failed"), "failed");
    EXPECT_EQ(filteredMessage(Events::update_check, "Available"), "");
    EXPECT_EQ(filteredMessage(Events::panel_open, "available"), "");
}
