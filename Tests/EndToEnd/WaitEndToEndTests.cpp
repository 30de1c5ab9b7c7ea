// lumaren-sim wait against the real app: it answers only once every piece of work the app was
// asked for is done and written out, however that work is paced.
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "EndToEnd/AppProcess.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Support/DefaultWorldDisplays.hpp"

namespace lumaren::testing::e2e {
namespace {

// A VCP value as the world file holds it now, not as the running app shows it.
int vcpOnDisk(const std::string& key, const std::string& code) {
    const auto world =
        nlohmann::json::parse(lumaren::testing::readFile(worldFile()), nullptr, false);
    if (!world.is_object()) return -1;
    for (const auto& d : world.value("displays", nlohmann::json::array()))
        if (d.value("key", "") == key)
            return d.value(nlohmann::json::json_pointer("/i2c/monitor/vcp/" + code + "/current"),
                           -1);
    return -1;
}

// "Dim" ramps the 1080 (on the software dimmer) to 30; "Tint" fades the 4K's image to gain −30.
void writeFadePresets() {
    DisplayPresetEntry dim;
    dim.id = "5E7A0002-0000-4000-8000-0000000000E1";
    dim.displayUUID = kUuid1080;
    dim.brightness = 0.3;
    DisplayPresetEntry tint;
    tint.id = "5E7A0002-0000-4000-8000-0000000000E2";
    tint.displayUUID = kUuid4k;
    GammaAdjustment gain;
    gain.gain = -30;
    tint.imageAdjustment = gain;
    DisplayPreset first, second;
    first.id = "5E7A0002-0000-4000-8000-000000000001";
    first.name = "Dim";
    first.icon = "moon";
    first.displays = {dim};
    second.id = "5E7A0002-0000-4000-8000-000000000002";
    second.name = "Tint";
    second.icon = "paintpalette";
    second.displays = {tint};
    const auto folder = platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    writeFile(folder / "presets.json", encodePresetsFile({first, second}));
}

// The records of `kind` after record `since`, in order.
std::vector<nlohmann::json> recordsSince(const std::string& kind, std::uint64_t since) {
    std::vector<nlohmann::json> out;
    for (auto& record : eventsOf(kind))
        if (record.value("seq", std::uint64_t{0}) > since) out.push_back(std::move(record));
    return out;
}

// The gamma tables the app wrote to a display after record `since` (not the system's resets).
int tablesWritten(int display, std::uint64_t since) {
    int written = 0;
    for (const auto& record : recordsSince("ws.gamma", since))
        if (record.value("display", 0) == display && !record.contains("reset")) ++written;
    return written;
}

// A row of the wait tables: each step is followed by a wait, and the check comes right after the
// last one.
struct WaitRow {
    const char* name;
    std::function<void()> setup;
    std::function<void()> step;
    int steps;
    std::function<void()> check;
};

void waitThrough(std::span<const WaitRow> rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.setup();
        ASSERT_TRUE(rest());
        for (int i = 0; i < row.steps; ++i) {
            row.step();
            ASSERT_TRUE(rest());
        }
        row.check();
        sim({"fault", "clear", "all"});
    }
}

TEST(WaitEndToEnd, AWaitAnswersOnceTheWorkInFlightIsDone) {
    writeDefaults({{"lumaren.brightnessForcedSoftware", {kUuid1080}}});
    writeFadePresets();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(app.waitForLog("display 2: DDC brightness")) << app.log();
    ASSERT_TRUE(app.waitForLog("key tap armed")) << app.log();
    ASSERT_TRUE(app.waitForLog("volume probe ok")) << app.log();
    // The last record before a step, for the rows that count what it set off.
    std::uint64_t since = 0;
    const WaitRow rows[] = {
        // Each press ramps the monitor up in writes paced 0.05 s apart: the last of them waits
        // for its turn on a timer not yet due.
        {"DDC/CI writes after key presses",
         [] {
             const auto since = lastEventSeq();
             ASSERT_EQ(run(LUMARENCTL_PATH, {"brightness", "set", "2", "50"}).code, 0);
             ASSERT_TRUE(monitorTook(2, 50, since));
             sim({"mouse", "move", "2000", "500"});
         },
         [] {
             sim({"media", "brightness-up"});
         },
         4, [] { EXPECT_EQ(vcpOnDisk("ext4k", "0x10"), 75); }},
        // The ramp's last level is written off the main loop, behind slow writes.
        {"a brightness fade on the software dimmer",
         [] {
             sim({"fault", "set", "ws.gamma.set@3=delay:0.3"});
         },
         [] {
             ASSERT_EQ(run(LUMARENCTL_PATH, {"preset", "apply", "Dim"}).code, 0);
         },
         1, [] { EXPECT_NEAR(tableTop("ext1080"), 0.3, 1e-4); }},
        {"an image adjustment's fade",
         [] {
             sim({"fault", "set", "ws.gamma.set@2=delay:0.3"});
         },
         [] {
             ASSERT_EQ(run(LUMARENCTL_PATH, {"preset", "apply", "Tint"}).code, 0);
         },
         1, [] { EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4); }},
        // Each round of presses leaves the speakers' last value paced 0.05 s behind the one
        // before: 31.25 % and six steps of 6.25 % a round, up to 100.
        {"speaker volume over DDC/CI after volume keys",
         [] {
             sim({"audio", "default", "SIM-27U4K"});
         },
         [] {
             for (int press = 0; press < 3; ++press) sim({"media", "volume-up"});
         },
         4, [] { EXPECT_EQ(vcpOnDisk("ext4k", "0x62"), 100); }},
        // A display that joins gets its dimming back once it has settled, a moment later.
        {"a display plugged in again",
         [] {
             sim({"unplug", "ext1080"});
         },
         [&] {
             since = lastEventSeq();
             sim({"plug", "ext1080"});
         },
         1,
         [&] {
             EXPECT_NEAR(tableTop("ext1080"), 0.3, 1e-4);
             EXPECT_GE(tablesWritten(3, since), 1);
         }},
        // The monitor's own input buttons take it away (3 s later) and back (2 s later); its
        // image adjustment goes on again.
        {"a display back from another input",
         [] {
             sim({"monitor", "ext4k", "input", "0x11"});
         },
         [&] {
             since = lastEventSeq();
             sim({"monitor", "ext4k", "input", "0x1B"});
         },
         1,
         [&] {
             EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4);
             EXPECT_GE(tablesWritten(2, since), 1);
         }},
    };
    waitThrough(rows);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

// Apart from the table above, which it would hold up the longest.
TEST(WaitEndToEnd, AWaitAfterAWakeAnswersOnceTheRestoreIsDone) {
    writeDefaults({{"lumaren.brightnessForcedSoftware", {kUuid1080}}});
    writeFadePresets();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    std::uint64_t since = 0;
    const WaitRow rows[] = {
        // The wake resets the tables; the restore puts them back in three passes, the last
        // 14.5 s after the wake.
        {"the restore after a wake",
         [] {
             ASSERT_EQ(run(LUMARENCTL_PATH, {"preset", "apply", "Dim"}).code, 0);
             ASSERT_TRUE(rest());
             ASSERT_EQ(run(LUMARENCTL_PATH, {"preset", "apply", "Tint"}).code, 0);
         },
         [&] {
             since = lastEventSeq();
             sim({"sleep"});
             sim({"wake"});
         },
         1,
         [&] {
             EXPECT_NEAR(tableTop("ext1080"), 0.3, 1e-4);
             EXPECT_NEAR(tableTop("ext4k"), 0.7, 1e-4);
             EXPECT_EQ(tablesWritten(3, since), 3);
         }},
    };
    waitThrough(rows);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

TEST(WaitEndToEnd, AWaitAnswersOnceThePanelHasMovedWhereItGoes) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    std::uint64_t since = 0;
    // The panel as a wait after a step found it, and where an opening puts it afterwards.
    std::optional<WindowLine> waited, opened;
    const WaitRow rows[] = {
        // The open panel follows its display's new shape 0.4 s after the screens changed: the
        // wait shows it where it then stands, as an opening after the change places it.
        {"the open panel after its display turned",
         [&] { ASSERT_TRUE(openPanel(app, "2")) << app.log(); },
         [&] {
             ASSERT_EQ(run(LUMARENCTL_PATH, {"display", "rotation", "set", "2", "90"}).code, 0);
             const auto found = settle("panel", {"shown"});
             ASSERT_TRUE(found && found->window);
             waited = found->window;
         },
         1,
         [&] {
             closePanel("2");
             ASSERT_TRUE(openPanel(app, "2")) << app.log();
             opened = windowLine("Lumaren panel");
             ASSERT_TRUE(waited && opened);
             EXPECT_EQ(waited->x, opened->x);
             EXPECT_EQ(waited->y, opened->y);
             closePanel("2");
         }},
        // A panel the system left in another display's Space is moved into its own 0.3 s after
        // it shows.
        {"a panel moved into its screen's Space",
         [] {
             sim({"fault", "set", "spaces.strand@panel"});
         },
         [&] {
             since = lastEventSeq();
             sim({"click-item", "1"});
             ASSERT_TRUE(settle("panel", {"shown"}));
         },
         1,
         [&] {
             // The move came before the app first came to rest after the click.
             const auto moves = recordsSince("spaces.move", since);
             const auto ready = recordsSince("wait.ready", since);
             ASSERT_EQ(moves.size(), 1u);
             ASSERT_FALSE(ready.empty());
             EXPECT_LT(moves[0]["seq"], ready[0]["seq"]);
             closePanel();
         }},
    };
    waitThrough(rows);
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
