/*
 * Checks how I2C services are paired with displays, how a change in the set of displays is
 * detected, and how a service's identity is read from its property dictionary. The pairing test
 * feeds lists of identities to the matcher and compares the resulting map. The rules show in the
 * rows: location, then serial, then model, and at the end whatever is left over is paired by
 * position.
 */
#include <gtest/gtest.h>

#include "LumarenApp/brightness/DDCService.hpp"
#include "LumarenApp/brightness/DDCServiceMatcher.hpp"

using namespace lumaren;
using Identity = DDCServiceMatcher::Identity;
using Display = DDCServiceMatcher::Display;
using platform::PropertyValue;

namespace {

// The defaults stand for what a display may not report: serial 0 counts as no serial, and the
// location is absent.
Identity id(std::uint32_t vendor, std::uint32_t product, std::uint32_t serial = 0,
            std::optional<std::string> location = std::nullopt) {
    return Identity{vendor, product, serial, std::move(location)};
}

}  // namespace

TEST(DDCServiceMatcher, PairsServicesWithDisplays) {
    struct Case {
        const char* what;
        std::vector<std::optional<Identity>> services;
        std::vector<Display> displays;
        // Maps a display to the index of its service in the services list; a display that got none
        // has no entry.
        std::map<platform::DisplayID, std::size_t> expected;
    };
    // Lists are deliberately out of order, to show which order decides. Among equal models it is
    // list order, so display 5 gets service 0 ahead of display 3. Among leftovers it is the
    // display number: 7 gets the service before 8, even when that service's identity, such as 9/9,
    // fits neither.
    const std::vector<Case> cases{
        {"same model, distinct serials: by serial, whatever the order",
         {id(0x31A1, 0x4B27, 22), id(0x31A1, 0x4B27, 11)},
         {{4, id(0x31A1, 0x4B27, 11)}, {2, id(0x31A1, 0x4B27, 22)}},
         {{2, 0}, {4, 1}}},
        {"same model, serial 0: in list order",
         {id(0x31A1, 0x4B27), id(0x31A1, 0x4B27)},
         {{5, id(0x31A1, 0x4B27)}, {3, id(0x31A1, 0x4B27)}},
         {{5, 0}, {3, 1}}},
        {"a service without identity takes a leftover, in ascending display number",
         {std::nullopt, id(0x31A1, 0x2418)},
         {{9, id(0x0610, 0xA050)}, {3, id(0x31A1, 0x2418)}, {4, id(0x1111, 0x2222)}},
         {{3, 1}, {4, 0}}},
        {"more unmatched services than leftovers",
         {std::nullopt, std::nullopt, std::nullopt},
         {{8, id(1, 1)}, {7, id(2, 2)}},
         {{7, 0}, {8, 1}}},
        {"more leftovers than unmatched services",
         {id(9, 9)},
         {{8, id(1, 1)}, {7, id(2, 2)}},
         {{7, 0}}},
        {"no displays: nothing pairs", {id(1, 1)}, {}, {}},
        {"location first, over a model match earlier in the list",
         {id(0x31A1, 0x4B27, 0, "IOService:/b")},
         {{2, id(0x31A1, 0x4B27, 0, "IOService:/a")}, {4, id(0x31A1, 0x4B27, 0, "IOService:/b")}},
         {{4, 0}}},
        {"an empty location skips the location rule",
         {id(0x31A1, 0x4B27, 0, "")},
         {{2, id(0x31A1, 0x4B27, 0, "")}, {4, id(0x31A1, 0x4B27, 0, "IOService:/b")}},
         {{2, 0}}},
        {"a serial on one side only falls back to the model",
         {id(0x31A1, 0x4B27, 77)},
         {{6, id(0x31A1, 0x4B27, 0)}},
         {{6, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DDCServiceMatcher::match(c.services, c.displays).serviceIndexByDisplay,
                  c.expected)
            << c.what;
}

TEST(DDCTopologyChange, NamesChangedNewAndDepartedDisplays) {
    const std::map<platform::DisplayID, std::string> before{{2, "12705/19239/14975/"},
                                                            {3, "12705/9240/0/IOService:/x"}};
    EXPECT_TRUE(DDCTopologyChange::changedChannels(before, before).empty());
    EXPECT_EQ(DDCTopologyChange::changedChannels({}, before),
              (std::set<platform::DisplayID>{2, 3}));
    // Display 2 is unchanged, 3 has the same numbers at another location, and 5 is new, so 3 and 5
    // are reported.
    const std::map<platform::DisplayID, std::string> after{
        {2, "12705/19239/14975/"}, {3, "12705/9240/0/IOService:/y"}, {5, "1/2/3/"}};
    EXPECT_EQ(DDCTopologyChange::changedChannels(before, after),
              (std::set<platform::DisplayID>{3, 5}));
    // The other direction: 3 and 5 are gone, and departed displays are reported like changed ones.
    EXPECT_EQ(DDCTopologyChange::changedChannels(after, {{2, "12705/19239/14975/"}}),
              (std::set<platform::DisplayID>{3, 5}));
}

TEST(DDCServiceIdentity, ReadsTheProductAttributes) {
    PropertyValue::Dictionary attributes{{"LegacyManufacturerID", std::int64_t{0x31A1}},
                                         {"ProductID", std::int64_t{0x4B27}},
                                         {"SerialNumber", std::int64_t{-2}},
                                         {"ProductName", "SIM-27U4K"}};
    auto identity = DDCService::displayIdentity(attributes, "IOService:/x");
    ASSERT_TRUE(identity);
    // A negative serial keeps its low 32 bits; the location is copied.
    EXPECT_EQ(*identity, id(0x31A1, 0x4B27, 0xFFFFFFFE, "IOService:/x"));

    // An unreadable serial becomes 0 and the identity survives, whereas the product and the vendor
    // are required, as the next checks show.
    attributes["SerialNumber"] = "not a number";
    attributes["ProductID"] = 18.0;  // a real number counts by its whole value
    EXPECT_EQ(DDCService::displayIdentity(attributes, std::nullopt), id(0x31A1, 18, 0));

    attributes.erase("ProductID");
    EXPECT_FALSE(DDCService::displayIdentity(attributes, std::nullopt));
    // The vendor must be a number; text that spells one in hex is not parsed.
    EXPECT_FALSE(DDCService::displayIdentity(
        {{"ProductID", std::int64_t{1}}, {"LegacyManufacturerID", "0x31A1"}}, std::nullopt));
}
