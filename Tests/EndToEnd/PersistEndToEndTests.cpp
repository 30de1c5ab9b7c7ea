// What an answer of the real app calls done survives a kill -9 the moment the answer is there:
// the next start finds it as the answer said; what the settings file can't take is not called
// done.
#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/UserDefaults.hpp"

using namespace lumaren::testing;
using namespace lumaren::testing::e2e;
using lumaren::platform::UserDefaults;

namespace {

std::vector<std::string> virtualNames() {
    std::vector<std::string> names;
    const auto listed = ask({"virtual", "list"});
    for (const auto& v : listed.value("virtualDisplays", nlohmann::json::array()))
        names.push_back(v.value("name", ""));
    return names;
}

}  // namespace

// Replies used to go out up to a second before the settings file had their change: a virtual
// display created was gone after the crash, one removed came back, and a display taken out
// stayed held out by the machine but was listed nowhere and could not be brought back.
TEST(PersistEndToEnd, WhatAnAnswerCallsDoneSurvivesAKillRightAfterIt) {
    const std::string ext1080 = worldDisplay("ext1080")["identity"]["uuid"];
    {
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        const auto created =
            ask({"virtual", "create", "--width", "1920", "--height", "1080", "--name", "Kept"});
        ASSERT_EQ(created.value("ok", false), true) << created;
        const auto out = ask({"display", "disconnect", "3"});
        ASSERT_EQ(out.value("ok", false), true) << out;
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    }
    {
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        EXPECT_EQ(virtualNames(), std::vector<std::string>{"Kept"});
        const auto row = rowOf(ext1080);
        ASSERT_FALSE(row.empty()) << ask({"display", "list"});
        EXPECT_EQ(row.value("connected", true), false);
        const auto back = ask({"display", "connect", ext1080});
        EXPECT_EQ(back.value("ok", false), true) << back;
        EXPECT_FALSE(worldDisplay("ext1080").value("heldOut", false));
        const auto removed = ask({"virtual", "remove", "Kept"});
        ASSERT_EQ(removed.value("ok", false), true) << removed;
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    }
    // What a next start reads: no virtual display left.
    const auto stored =
        UserDefaults::parse(readFile(sandbox() / "config" / "lumaren" / "defaults.json"));
    ASSERT_TRUE(stored);
    const auto data = stored->count("lumaren.VirtualDisplayConfigs")
                          ? UserDefaults::decodeData(stored->at("lumaren.VirtualDisplayConfigs"))
                          : std::nullopt;
    ASSERT_TRUE(data);
    EXPECT_EQ(nlohmann::json::parse(data->begin(), data->end()), nlohmann::json::array());
}

// With the settings' folder replaced by a file while the app ran, a change was answered "ok"
// (exit 0) and was gone after a restart: the tool is told it was not saved, and why.
TEST(PersistEndToEnd, AChangeTheSettingsFileCannotTakeIsRefusedWithItsReason) {
    const auto folder = sandbox() / "config" / "lumaren";
    const auto away = sandbox() / "config" / "lumaren.away";
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto kept =
        ask({"virtual", "create", "--width", "1920", "--height", "1080", "--name", "Kept"});
    ASSERT_EQ(kept.value("ok", false), true) << kept;
    fs::rename(folder, away);
    writeFile(folder, "not a folder");
    const auto created = run(LUMARENCTL_PATH, {"virtual", "create", "--width", "1920", "--height",
                                               "1080", "--name", "Lost"});
    EXPECT_EQ(created.code, 3);
    EXPECT_EQ(created.err, "error: the change was made but could not be saved: cannot write " +
                               (folder / "defaults.json").string() +
                               " (The path is not a folder: " + folder.string() + ")\n");
    // A read needs no write.
    EXPECT_EQ(run(LUMARENCTL_PATH, {"virtual", "list"}).code, 0);
    fs::remove(folder);
    fs::rename(away, folder);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
}
