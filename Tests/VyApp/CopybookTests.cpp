/*
 * Checks how a catalogue of texts chooses its language and resolves its keys, how the locale
 * variables become a list of preferred languages, and how a program's bundle is located and its
 * property list read. The tests write real files below the sandbox folder and then build the
 * objects from those paths, so the lookups go through the file system. The locale test instead
 * changes the environment of the whole process and clears it again at its end.
 */
#include <gtest/gtest.h>

#include "Support/TestSupport.hpp"
#include "VyApp/Bundle.hpp"
#include "VyApp/Copybook.hpp"

using vy::Copybook;

namespace {

// A resource folder holding catalogues for `languages` (each {"hello": "<language>"}).
std::filesystem::path folderWith(const std::string& name,
                                 const std::vector<std::string>& languages) {
    const auto folder = lumaren::testing::sandbox() / "resources" / name;
    for (const auto& language : languages)
        lumaren::testing::writeFile(folder / "i18n" / (language + ".json"),
                                    nlohmann::json{{"hello", language}}.dump());
    return folder;
}

}  // namespace

TEST(Copybook, PicksTheFirstPreferredLanguageOrACloseRelative) {
    struct Case {
        std::vector<std::string> preferred;
        std::vector<std::string> present;
        std::string picked;
    };
    // Chinese tags are matched by more than their prefix: zh-HK takes zh-TW, and zh-MO takes zh-TW
    // although zh-Hans is there too. A closer match wins over a wider one, so de-CH-1996 takes
    // de-CH before de. With no match, an empty tag or an empty list the answer is en, even though
    // no case has an en file.
    const std::vector<Case> cases = {
        {{"zh-Hant-HK"}, {"zh-Hans", "zh-Hant"}, "zh-Hant"},
        {{"zh-HK"}, {"zh-TW"}, "zh-TW"},
        {{"zh-SG"}, {"zh-Hans", "zh-Hant"}, "zh-Hans"},
        {{"zh-MO"}, {"zh-Hans", "zh-TW"}, "zh-TW"},
        {{"pt-BR"}, {"pt"}, "pt"},
        {{"de-CH", "fr"}, {"fr"}, "fr"},
        {{"de-CH-1996"}, {"de-CH", "de"}, "de-CH"},
        {{"fr"}, {"de"}, "en"},
        {{""}, {"de"}, "en"},
        {{}, {"de"}, "en"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder of its own for each case (pick1, pick2 and so on) keeps the catalogues of one
        // case from being found by the next.
        const auto folder = folderWith("pick" + std::to_string(++n), c.present);
        // The nullopt ahead of the folder must be skipped, not end the search. The failure message
        // tests for an empty list first because front() on one is undefined.
        EXPECT_EQ(Copybook::pick(c.preferred, {std::nullopt, folder}), c.picked)
            << (c.preferred.empty() ? "(none)" : c.preferred.front());
    }
}

TEST(Copybook, LaysTheChosenLanguageOverEnglishAndFallsBackFolderByFolder) {
    const auto bundle = lumaren::testing::sandbox() / "resources" / "bundle";
    const auto source = lumaren::testing::sandbox() / "resources" / "source";
    lumaren::testing::writeFile(bundle / "i18n" / "en.json", R"({"quit":"Quit","done":"Done"})");
    // The number under "bad" makes the whole file fail to decode, so its valid "quit" is lost as
    // well and the text comes from the next folder.
    lumaren::testing::writeFile(bundle / "i18n" / "de.json", R"({"quit":"Beenden","bad":1})");
    lumaren::testing::writeFile(source / "i18n" / "de.json", R"({"quit":"Beenden!"})");

    const Copybook copy("de", {bundle, source});
    EXPECT_EQ(copy.language, "de");
    EXPECT_EQ(copy.text("quit"), "Beenden!");  // the bundle's file did not decode
    EXPECT_EQ(copy.text("done"), "Done");      // English where German has nothing
    EXPECT_EQ(copy.text("missing"), "missing");

    // The bundle's Info.plist serves a language no file serves.
    const nlohmann::json info = {
        {"VyStrings", {{"en", {{"quit", "Quit (plist)"}}}, {"de", {{"quit", "Ende"}}}}}};
    lumaren::testing::writeFile(bundle / "i18n" / "fr.json", "not json");
    // Neither the unreadable file nor info has French for "quit", so English fills in. It reads
    // "Quit" and not "Quit (plist)", so the bundle's en.json goes before the English of the
    // property list.
    const Copybook french("fr", {bundle}, info);
    EXPECT_EQ(french.language, "fr");  // chosen by its file's name, though it does not decode
    EXPECT_EQ(french.text("quit"), "Quit");
    // Without a folder "de" falls back to en although info holds a German table, and the text then
    // comes from info's English one.
    const Copybook noFiles("de", {std::nullopt}, info);
    EXPECT_EQ(noFiles.language, "en");
    EXPECT_EQ(noFiles.text("quit"), "Quit (plist)");
    EXPECT_TRUE(Copybook("de", {}).words.empty());

    // "system" follows the user's languages.
    EXPECT_EQ(Copybook("system", {bundle, source}, {}, {"sv-SE", "de-AT"}).language, "de");
}

TEST(Copybook, TheUsersLanguagesComeFromTheLocale) {
    // An empty LC_ALL counts as unset, which lets LC_MESSAGES through. The entries of LANGUAGE
    // come first, split at the colon, and de_CH.UTF-8@euro becomes de-CH: encoding and modifier
    // are cut off and the underscore turns into a hyphen.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "de_CH.UTF-8@euro", 1);
    setenv("LANGUAGE", "fr_FR:pt", 1);
    EXPECT_EQ(Copybook::systemPreferredLanguages(),
              (std::vector<std::string>{"fr-FR", "pt", "de-CH"}));
    // The C locale switches translation off altogether, so the list is empty although LANGUAGE is
    // still set.
    setenv("LC_ALL", "C", 1);
    EXPECT_TRUE(Copybook::systemPreferredLanguages().empty());
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
}

TEST(Bundle, FindsItsResourcesAndReadsItsPropertyList) {
    // The paths are compared as spelled, so symbolic links in the sandbox's own path are resolved
    // first; another spelling of the same folder would fail the comparisons.
    const auto sandbox = std::filesystem::canonical(lumaren::testing::sandbox());
    const auto root = sandbox / "Test.app";
    lumaren::testing::writeFile(root / "Contents" / "MacOS" / "Test", "");
    std::filesystem::create_directories(root / "Contents" / "Resources");
    lumaren::testing::writeFile(root / "Contents" / "Info.plist", R"(<?xml version="1.0"?>
<plist version="1.0"><dict>
  <key>CFBundleShortVersionString</key><string>2.5</string>
  <key>Count</key><integer>3</integer>
  <key>On</key><true/>
  <key>VyStrings</key><dict><key>en</key><dict><key>quit</key><string>Quit</string></dict></dict>
  <key>List</key><array><real>1.5</real><string>x</string></array>
</dict></plist>)");
    const auto bundle = vy::Bundle::containing(root / "Contents" / "MacOS" / "Test");
    EXPECT_EQ(bundle.bundleURL, root);
    EXPECT_EQ(bundle.resourcesDir, root / "Contents" / "Resources");
    EXPECT_EQ(bundle.shortVersionString(), "2.5");
    // Property list types carry over to JSON: an integer to a number, true to a boolean, a dict to
    // an object, and an array to an array that keeps its order and its mixed types.
    EXPECT_EQ(bundle.info["Count"], 3);
    EXPECT_EQ(bundle.info["On"], true);
    EXPECT_EQ(bundle.info["VyStrings"]["en"]["quit"], "Quit");
    EXPECT_EQ(bundle.info["List"], nlohmann::json::parse(R"([1.5, "x"])"));

    // A program outside a bundle is its own bundle, without resources.
    lumaren::testing::writeFile(sandbox / "bin" / "tool", "");
    const auto loose = vy::Bundle::containing(sandbox / "bin" / "tool");
    EXPECT_EQ(loose.bundleURL, sandbox / "bin");
    EXPECT_FALSE(loose.resourcesDir);
    EXPECT_FALSE(loose.shortVersionString());
}
