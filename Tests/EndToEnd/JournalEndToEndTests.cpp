// The layout journal of the real app across its ends: the way out with a display change still to
// be put back while the window server hangs, and a kill while one of the app's saves is under
// way, after which the next start deals with the journal and its log says how.
#include <gtest/gtest.h>

#include <csignal>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Platform/Sim/WorldStore.hpp"

using namespace lumaren::testing::e2e;

namespace {

const std::string& uuidOf(const char* key) {
    static const auto world = lumaren::sim::defaultWorld();
    static std::map<std::string, std::string> uuids;
    auto& uuid = uuids[key];
    if (uuid.empty()) uuid = world.findKey(key)->identity.uuid.value_or("");
    return uuid;
}

fs::path journalFile() {
    return lumaren::platform::Paths::dataHome() / "com.orlvane.lumaren" / "DisplayKit" /
           "layout.json";
}

// A preset that gives the 4K a HiDPI size: applying it opens the journal's session.
void writeSharpPreset() {
    const nlohmann::json presets =
        nlohmann::json::array({{{"id", "5A1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F"},
                                {"name", "Sharp"},
                                {"icon", "star"},
                                {"displays",
                                 {{{"id", "5A1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E60"},
                                   {"displayUUID", uuidOf("ext4k")},
                                   {"width", 2560},
                                   {"height", 1440},
                                   {"isHiDPI", true},
                                   {"refreshRate", 60}}}}}});
    lumaren::testing::writeFile(lumaren::platform::Paths::dataHome() / "Lumaren" / "presets.json",
                                presets.dump());
}

// A display's mode in the words of both records: "<points> <pixels> @<hz>".
std::string modeWords(int w, int h, int pw, int ph, double hz) {
    return std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(pw) + "x" +
           std::to_string(ph) + " @" + std::to_string(hz);
}

// What `display list` shows of the display.
std::string shownMode(const std::string& uuid) {
    const auto r = rowOf(uuid).value("resolution", nlohmann::json::object());
    return modeWords(r.value("logicalWidth", 0), r.value("logicalHeight", 0),
                     r.value("pixelWidth", 0), r.value("pixelHeight", 0),
                     r.value("refreshRate", 0.0));
}

// What the journal records of the display.
std::string recordedMode(const nlohmann::json& journal, const std::string& uuid) {
    for (const auto& p : journal["layout"])
        if (p["uuid"] == uuid) {
            const auto& m = p["mode"];
            return modeWords(m["logical"]["width"], m["logical"]["height"], m["pixels"]["width"],
                             m["pixels"]["height"], m["hz"]);
        }
    return "not recorded";
}

// The next row starts on a fresh machine with fresh settings and no journal; the app is down.
void startAfresh() {
    std::error_code ec;
    for (const auto& p : {worldFile(), lumaren::sim::WorldFiles::stateFolder(), defaultsFile(),
                          journalFile().parent_path()})
        fs::remove_all(p, ec);
    writeSharpPreset();
}

int virtualDisplays() {
    const auto listed = ask({"virtual", "list"});
    return listed.is_object()
               ? static_cast<int>(listed.value("virtualDisplays", nlohmann::json::array()).size())
               : -1;
}

}  // namespace

TEST(JournalEndToEnd, AHungWindowServerHoldsUpNeitherTheWayOutNorTheJournal) {
    writeSharpPreset();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    const auto applied = run(LUMARENCTL_PATH, {"preset", "apply", "Sharp"});
    ASSERT_EQ(applied.code, 0) << applied.out << applied.err;
    ASSERT_TRUE(fs::exists(journalFile()));

    sim({"fault", "set", "ws.config.complete=hang"});
    // The hang would last 30 s; the way out gives up on it well before.
    EXPECT_EQ(app.stop(SIGTERM, 15), 128 + SIGTERM) << app.log();
    EXPECT_NE(app.log().find("did not finish the transaction"), std::string::npos) << app.log();
    EXPECT_TRUE(fs::exists(journalFile()));
}

// Killed while each of the app's saves is under way, with a journal on disk: the next start puts
// the journal back (the file gone, the displays as it records) and logs it, or keeps the journal
// of a session it opens itself, with a line for that too.
TEST(JournalEndToEnd, AKillDuringASaveLeavesAJournalTheNextStartDealsWith) {
    using Words = std::vector<std::string>;
    struct Row {
        const char* what;
        std::vector<Words> before;  // run to their answers first
        const char* hold;           // a fault switch that holds the save under way, or none
        Words save;
        // After the start the app makes a HiDPI virtual display it keeps again: its session
        // writes a journal of its own.
        bool sessionAgain = false;
        int turned = 0;  // the 1080 monitor's rotation after the start
    };
    const Words sharp = {"preset", "apply", "Sharp"};
    const Words hidpiVirtual = {"virtual", "create",  "--width", "1920",  "--height",
                                "1080",    "--hidpi", "--name",  "Studio"};
    const std::vector<Row> rows = {
        {"brightness set, the monitor's write under way",
         {sharp},
         "ddc.stall@2=30000",
         {"brightness", "set", "2", "40"}},
        {"contrast set, its gamma tables' write under way",
         {sharp},
         "ws.gamma.set@2=hang",
         {"image", "set", "2", "contrast", "30"}},
        {"a HiDPI virtual display made, its settings under way", {}, "vd.apply=hang", hidpiVirtual},
        {"a HiDPI virtual display made, the kill before its removal",
         {},
         nullptr,
         hidpiVirtual,
         true},
        {"a HiDPI virtual display made and removed",
         {hidpiVirtual},
         nullptr,
         {"virtual", "remove", "Studio"}},
        {"a preset applied, its mode switch under way", {}, "ws.config.complete=hang", sharp},
        {"the 1080 monitor turned after a preset",
         {sharp},
         nullptr,
         {"display", "rotation", "set", "3", "90"},
         false,
         90},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        startAfresh();
        nlohmann::json recorded;
        {
            App app;
            ASSERT_TRUE(app.answering()) << app.log();
            ASSERT_TRUE(monitorsOnDDC(app));
            for (const auto& words : row.before) {
                const auto done = run(LUMARENCTL_PATH, words);
                ASSERT_EQ(done.code, 0) << done.out << done.err;
            }
            const auto since = lastEventSeq();
            if (row.hold) sim({"fault", "set", row.hold});
            Background save(LUMARENCTL_PATH, row.save);
            if (row.hold) {
                const std::string held(row.hold);
                ASSERT_TRUE(
                    waitEvent("fault.hit", {"switch=" + held.substr(0, held.find('='))}, since)
                        .is_object());
            } else {
                const auto done = save.finish();
                ASSERT_EQ(done.code, 0) << done.out << done.err;
                // What the machine keeps of it is in its world file.
                ASSERT_TRUE(rest());
            }
            ASSERT_TRUE(fs::exists(journalFile()));
            recorded = nlohmann::json::parse(lumaren::testing::readFile(journalFile()));
            EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
        }
        sim({"fault", "clear", "all"});

        App next;
        ASSERT_TRUE(next.answering()) << next.log();
        const auto log = next.log();
        EXPECT_NE(log.find("left by an earlier run: putting it back"), std::string::npos) << log;
        EXPECT_NE(log.find("Layout journal put back and removed"), std::string::npos) << log;
        EXPECT_EQ(log.find("Layout journal not put back"), std::string::npos) << log;
        EXPECT_EQ(shownMode(uuidOf("ext4k")), recordedMode(recorded, uuidOf("ext4k")));
        EXPECT_EQ(
            ask({"display", "rotation", "get", "3"}).value("/rotation/degrees"_json_pointer, -1),
            row.turned);
        if (row.sessionAgain) {
            EXPECT_TRUE(next.waitForLog("written before a display change")) << next.log();
            EXPECT_TRUE(fs::exists(journalFile()));
            EXPECT_EQ(virtualDisplays(), 1);
        } else {
            ASSERT_TRUE(rest());
            EXPECT_FALSE(fs::exists(journalFile()));
            EXPECT_EQ(virtualDisplays(), 0);
        }
        EXPECT_EQ(next.stop(SIGTERM), 128 + SIGTERM) << next.log();
    }
}

// A journal the start can't put back stays, with its line, and refuses the next HiDPI change
// until it goes back.
TEST(JournalEndToEnd, AJournalThatCantBePutBackRefusesTheNextHiDPIChange) {
    writeSharpPreset();
    {
        // Killed with the preset's mode switch under way: the journal holds the layout as it is.
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        const auto since = lastEventSeq();
        sim({"fault", "set", "ws.config.complete=hang"});
        Background apply(LUMARENCTL_PATH, {"preset", "apply", "Sharp"});
        ASSERT_TRUE(waitEvent("fault.hit", {"switch=ws.config.complete"}, since).is_object());
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    }
    // It records the 1080 monitor 100 points lower than it stands, a place the window server
    // now refuses it.
    auto journal = nlohmann::json::parse(lumaren::testing::readFile(journalFile()));
    for (auto& p : journal["layout"])
        if (p["uuid"] == uuidOf("ext1080")) p["y"] = p["y"].get<int>() + 100;
    lumaren::testing::writeFile(journalFile(), journal.dump());
    sim({"fault", "clear", "all"});
    sim({"fault", "set", "ws.config.origin@3=fail"});

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    EXPECT_NE(app.log().find("left by an earlier run: putting it back"), std::string::npos);
    EXPECT_NE(app.log().find("Layout journal not put back (attempt 1): origin refused for " +
                             uuidOf("ext1080")),
              std::string::npos)
        << app.log();
    ASSERT_TRUE(fs::exists(journalFile()));

    const auto made = run(LUMARENCTL_PATH,
                          {"virtual", "create", "--width", "1920", "--height", "1080", "--hidpi"});
    EXPECT_EQ(made.code, 3);
    EXPECT_EQ(made.err, "error: virtual display could not be created\n");
    EXPECT_EQ(virtualDisplays(), 0);
    const auto applied = run(LUMARENCTL_PATH, {"preset", "apply", "Sharp"});
    EXPECT_EQ(applied.code, 3);
    EXPECT_EQ(applied.err, "error: preset was not applied; these steps failed: mode_switch on " +
                               uuidOf("ext4k") + "\n");
    EXPECT_EQ(shownMode(uuidOf("ext4k")), recordedMode(journal, uuidOf("ext4k")));
    EXPECT_NE(app.log().find("Layout journal not put back before a display change"),
              std::string::npos);

    // Once the place is free again the next change puts the journal back first and goes ahead.
    sim({"fault", "clear", "ws.config.origin@3"});
    const auto again = run(LUMARENCTL_PATH, {"preset", "apply", "Sharp"});
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_NE(app.log().find("Layout journal put back and removed"), std::string::npos);
    EXPECT_EQ(shownMode(uuidOf("ext4k")), modeWords(2560, 1440, 5120, 2880, 60));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}
