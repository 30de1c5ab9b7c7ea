// Every command group of lumarenctl against the real app on a world file with a presets file,
// each change checked in the world as lumaren-sim shows it; the serialised commands: two input
// switches sent together run one after the other while a display list answers at once; and
// answers the tool's help promises, from screens, monitors and a window server that fall short.
#include <fcntl.h>
#include <sys/syscall.h>

#include <functional>

#include "EndToEnd/AppProcess.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/Runtime/Paths.hpp"

using namespace lumaren::testing;
using namespace lumaren::testing::e2e;
using nlohmann::json;

namespace {

const std::string kBuiltin = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0001";
const std::string kExt4k = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
const std::string kExt1080 = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";
const std::string kPresetID = "5E7A0001-0000-4000-8000-000000000001";

void writeDeskPreset() {
    lumaren::DisplayPresetEntry entry;
    entry.id = "5E7A0001-0000-4000-8000-0000000000E1";
    entry.displayUUID = kExt4k;
    entry.brightness = 0.3;
    lumaren::DisplayPresetEntry gone;
    gone.id = "5E7A0001-0000-4000-8000-0000000000E2";
    gone.displayUUID = "0F0F0F0F-0000-4000-8000-00000000000A";
    gone.brightness = 0.5;
    lumaren::DisplayPreset preset;
    preset.id = kPresetID;
    preset.name = "Desk";
    preset.icon = "desktopcomputer";
    preset.displays = {entry, gone};
    const auto folder = lumaren::platform::Paths::dataHome() / "Lumaren";
    fs::create_directories(folder);
    writeFile(folder / "presets.json", lumaren::encodePresetsFile({preset}));
}

bool ok(const json& answer) {
    return answer.is_object() && answer.value("ok", false);
}

// A lumarenctl call running in the background.
struct Call {
    pid_t pid = -1;
    std::optional<int> status;

    std::filesystem::path out;

    explicit Call(std::vector<std::string> words) {
        static int count = 0;
        out = sandbox() / "tmp" / ("call-" + std::to_string(++count) + ".out");
        std::vector<std::string> all = {LUMARENCTL_PATH, "--json"};
        all.insert(all.end(), words.begin(), words.end());
        ProgramStart start(LUMARENCTL_PATH, std::move(all));
        const int printed = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid = fork();
        if (pid == 0) {
            dup2(printed, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            start.exec();
        }
        close(printed);
        close(quiet);
    }
    // What it printed (its one JSON object).
    std::string output() const { return readFile(out); }
    // Waits for its end (on a descriptor that becomes readable when it exits), at most `seconds`.
    bool finish(double seconds = 60) {
        if (status) return true;
        const int ends = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        pollfd p{ends, POLLIN, 0};
        if (ends >= 0) {
            poll(&p, 1, static_cast<int>(seconds * 1000));
            close(ends);
        }
        return done();
    }
    bool done() {
        if (status) return true;
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) != pid) return false;
        status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
        return true;
    }
    ~Call() {
        if (!done()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(CommandsEndToEnd, EveryCommandGroupChangesTheWorld) {
    writeDeskPreset();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_EQ(ask({"display", "list"})["displays"].size(), 3u) << app.log();

    // Brightness, with the built-in panel's value as a person would write it.
    EXPECT_EQ(rowOf(kBuiltin)["brightness"], 60.0);
    auto since = lastEventSeq();
    EXPECT_TRUE(ok(ask({"brightness", "set", "2", "40"})));
    EXPECT_TRUE(monitorTook(2, 40, since));
    EXPECT_EQ(monitorBrightness("ext4k"), 40);

    // Extra Brightness on the built-in panel raises its maximum.
    EXPECT_TRUE(ok(ask({"brightness", "boost", "set", "1", "on"})));
    EXPECT_EQ(ask({"brightness", "boost", "get", "1"})["brightnessBoost"]["enabled"], true);
    EXPECT_EQ(rowOf(kBuiltin)["maxBrightness"], 200.0);
    EXPECT_TRUE(ok(ask({"brightness", "boost", "set", "1", "off"})));

    // HDR on the 4K monitor, read back as the monitor panel keeps it.
    EXPECT_EQ(ask({"hdr", "set", "2", "on"}),
              (json{{"ok", true}, {"hdr", {{"displayID", 2}, {"enabled", true}}}}));
    EXPECT_EQ(worldDisplay("ext4k")["panel"]["prefersHDR"], true);
    EXPECT_TRUE(ok(ask({"hdr", "set", "2", "off"})));
    EXPECT_EQ(worldDisplay("ext4k")["panel"]["prefersHDR"], false);

    // Image adjustment: the display's tables change.
    since = lastEventSeq();
    const auto set = ask({"image", "set", "3", "contrast", "20"});
    EXPECT_EQ(set["image"]["contrast"], 20.0) << set;
    EXPECT_TRUE(waitEvent("ws.gamma", {"display=3"}, since).is_object());
    EXPECT_TRUE(worldDisplay("ext1080")["gamma"].contains("table"));
    EXPECT_EQ(ask({"image", "reset", "3"})["image"]["contrast"], 0.0);

    // Rotation, answered once it reads back.
    EXPECT_EQ(ask({"display", "rotation", "set", "2", "90"})["rotation"]["degrees"], 90);
    EXPECT_EQ(worldDisplay("ext4k")["rotation"], 90);
    EXPECT_EQ(ask({"display", "rotation", "get", "2"})["rotation"]["degrees"], 90);
    EXPECT_TRUE(ok(ask({"display", "rotation", "set", "2", "0"})));
    EXPECT_EQ(ask({"display", "rotation", "set", "1", "90"}),
              (json{{"ok", false}, {"error", "the window server refused the rotation"}}));

    // Inputs.
    const auto inputs = ask({"display", "input", "list", "2"});
    ASSERT_TRUE(ok(inputs)) << inputs;
    EXPECT_EQ(inputs["inputs"]["current"], 0x1B);
    // The tool sends any input word as typed; the app tells what is no input at all and what the
    // monitor does not have, and switches nothing.
    auto none = run(LUMARENCTL_PATH, {"display", "input", "set", "2", "-1"});
    EXPECT_EQ(none.code, 3);
    EXPECT_EQ(
        none.err,
        "error: unknown input '-1'; use a name such as hdmi1 or a number such as 17 or 0x11\n");
    auto lacking = run(LUMARENCTL_PATH, {"display", "input", "set", "2", "0x1FF", "--json"});
    EXPECT_EQ(lacking.code, 3);
    const auto refusal = json::parse(lacking.out, nullptr, false);
    EXPECT_TRUE(refusal.is_object() && refusal["error"].is_string() &&
                refusal["error"].get<std::string>().starts_with(
                    "input '0x1FF' is not one of this monitor's inputs: "))
        << lacking.out;
    EXPECT_EQ(lacking.err, "");
    EXPECT_EQ(ask({"display", "input", "list", "2"})["inputs"]["current"], 0x1B);

    // Connections: held out of the layout and back.
    EXPECT_EQ(ask({"display", "disconnect", "3"})["display"]["connected"], false);
    EXPECT_EQ(worldDisplay("ext1080").value("heldOut", false), true);
    // Listed so once the app has heard of the change and come to rest.
    ASSERT_TRUE(rest());
    EXPECT_EQ(rowOf(kExt1080).value("connected", true), false);
    EXPECT_TRUE(ok(ask({"display", "connect", kExt1080})));
    EXPECT_EQ(worldDisplay("ext1080").value("heldOut", false), false);
    ASSERT_TRUE(rest());
    EXPECT_EQ(rowOf(kExt1080).value("connected", false), true);

    // Virtual displays.
    const auto created = ask({"virtual", "create", "--width", "1920", "--height", "1080"});
    ASSERT_TRUE(ok(created)) << created;
    const std::string id = created["virtualDisplay"]["id"];
    EXPECT_EQ(created["virtualDisplay"]["name"], "Virtual Display");
    auto virtualShown = [] {
        const auto world =
            json::parse(run(LUMAREN_SIM_PATH, {"show"}, appEnvironment()).out, nullptr, false);
        int count = 0;
        if (world.is_object())
            for (const auto& d : world["displays"])
                count += d.value("kind", "") == "virtual" && d.value("plugged", true);
        return count;
    };
    EXPECT_EQ(virtualShown(), 1);
    EXPECT_EQ(ask({"virtual", "off", id})["virtualDisplay"]["active"], false);
    EXPECT_EQ(virtualShown(), 0);
    EXPECT_EQ(ask({"virtual", "on", id})["virtualDisplay"]["active"], true);
    EXPECT_EQ(
        ask({"virtual", "reconfigure", id, "--refresh", "120"})["virtualDisplay"]["refreshRate"],
        120.0);
    since = lastEventSeq();
    EXPECT_EQ(ask({"virtual", "remove", id}), (json{{"ok", true}}));
    EXPECT_EQ(ask({"virtual", "list"})["virtualDisplays"], json::array());
    EXPECT_TRUE(waitEvent("vd.release", {"reason=released"}, since).is_object());
    EXPECT_EQ(virtualShown(), 0);

    // Presets from the file: applied, the missing display skipped.
    const auto presets = ask({"preset", "list"});
    ASSERT_EQ(presets["presets"].size(), 1u) << presets;
    EXPECT_EQ(presets["presets"][0]["name"], "Desk");
    since = lastEventSeq();
    const auto applied = ask({"preset", "apply", "desk"});
    ASSERT_TRUE(ok(applied)) << applied << app.log();
    EXPECT_EQ(applied["preset"]["active"], true);
    EXPECT_EQ(applied["skippedDisplays"], json::array({"0F0F0F0F-0000-4000-8000-00000000000A"}));
    EXPECT_TRUE(monitorTook(2, 30, since));
    EXPECT_EQ(monitorBrightness("ext4k"), 30);

    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
}

TEST(CommandsEndToEnd, InputSwitchesRunInTurnWhileAListAnswersAtOnce) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_EQ(ask({"display", "list"})["displays"].size(), 3u);
    // The app answers before it has heard from the monitors over DDC/CI.
    ASSERT_TRUE(monitorsOnDDC(app)) << app.log();
    // Learn both monitors' inputs first, then slow the 4K monitor's every exchange down.
    for (const char* display : {"2", "3"}) {
        const auto inputs = ask({"display", "input", "list", display});
        ASSERT_TRUE(ok(inputs)) << inputs << app.log();
    }
    ASSERT_EQ(
        run(LUMAREN_SIM_PATH, {"fault", "set", "ddc.latency@ext4k=3000"}, appEnvironment()).code,
        0);
    const auto since = lastEventSeq();
    const auto exchangesBefore = eventsOf("ddc.vcp").size();

    Call first({"display", "input", "set", "2", "hdmi1"});
    // The first is talking to its monitor before the second is sent.
    ASSERT_TRUE(waitEvent("fault.hit", {}, since).is_object());
    Call second({"display", "input", "set", "3", "dp1"});
    Call list({"display", "list"});

    ASSERT_TRUE(list.finish());
    EXPECT_EQ(*list.status, 0);
    EXPECT_FALSE(first.done()) << "the list waited for the input switch";

    ASSERT_TRUE(first.finish());
    ASSERT_TRUE(second.finish());
    EXPECT_EQ(*first.status, 0) << first.output();
    EXPECT_EQ(*second.status, 0) << second.output();
    // The second talked to its monitor only once the first had switched its own.
    std::optional<std::uint64_t> firstSet, secondStart;
    const auto exchanges = eventsOf("ddc.vcp");
    for (std::size_t i = exchangesBefore; i < exchanges.size(); ++i) {
        const auto& e = exchanges[i];
        if (e.value("code", 0) != 0x60 || e.value("op", "") == "buttons") continue;
        const auto seq = e.value("seq", std::uint64_t{0});
        if (e.value("display", 0) == 2 && e.value("op", "") == "set") firstSet = seq;
        if (e.value("display", 0) == 3 && !secondStart && firstSet) secondStart = seq;
        if (e.value("display", 0) == 3 && !firstSet)
            ADD_FAILURE() << "the second began first: " << e;
    }
    ASSERT_TRUE(firstSet && secondStart);
    EXPECT_GT(*secondStart, *firstSet);
    const auto world = json::parse(run(LUMAREN_SIM_PATH, {"show"}, appEnvironment()).out);
    // Only the low byte names the input; the 1080p monitor reports a high byte of its own.
    for (const auto& d : world["displays"]) {
        const int input = d.value("/i2c/monitor/vcp/0x60/current"_json_pointer, 0) & 0xFF;
        if (d["key"] == "ext4k") {
            EXPECT_EQ(input, 0x11);
        }
        if (d["key"] == "ext1080") {
            EXPECT_EQ(input, 0x0F);
        }
    }
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
}

// What the tool's help promises of an answer, from the tool's own call: a brightness above 100
// is answered at once, as taken, and on the built-in panel stays as set with Extra Brightness on
// while the screen's headroom has not come; the input list of a monitor that keeps silent
// is the standard list; a virtual display the window server has no room for is refused in the
// help's own words, the log saying why.
TEST(CommandsEndToEnd, AnswersAreWhatTheHelpPromises) {
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(monitorsOnDDC(app));
    const json commonInputs = json::array({{{"name", "DisplayPort 1"}, {"value", 0x0F}},
                                           {{"name", "DisplayPort 2"}, {"value", 0x10}},
                                           {{"name", "HDMI 1"}, {"value", 0x11}},
                                           {{"name", "HDMI 2"}, {"value", 0x12}},
                                           {{"name", "USB-C"}, {"value", 0x1B}}});
    struct Case {
        const char* what;
        std::function<void()> before;
        std::vector<std::string> words;
        int code;
        json answer;
        std::string logged;  // a line the app logs afterwards; none when empty
        std::function<void()> after;
    };
    const Case cases[] = {
        {"a brightness above 100 on a screen whose headroom never comes",
         [] {
             sim({"fault", "set", "screens.edrRamp@1=never"});
             ASSERT_TRUE(ok(ask({"brightness", "boost", "set", "1", "on"})));
         },
         {"brightness", "set", "1", "150"},
         0,
         {{"ok", true}},
         "",
         [] {
             ASSERT_TRUE(rest());
             const auto got = ask({"brightness", "get", "1"})["display"];
             EXPECT_EQ(got["brightness"], 150.0) << got;
             EXPECT_EQ(got["maxBrightness"], 200.0) << got;
             EXPECT_EQ(ask({"brightness", "boost", "get", "1"})["brightnessBoost"]["enabled"],
                       true);
         }},
        {"the input list of a monitor that keeps silent",
         [] {
             sim({"fault", "set", "ddc.mute@2"});
         },
         {"display", "input", "list", "2"},
         0,
         {{"ok", true},
          {"inputs",
           {{"current", nullptr}, {"displayID", 2}, {"inputs", commonInputs}, {"uuid", kExt4k}}}},
         "",
         {}},
        {"a seventeenth virtual display",
         [] {
             for (int i = 1; i <= 16; ++i)
                 ASSERT_TRUE(ok(ask({"virtual", "create", "--width", "1280", "--height", "720",
                                     "--name", "V" + std::to_string(i)})))
                     << i;
         },
         {"virtual", "create", "--width", "1280", "--height", "720"},
         3,
         {{"ok", false}, {"error", "virtual display could not be created"}},
         "as it already holds the most it can (16)",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const auto answered = run(LUMARENCTL_PATH, args);
        EXPECT_EQ(answered.code, c.code) << answered.err;
        EXPECT_EQ(json::parse(answered.out, nullptr, false), c.answer) << answered.out;
        if (!c.logged.empty()) {
            EXPECT_TRUE(app.waitForLog(c.logged)) << app.log();
        }
        if (c.after) c.after();
        sim({"fault", "clear", "all"});
    }
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM);
}
