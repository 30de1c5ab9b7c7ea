/*
 * Checks two parts of the command line tool that work on the file system, each inside a sandbox
 * folder. One writes the skill text below a given home folder, at a path that depends on the
 * agent's name. The other starts from the path of the program and finds the version in the
 * Info.plist of the bundle around it. The tests rely on sandbox() naming the same folder
 * throughout a test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "Support/TestSupport.hpp"
#include "lumarenctl/AgentSkill.hpp"
#include "lumarenctl/BundleInfo.hpp"

using namespace lumarenctl;
namespace fs = std::filesystem;

TEST(AgentSkill, InstallsTheExactTextAndReplacesIt) {
    const auto home = lumaren::testing::sandbox() / "home";
    const auto text = AgentSkill::text();
    EXPECT_TRUE(
        text.starts_with("---\nname: lumarenctl\ndescription: Control displays on a Mac "
                         "that runs Lumaren through its lumarenctl command line tool. Use "
                         "when the user wants to"));
    EXPECT_TRUE(text.ends_with("lumarenctl preset apply Night --json\n```"));
    // Temperature as the app applies it: 100 is the warm end.
    EXPECT_NE(
        text.find("\n\n**image get / set / reset** - `lumarenctl image get <display> --json`, "
                  "`lumarenctl image set <display> <setting> <value> --json`, `lumarenctl image "
                  "reset <display> --json`. The twelve settings are contrast, gamma, gain, "
                  "temperature, red-gamma, green-gamma, blue-gamma, red-gain, green-gain and "
                  "blue-gain (-100 to 100, 0 is neutral; temperature 100 is a warm 2000 K and "
                  "-100 a cool 12000 K), quantization (2 to 256, 256 is off) and invert (on or "
                  "off). Values out of range are refused, not clamped. A set clears the active "
                  "preset; reset is Reset All in the menu. Every reply names the display and "
                  "returns all values; get also returns `paused`. The display must be "
                  "connected.\n\n"),
        std::string::npos);

    // The second pass finds the file already there. Comparing the whole content shows that it is
    // replaced, not appended to or refused.
    for (int i = 0; i < 2; ++i) {
        auto file = AgentSkill::install(home, "codex");
        ASSERT_TRUE(file) << file.error().message;
        EXPECT_EQ(*file, home / ".agents/skills/lumarenctl/SKILL.md");
        EXPECT_EQ(lumaren::testing::readFile(*file), text);
    }
    EXPECT_EQ(AgentSkill::install(home, "claude").value(),
              home / ".claude/skills/lumarenctl/SKILL.md");

    // A folder in the way: the error names the file.
    lumaren::testing::writeFile(home / "blocked", "");
    // Here the home path is itself a regular file, so no folder can be created below it and
    // install has to return an error.
    auto failed = AgentSkill::install(home / "blocked", "claude");
    ASSERT_FALSE(failed);
    // Only the start of the message is compared, because the reason after the colon comes from the
    // system.
    EXPECT_TRUE(failed.error().message.starts_with(
        "could not write " + (home / "blocked/.claude/skills/lumarenctl/SKILL.md").string() +
        ": "));
}

TEST(BundleInfo, ReadsTheVersionOfTheBundleAroundTheProgram) {
    const auto app = lumaren::testing::sandbox() / "Lumaren.app";
    fs::create_directories(app / "Contents/MacOS");
    // An empty file will do for the program: the version is looked up from its location, from
    // Contents/MacOS/lumarenctl to Contents/Info.plist, not from its content.
    lumaren::testing::writeFile(app / "Contents/MacOS/lumarenctl", "");
    const auto plist = app / "Contents/Info.plist";
    lumaren::testing::writeFile(
        plist,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleName</key><string>Lumaren</string>"
        "<key>CFBundleShortVersionString</key><string>2.5.1</string></dict></plist>");
    EXPECT_EQ(BundleInfo::bundledVersion(app / "Contents/MacOS/lumarenctl"), "2.5.1");

    // A link in the command path leads to the copy inside the bundle.
    fs::create_directories(lumaren::testing::sandbox() / "bin");
    // There is no Info.plist around bin, so 2.5.1 can only be found by resolving the link before
    // looking for the bundle.
    fs::create_symlink(app / "Contents/MacOS/lumarenctl",
                       lumaren::testing::sandbox() / "bin/lumarenctl");
    EXPECT_EQ(BundleInfo::bundledVersion(lumaren::testing::sandbox() / "bin/lumarenctl"), "2.5.1");

    // The key is present but its value is an integer, not a string. That counts as no version and
    // gives the same answer as the missing plist below.
    lumaren::testing::writeFile(
        plist,
        "<plist><dict><key>CFBundleShortVersionString</key><integer>2</integer></dict></plist>");
    EXPECT_EQ(BundleInfo::bundledVersion(app / "Contents/MacOS/lumarenctl"),
              BundleInfo::notInBundle);
    fs::remove(plist);
    EXPECT_EQ(BundleInfo::bundledVersion(app / "Contents/MacOS/lumarenctl"),
              BundleInfo::notInBundle);
}
