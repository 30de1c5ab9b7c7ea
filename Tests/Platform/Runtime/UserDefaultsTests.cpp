#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.hpp"
#include "UserDefaults.hpp"

using namespace lumaren::platform;
using lumaren::testing::readFile;
using lumaren::testing::writeFile;
namespace fs = std::filesystem;

namespace {
fs::path defaultsFile() { return UserDefaults::defaultFile(); }
}  // namespace

TEST(UserDefaults, EveryKindOfValueSurvivesAReload) {
    {
        UserDefaults d;
        d.setBool("lumaren.b", true);
        d.setInteger("lumaren.i", -42);
        d.setDouble("lumaren.d", 0.25);
        d.setString("lumaren.s", "héllo");
        d.setData("lumaren.data", Data{0, 1, 2, 255});
        d.setStringArray("lumaren.a", {"x", "y"});
        d.setObject("lumaren.dict", {{"k", 1}, {"n", {{"deep", true}}}});
    }
    UserDefaults d;
    EXPECT_TRUE(d.boolForKey("lumaren.b"));
    EXPECT_EQ(d.integerForKey("lumaren.i"), -42);
    EXPECT_DOUBLE_EQ(d.doubleForKey("lumaren.d"), 0.25);
    EXPECT_EQ(d.stringForKey("lumaren.s"), "héllo");
    EXPECT_EQ(d.dataForKey("lumaren.data"), (Data{0, 1, 2, 255}));
    EXPECT_EQ(d.stringArrayForKey("lumaren.a"), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(d.dictionaryForKey("lumaren.dict")->at("n").at("deep"), true);
    EXPECT_EQ(d.dictionaryRepresentation().size(), 7u);

    d.removeObject("lumaren.b");
    EXPECT_FALSE(d.objectExists("lumaren.b"));
    EXPECT_FALSE(UserDefaults().objectExists("lumaren.b"));
}

TEST(UserDefaults, ReadsConvertAsADefaultsStoreDoes) {
    UserDefaults d;
    d.setObject("int", 3);
    d.setObject("zero", 0);
    d.setObject("float", 2.75);
    d.setObject("true", true);
    d.setObject("numText", " 12.5 ");
    d.setObject("yes", "YES");
    d.setObject("word", "banana");
    d.setObject("array", nlohmann::json::array({1, "a"}));
    d.setData("data", Data{1});

    struct Row {
        const char* key;
        bool b;
        std::int64_t i;
        double f;
        std::optional<std::string> s;
    };
    const Row rows[] = {
        {"int", true, 3, 3.0, "3"},
        {"zero", false, 0, 0.0, "0"},
        {"float", true, 2, 2.75, "2.75"},
        {"true", true, 1, 1.0, "1"},
        {"numText", true, 12, 12.5, " 12.5 "},
        {"yes", true, 0, 0.0, "YES"},
        {"word", false, 0, 0.0, "banana"},
        {"array", false, 0, 0.0, std::nullopt},
        {"data", false, 0, 0.0, std::nullopt},
        {"missing", false, 0, 0.0, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(d.boolForKey(r.key), r.b);
        EXPECT_EQ(d.integerForKey(r.key), r.i);
        EXPECT_DOUBLE_EQ(d.doubleForKey(r.key), r.f);
        EXPECT_EQ(d.stringForKey(r.key), r.s);
    }
    EXPECT_FALSE(d.stringArrayForKey("array"));  // not all strings
    EXPECT_FALSE(d.dictionaryForKey("data"));    // data is not a dictionary
    EXPECT_FALSE(d.dataForKey("word"));
}

TEST(UserDefaults, TheFileIsPrivateAndWrittenWhole) {
    UserDefaults d;
    d.setString("lumaren.secret", "x");
    struct stat st {};
    ASSERT_EQ(stat(defaultsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(defaultsFile().parent_path())) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_TRUE(UserDefaults::parse(readFile(defaultsFile())).has_value());
}

TEST(UserDefaults, ACorruptFileIsMovedAsideNotOverwritten) {
    writeFile(defaultsFile(), "{\"lumaren.a\": tru");
    UserDefaults d;
    EXPECT_FALSE(d.objectExists("lumaren.a"));
    fs::path aside;
    for (auto& e : fs::directory_iterator(defaultsFile().parent_path()))
        if (e.path().filename().string().rfind("defaults.json.bad-", 0) == 0) aside = e.path();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(readFile(aside), "{\"lumaren.a\": tru");
    d.setBool("lumaren.a", true);
    EXPECT_TRUE(UserDefaults().boolForKey("lumaren.a"));
}

TEST(UserDefaults, AFileThatCannotBeReadIsLeftAlone) {
    if (geteuid() == 0) {
        // Root reads any file; a folder in its place can't be read as a file either.
        fs::create_directories(defaultsFile());
    } else {
        writeFile(defaultsFile(), "{\"lumaren.keep\": 1}");
        chmod(defaultsFile().c_str(), 0);
    }
    UserDefaults d;
    EXPECT_FALSE(d.persists());
    d.setInteger("lumaren.keep", 2);
    EXPECT_EQ(d.integerForKey("lumaren.keep"), 2);  // kept in memory
    if (geteuid() != 0) {
        chmod(defaultsFile().c_str(), 0600);
        EXPECT_EQ(readFile(defaultsFile()), "{\"lumaren.keep\": 1}");
    } else {
        EXPECT_TRUE(fs::is_directory(defaultsFile()));
    }
}

TEST(UserDefaults, ParserRefusesWhatIsNotADefaultsFile) {
    const std::string bad[] = {"", "[]", "42", "{\"a\": {\"$data\": \"@@@\"}}", "{\"a\": 1",
                               "{\"a\": " + std::string(200, '[') + std::string(200, ']') + "}"};
    for (const auto& text : bad) EXPECT_FALSE(UserDefaults::parse(text)) << text;
    EXPECT_TRUE(UserDefaults::parse("{}"));
    EXPECT_TRUE(UserDefaults::parse("{\"a\": {\"$data\": \"AAE=\"}}"));
}

TEST(UserDefaults, ObserversHearTheirKeyAfterTheChange) {
    UserDefaults d;
    std::vector<std::int64_t> seen;
    auto c = d.observe("lumaren.x", [&] { seen.push_back(d.integerForKey("lumaren.x")); });
    d.setInteger("lumaren.x", 1);
    d.setInteger("lumaren.other", 5);
    d.removeObject("lumaren.x");
    EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 0}));
}

TEST(UserDefaults, StoringTheSameValueAgainLeavesTheFileAlone) {
    UserDefaults d;
    d.setBool("lumaren.flag", true);
    d.setDouble("lumaren.width", 320);
    // With the file gone, only a write would bring it back.
    ASSERT_TRUE(fs::remove(defaultsFile()));
    d.setBool("lumaren.flag", true);
    d.setDouble("lumaren.width", 320.0);
    d.removeObject("lumaren.absent");
    EXPECT_FALSE(fs::exists(defaultsFile()));
    // Any real change writes everything.
    d.setBool("lumaren.flag", false);
    EXPECT_EQ(UserDefaults(defaultsFile()).object("lumaren.width"), 320.0);
    int observed = 0;
    auto c = d.observe("lumaren.flag", [&] { ++observed; });
    d.setBool("lumaren.flag", false);
    EXPECT_EQ(observed, 1);  // observers still hear every assignment
}
