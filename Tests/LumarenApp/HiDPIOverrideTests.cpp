/*
 * Pins down the parts of the HiDPI override feature that need no display or prompt. Sizes from
 * smoothScaledLogicalSizes become byte entries in generateSmoothScaledModes, then a property list,
 * then a shell script from install; the tests compare each stage with exact values. The way back
 * is covered too, by matching an existing file against wanted entries. The last two tests cover
 * the message shown for a failed administrator script and the generation counter in
 * PanelOpenGuard.
 */
#include <gtest/gtest.h>

#include "LumarenApp/hidpi/HiDPIOverride.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "Platform/Runtime/Base64.hpp"

using namespace lumaren;
using platform::AdminScriptResult;

namespace {

// Compared byte for byte with propertyList and, in base64, embedded in the expected install
// script, so even a changed tab or newline here fails the test. It holds the single entry 5120 x
// 2880.
const std::string kGoldenFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "\t<dict>\n"
    "\t\t<key>scale-resolutions</key>\n"
    "\t\t<array>\n"
    "\t\t\t<data>AAAUAAAAC0A=</data>\n"
    "\t\t</array>\n"
    "\t</dict>\n"
    "</plist>\n";

ScaledModeEntry entry(int w, int h) {
    return encodeScaledMode(w, h);
}

}  // namespace

TEST(SmoothScaledSizes, SpanNativeWidthDownToHalfInStepsOf16) {
    struct Case {
        int width, height;
        std::size_t count;
        LogicalSize first, last;
    };
    // Widths drop by 16 until they pass half the native width or the size falls under 800 x 600.
    // 2560 to 1280 gives 1280 / 16 + 1 = 81 sizes. 1920 stops at 1072 x 603 because 1056 x 594 is
    // too low, and 3440 stops at 1728 because 1712 is below the half, 1720.
    const Case cases[] = {
        {2560, 1440, 81, {2560, 1440}, {1280, 720}},
        {1920, 1080, 54, {1920, 1080}, {1072, 603}},
        {3440, 1440, 108, {3440, 1440}, {1728, 723}},
        {1366, 768, 19, {1366, 768}, {1078, 606}},
    };
    for (const auto& c : cases) {
        const auto sizes = smoothScaledLogicalSizes(c.width, c.height, 0.5);
        ASSERT_EQ(sizes.size(), c.count) << c.width;
        EXPECT_EQ(sizes.front(), c.first) << c.width;
        EXPECT_EQ(sizes.back(), c.last) << c.width;
    }
    // Below 800 x 600, and a display that reports no size at all (no NaN turned into a width).
    for (auto [w, h] : {std::pair{799, 599}, {0, 0}, {2560, 0}, {0, 1440}, {-2560, -1440}})
        EXPECT_TRUE(smoothScaledLogicalSizes(w, h, 0.5).empty()) << w << "x" << h;

    // Each entry stores twice the logical size, largest first. The front one holds 0x1400 x
    // 0x0B40, which is 5120 x 2880 for the logical 2560 x 1440; the back one holds 2560 x 1440 for
    // 1280 x 720. The doubling happens here, as encodeScaledMode writes the numbers it is given.
    const auto entries = generateSmoothScaledModes(2560, 1440, 0.5);
    ASSERT_EQ(entries.size(), 81u);
    EXPECT_EQ(entries.front(), (ScaledModeEntry{0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x0B, 0x40}));
    EXPECT_EQ(entries.back(), entry(2560, 1440));
}

TEST(HiDPIOverrideCommand, WritesTheGoldenFileAndScriptForItsDisplay) {
    const std::vector<ScaledModeEntry> one = {entry(5120, 2880)};
    EXPECT_EQ(HiDPIOverrideCommand::propertyList(one), kGoldenFile);
    EXPECT_EQ(overrideFilePath(0x1A2B, 0xC0),
              "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1a2b/"
              "DisplayProductID-c0");
    const std::string dir = "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1a2b";
    const std::string data =
        platform::base64Encode(platform::Data(kGoldenFile.begin(), kGoldenFile.end()));
    // The order of the script matters. The stage file lies in the target folder, so the final mv
    // is a rename within one volume; set -e makes a failed plutil check end the script before that
    // mv, and the trap then deletes the stage file. The chmod is needed because mktemp creates
    // files readable by their owner alone.
    EXPECT_EQ(HiDPIOverrideCommand::install(0x1A2B, 0xC0, one),
              "set -eu\n/bin/mkdir -p '" + dir + "'\nstage=$(/usr/bin/mktemp '" + dir +
                  "/.lumaren-override.XXXXXXXX')\ntrap '/bin/rm -f \"$stage\"' EXIT\n"
                  "/usr/bin/printf '%s' '" +
                  data +
                  "' | /usr/bin/base64 -D > \"$stage\"\n/usr/bin/plutil -lint -s \"$stage\"\n"
                  "/bin/chmod 644 \"$stage\"\n"
                  "# rename(2) replaces a symlink at the destination, it does not follow it.\n"
                  "/bin/mv -f \"$stage\" '" +
                  dir + "/DisplayProductID-c0'");
}

TEST(HiDPIOverrideCommand, RefusesWhatTheSystemWouldNotRead) {
    // Counts from the golden layout: each further entry adds one line of the same length.
    const std::size_t base = HiDPIOverrideCommand::propertyList({entry(2, 2)}).size();
    const std::size_t line =
        HiDPIOverrideCommand::propertyList({entry(2, 2), entry(4, 4)}).size() - base;
    // The base already contains one entry, hence the 1 in front; the division rounds down, so this
    // is the largest count whose file stays within kMaxFileBytes.
    const std::size_t fits = 1 + (HiDPIOverrideCommand::kMaxFileBytes - base) / line;
    auto many = [](std::size_t n) { return std::vector<ScaledModeEntry>(n, entry(2, 2)); };
    ASSERT_EQ(HiDPIOverrideCommand::propertyList(many(fits)).size() <=
                  HiDPIOverrideCommand::kMaxFileBytes,
              true);
    EXPECT_TRUE(HiDPIOverrideCommand::install(1, 1, many(fits)));
    // Refused are an empty list, 4097 entries, an entry of seven bytes instead of eight, and one
    // entry more than the size limit allows.
    const std::vector<std::vector<ScaledModeEntry>> refused = {
        {}, many(4097), {ScaledModeEntry(7, 0)}, many(fits + 1)};
    for (const auto& entries : refused)
        EXPECT_EQ(HiDPIOverrideCommand::install(1, 1, entries),
                  tl::unexpected(std::string("Invalid HiDPI scale resolutions")))
            << entries.size();
}

TEST(HiDPIOverrideMatching, TheSetOfEntriesCountsNotTheirOrder) {
    const std::vector<ScaledModeEntry> wanted = {entry(10, 10), entry(20, 20)};
    auto file = [](std::vector<ScaledModeEntry> e) {
        return HiDPIOverrideCommand::propertyList(e);
    };
    std::string withoutKey = file(wanted);
    // Both names are 17 characters long, so the list stays well formed and only the key is
    // missing.
    withoutKey.replace(withoutKey.find("scale-resolutions"), 17, "other-resolutions");
    std::string wrongType = file(wanted);
    wrongType.replace(wrongType.find("<array>"), 7, "<dict>");
    wrongType.replace(wrongType.find("</array>"), 8, "</dict>");
    // Order and repeats make no difference, but an extra or a missing entry does. Text that cannot
    // be parsed or has another structure counts as no match instead of an error.
    const std::pair<std::string, bool> cases[] = {
        {file({entry(20, 20), entry(10, 10)}), true},
        {file({entry(10, 10), entry(20, 20), entry(10, 10)}), true},
        {file({entry(10, 10), entry(20, 20), entry(30, 30)}), false},
        {file({entry(10, 10)}), false},
        {"not xml <", false},
        {"<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", false},
        {withoutKey, false},
        {wrongType, false},
    };
    for (const auto& [text, matches] : cases)
        EXPECT_EQ(overrideHoldsEntries(text, wanted), matches) << text;
}

TEST(PrivilegedCommand, TheSystemsAnswerBecomesOneMessage) {
    using O = AdminScriptResult::Outcome;
    // Both cancel wordings end in one short message, while other failures keep the system's text
    // behind a prefix. A failure without text still yields a readable message.
    const std::pair<AdminScriptResult, std::string> cases[] = {
        {{O::failed, "User canceled."}, "User canceled authorization"},
        {{O::failed, "Cancel was pressed"}, "User canceled authorization"},
        {{O::failed, "The administrator user name or password was incorrect."},
         "Administrator authorization failed: The administrator user name or password was "
         "incorrect."},
        {{O::failed, "invalid property list"},
         "Administrator authorization failed: invalid property list"},
        {{O::failed, std::nullopt}, "Administrator authorization failed: Unknown error"},
        {{O::notCreated, std::nullopt}, "Failed to create AppleScript"},
    };
    for (const auto& [result, message] : cases)
        EXPECT_EQ(HiDPIService::messageFor(result), message);
}

TEST(PanelOpenGuard, ACleanUpClearsOnlyItsOwnGeneration) {
    PanelOpenGuard guard;
    const int mine = guard.begin();
    const int theirs = guard.begin();
    // A newer begin has taken over, so clearing with the older number must leave the flag up.
    guard.clear(mine);
    EXPECT_TRUE(guard.suppressAutoDismiss);
    guard.clear(theirs);
    EXPECT_FALSE(guard.suppressAutoDismiss);
    EXPECT_EQ(theirs, mine + 1);
}
