// The language table and its matching rules.
#include <gtest/gtest.h>

#include "VyCore/AppLanguage.hpp"

using vy::AppLanguage;
using Tags = std::vector<std::string>;

// Preferred tags are tried in order and the first one with a table entry wins, "en" if none has:
// {"sv", "zh", "fr"} skips sv and stops at zh, giving zh-Hans. Letter case and "_" for "-" don't
// matter. For Chinese, the script Hant or the regions TW, HK and MO select zh-Hant.
TEST(AppLanguage, MatchesPreferredTags) {
    struct Case {
        Tags preferred;
        const char* lproj;
    };
    const std::vector<Case> cases = {
        {{"pt-BR"}, "pt"},        {{"zh-Hant-TW"}, "zh-Hant"},
        {{"zh-TW"}, "zh-Hant"},   {{"zh-HK"}, "zh-Hant"},
        {{"zh_MO"}, "zh-Hant"},   {{"zh-CN"}, "zh-Hans"},
        {{"zh"}, "zh-Hans"},      {{"sv-SE", "fr-FR"}, "fr"},
        {{"sv-SE"}, "en"},        {{}, "en"},
        {{"EN-us"}, "en"},        {{"-", "_", "de"}, "de"},
        {{"ZH-hant"}, "zh-Hant"}, {{"sv", "zh", "fr"}, "zh-Hans"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLanguage::match(c.preferred).lproj, c.lproj)
            << ::testing::PrintToString(c.preferred);
    EXPECT_EQ(AppLanguage::match({"pt-BR"}).nativeName, "Português");
}

TEST(AppLanguage, LooksUpExactlyAndResolvesTheSetting) {
    // Unlike match(), the lookups are case-sensitive and return nothing on a miss. resolve() falls
    // back to the preferred tags when the setting is unknown.
    EXPECT_FALSE(AppLanguage::byLproj("ZH-HANS"));
    EXPECT_EQ(AppLanguage::byLproj("zh-Hans")->legacyCode, "zhCN");
    EXPECT_FALSE(AppLanguage::byLegacy("zhcn"));
    EXPECT_EQ(AppLanguage::resolve("ja", {"fr"}).lproj, "ja");
    EXPECT_EQ(AppLanguage::resolve("xx", {"fr"}).lproj, "fr");
    EXPECT_EQ(AppLanguage::all().size(), 20u);
    for (const auto& language : AppLanguage::all())
        EXPECT_EQ(language.isRTL(), language.lproj == "ar" || language.lproj == "fa");
    EXPECT_TRUE(AppLanguage::byLegacy("fa")->isRTL());
}

TEST(AppLanguage, LegacyRules) {
    struct Case {
        const char* tag;
        const char* code;
    };
    // These results differ from match() on purpose of the test: "zh-Hans-CN" gives "en" here, and
    // "en-AR" gives "ar" although its language is English.
    const std::vector<Case> matches = {
        {"zh_TW", "zhTW"}, {"zh-Hans-CN", "en"}, {"pt-BR", "pt"}, {"en-AR", "ar"},
        {"ja", "ja"},      {"xx", "en"},         {"", "en"},
    };
    for (const auto& c : matches) EXPECT_EQ(AppLanguage::legacyMatch(c.tag), c.code) << c.tag;

    using Set = std::set<std::string>;
    EXPECT_EQ(AppLanguage::legacyAutoValues({"zh-Hant-TW"}), (Set{"en", "zhTW"}));
    EXPECT_EQ(AppLanguage::legacyAutoValues({}), (Set{"en"}));
    // Only the first tag counts: an empty one gives "en" even with "ja" behind it.
    EXPECT_EQ(AppLanguage::legacyAutoValues({"", "ja"}), (Set{"en"}));
    EXPECT_EQ(AppLanguage::legacyAutoValues({"ja-JP"}), (Set{"ja"}));

    // A stored code equal to an automatic value is no choice unless the flag is set; an unknown
    // code never is.
    EXPECT_EQ(AppLanguage::userChoice("ja", false, {"ja-JP"}), "");
    EXPECT_EQ(AppLanguage::userChoice("ja", true, {"ja-JP"}), "ja");
    EXPECT_EQ(AppLanguage::userChoice("ja", false, {"de-DE"}), "ja");
    EXPECT_EQ(AppLanguage::userChoice("klingon", false, {"ja-JP"}), "");
    EXPECT_EQ(AppLanguage::userChoice("klingon", true, {"ja-JP"}), "");
}
