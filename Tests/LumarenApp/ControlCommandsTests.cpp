// Control commands carried out by the app's own services on the simulated machine, on virtual
// time: the services come from the composition root, as in the app.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/control/LumarenControlReply.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/hidpi/MirroredModeService.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using nlohmann::json;

namespace {

json failure(const std::string& message) {
    return {{"ok", false}, {"error", message}};
}

const std::string kHDRUnavailable =
    "HDR live read-back became unavailable; outcome is uncertain; do not retry "
    "automatically\u2014run 'lumarenctl hdr get <display>' before deciding whether to retry";
const std::string kHDRMismatch =
    "HDR request was accepted, but live read-back did not match before timeout; outcome is "
    "uncertain; do not retry automatically\u2014run 'lumarenctl hdr get <display>' before "
    "deciding whether to retry";

// A place in the log: what the app logged after it.
struct LogMark {
    std::string marker;
    LogMark() {
        static int count = 0;
        marker = "[test mark " + std::to_string(++count) + "]";
        platform::Log("test").notice(marker);
    }
    // Whether a line after the mark holds `text`.
    bool logged(const std::string& text) const {
        const auto lines = platform::Log::processLines();
        auto it = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
            return line.find(marker) != std::string::npos;
        });
        return std::any_of(lines.rbegin(), it, [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
};

platform::Task<void> answerInto(platform::Task<std::string> task,
                                std::shared_ptr<std::optional<std::string>> out) {
    *out = co_await std::move(task);
}

struct Commands : roottest::RootFixture {
    lumaren::testing::RecordingUsageEvents usage;
    std::unique_ptr<LumarenControlReply> reply;

    void open(sim::World world = sim::defaultWorld(),
              std::function<void(CompositionRoot&)> beforeServices = {}) {
        root = roottest::openRoot(loop, world, "commands.json");
        ASSERT_TRUE(root);
        if (beforeServices) beforeServices(*root);
        root->controlServer();  // every service a command reaches
        loop.advance(5);
        auto& m = machine();
        // The root's own reply, with a recorder for the events the replies report themselves.
        reply = std::make_unique<LumarenControlReply>(LumarenControlReply::Dependencies{
            .displayManager = root->displayManager(),
            .brightness = root->brightnessService(),
            .screens = m.screens(),
            .defaults = root->defaults(),
            .brightnessBoost = &root->brightnessBoost(),
            .heldOff = &root->displayToggle().heldOffCalls(),
            .usage = &usage,
            .windowServer = &m.windowServer(),
            .reconfigEvents = &root->reconfigEvents(),
            .gamma = &root->gammaService(),
            .presets = &root->presetService(),
            .virtualDisplays = root->virtualDisplayServiceIfCreated(),
            .inputs = &root->inputSwitch(),
            .displayToggle = &root->displayToggle(),
        });
    }
    void TearDown() override {
        reply.reset();
        // Exchanges with the monitors still under way end first: the root joins their queues.
        loop.advance(5);
        RootFixture::TearDown();
    }

    // Starts a request; the answer lands in the returned slot as the loop runs.
    std::shared_ptr<std::optional<std::string>> send(const json& request) {
        auto out = std::make_shared<std::optional<std::string>>();
        answerInto(reply->reply(request.dump()), out).detach(loop);
        return out;
    }
    // Runs the loop in small steps until the answer is there; `took` is the virtual time.
    json await(const std::shared_ptr<std::optional<std::string>>& out, double* took = nullptr) {
        const double start = loop.clock().monotonic();
        for (int i = 0; i < 3000 && !out->has_value(); ++i) loop.advance(0.01);
        if (took) *took = loop.clock().monotonic() - start;
        EXPECT_TRUE(out->has_value());
        return json::parse(out->value_or("null"));
    }
    json ask(const json& request, double* took = nullptr) { return await(send(request), took); }

    std::string uuidOf(platform::DisplayID id) { return display(id)->displayUUID(); }
    std::vector<std::string> actions() {
        std::vector<std::string> names;
        for (const auto& a : usage.actions()) names.push_back(a.name + (a.success ? "" : "!"));
        return names;
    }
};

}  // namespace

// Through the root's own server: every command is carried out by some service.
TEST_F(Commands, EveryCommandIsCarriedOutOnTheDefaultWorld) {
    open();
    auto& server = root->controlServer();
    const json requests[] = {
        {{"command", "list"}},
        {{"command", "getBrightness"}, {"display", 2}},
        {{"command", "setBrightness"}, {"display", 2}, {"brightness", 40}},
        {{"command", "getBrightnessBoost"}, {"display", 1}},
        {{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", false}},
        {{"command", "getHDR"}, {"display", 2}},
        {{"command", "setHDR"}, {"display", 2}, {"enabled", false}},
        {{"command", "connectDisplay"}, {"display", 3}},
        {{"command", "disconnectDisplay"}, {"display", 3}},
        {{"command", "toggleDisplay"}, {"display", 3}},
        {{"command", "listPresets"}},
        {{"command", "applyPreset"}, {"selector", "none"}},
        {{"command", "getImage"}, {"display", 2}},
        {{"command", "setImage"}, {"display", 2}, {"setting", "contrast"}, {"value", 5}},
        {{"command", "resetImage"}, {"display", 2}},
        {{"command", "listInputs"}, {"display", 2}},
        {{"command", "setInput"}, {"display", 2}, {"input", "usbc"}},  // already on it
        {{"command", "listVirtualDisplays"}},
        {{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}},
        {{"command", "setVirtualDisplay"}, {"selector", "Virtual Display"}, {"enabled", false}},
        {{"command", "reconfigureVirtualDisplay"},
         {"selector", "Virtual Display"},
         {"width", 2560},
         {"height", 1440}},
        {{"command", "removeVirtualDisplay"}, {"selector", "Virtual Display"}},
        {{"command", "getRotation"}, {"display", 2}},
        {{"command", "setRotation"}, {"display", 2}, {"rotation", 0}},
    };
    for (const auto& request : requests) {
        auto out = std::make_shared<std::optional<std::string>>();
        answerInto(server.response(request.dump()), out).detach(loop);
        const auto answer = await(out);
        EXPECT_NE(answer.value("error", ""), "not supported yet") << request;
        // Each of these is valid on the default world: only the preset named "none" is missing.
        if (request["command"] != "applyPreset") {
            EXPECT_EQ(answer["ok"], true) << request << answer;
        }
    }
}

TEST_F(Commands, NumbersReadFromSinglePrecisionSourcesShowAsWritten) {
    open();
    auto out = send({{"command", "getBrightness"}, {"display", 1}});
    await(out);
    EXPECT_NE(out->value_or("").find("\"brightness\":60.0,"), std::string::npos)
        << out->value_or("");
    for (const auto& [fraction, percent] : std::vector<std::pair<float, double>>{
             {0.6f, 60}, {0.22f, 22}, {1.0f, 100}, {0.0f, 0}, {0.333f, 33.3}, {1e-5f, 0.001}})
        EXPECT_EQ(BrightnessService::percentOf(fraction), percent) << fraction;
}

TEST_F(Commands, ExtraBrightnessMaximumFollowsTheScreensHeadroom) {
    auto world = sim::defaultWorld();
    open(world);
    EXPECT_EQ(ask({{"command", "list"}})["displays"][0]["maxBrightness"], 100.0);
    EXPECT_EQ(ask({{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", true}}),
              (json{{"ok", true}}));
    EXPECT_EQ(ask({{"command", "list"}})["displays"][0]["maxBrightness"], 200.0);
    EXPECT_EQ(
        ask({{"command", "getBrightnessBoost"}, {"display", 1}}),
        (json{{"ok", true},
              {"brightnessBoost", {{"displayID", 1}, {"eligible", true}, {"enabled", true}}}}));
    // Switching off is carried out even where it could not be switched on.
    EXPECT_EQ(ask({{"command", "setBrightnessBoost"}, {"display", 3}, {"enabled", false}}),
              (json{{"ok", true}}));
}

TEST_F(Commands, AHeadroomOfExactly105GivesNoExtraBrightness) {
    auto world = sim::defaultWorld();
    world.findKey("int")->screen.edrPotential = 1.05;
    open(world);
    root->defaults().setBool(
        std::string(BrightnessBoostControlCalls::kEnabledKeyPrefix) + uuidOf(1), true);
    EXPECT_EQ(ask({{"command", "list"}})["displays"][0]["maxBrightness"], 100.0);
    EXPECT_EQ(ask({{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", true}}),
              failure("extra brightness is not eligible for this display: the display has no "
                      "extended dynamic range headroom"));
}

TEST_F(Commands, HDRIsAnsweredFromWhatReadsBack) {
    open();
    const json on = {{"command", "setHDR"}, {"display", 2}, {"enabled", true}};
    const json off = {{"command", "setHDR"}, {"display", 2}, {"enabled", false}};
    const json confirmed = {{"ok", true}, {"hdr", {{"displayID", 2}, {"enabled", true}}}};

    // Taken, and answered once the display shows it (it follows 1.2 s later), not before.
    double took = 0;
    EXPECT_EQ(ask(on, &took), confirmed);
    EXPECT_GE(took, 1.2);
    EXPECT_LT(took, 1.2 + 2 * LumarenControlReply::kHDRPause);
    EXPECT_EQ(actions(), std::vector<std::string>{"hdr"});
    loop.advance(3);

    // Two switches off: the second takes over the first's turn, which is refused while the
    // display still reads as on.
    auto first = send(off);
    loop.advance(0.05);
    auto second = send(off);
    EXPECT_EQ(await(first), failure("HDR request was not accepted"));
    EXPECT_EQ(await(second), (json{{"ok", true}, {"hdr", {{"displayID", 2}, {"enabled", false}}}}));
    loop.advance(3);

    // The monitor panel refuses the switch (the preference still reads as before): it was not
    // accepted, and that is the answer at once, with nothing read back.
    ASSERT_TRUE(machine().setFault("panel.hdr@ext4k=refuse"));
    EXPECT_EQ(ask(on, &took), failure("HDR request was not accepted"));
    EXPECT_LT(took, LumarenControlReply::kHDRPause);
    EXPECT_EQ(ask({{"command", "getHDR"}, {"display", 2}})["hdr"]["enabled"], false);
    machine().clearFault("panel.hdr@ext4k");

    // Gone while it is read back: the reading becomes unknown.
    auto lost = send(on);
    loop.advance(0.3);
    ASSERT_TRUE(machine().unplug("ext4k"));
    EXPECT_EQ(await(lost), failure(kHDRUnavailable));
}

TEST_F(Commands, ConnectionsGoThroughTheDisplayToggle) {
    open();
    const auto ext1080 = uuidOf(3);
    auto disconnected = ask({{"command", "disconnectDisplay"}, {"display", 3}});
    ASSERT_EQ(disconnected["ok"], true) << disconnected;
    EXPECT_EQ(disconnected["display"]["connected"], false);
    loop.advance(2);
    auto rows = ask({{"command", "list"}})["displays"];
    ASSERT_EQ(rows.size(), 3u) << rows;
    EXPECT_EQ(rows[2]["uuid"], ext1080);
    EXPECT_EQ(rows[2]["connected"], false);
    EXPECT_EQ(rows[2]["brightness"], 0.0);

    // Toggled back in.
    auto toggled = ask({{"command", "toggleDisplay"}, {"selector", ext1080}});
    EXPECT_EQ(toggled["display"]["connected"], true) << toggled;
    loop.advance(2);
    rows = ask({{"command", "list"}})["displays"];
    EXPECT_EQ(rows.size(), 3u);
    for (const auto& row : rows) EXPECT_EQ(row["connected"], true) << row;

    // The last active display stays.
    ASSERT_EQ(ask({{"command", "disconnectDisplay"}, {"display", 2}})["ok"], true);
    ASSERT_EQ(ask({{"command", "disconnectDisplay"}, {"display", 3}})["ok"], true);
    loop.advance(2);
    EXPECT_EQ(ask({{"command", "disconnectDisplay"}, {"display", 1}}),
              failure("Refusing to disconnect: it would leave no active display."));
    EXPECT_EQ(ask({{"command", "connectDisplay"}, {"display", 2}})["ok"], true);
}

// An answer used to go out up to a second before the change it tells of reached the settings
// file, so a crash right after "ok" took the change back. Each file is read the moment its
// answer is there, without turning the loop any further.
TEST_F(Commands, AnAnswerGoesOutOnlyOnceWhatItTellsOfIsOnDisk) {
    open();
    const auto file = root->defaults().file();
    const auto onDisk = [&](const std::string& key) -> std::optional<json> {
        const auto values = platform::UserDefaults::parse(lumaren::testing::readFile(file));
        if (!values || !values->count(key)) return std::nullopt;
        return values->at(key);
    };
    const auto dataOnDisk = [&](const std::string& key) {
        const auto value = onDisk(key);
        const auto data = value ? platform::UserDefaults::decodeData(*value) : std::nullopt;
        return data ? json::parse(data->begin(), data->end()) : json();
    };
    const auto virtualNames = [&] {
        std::vector<std::string> names;
        for (const auto& c : dataOnDisk(VirtualDisplayService::kConfigsKey))
            names.push_back(c["name"].get<std::string>());
        return names;
    };
    const auto ext1080 = uuidOf(3);
    struct Step {
        const char* what;
        json request;
        std::function<bool()> stored;
    };
    const std::vector<Step> steps = {
        {"virtual create",
         {{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}, {"name", "Kept"}},
         [&] { return virtualNames() == std::vector<std::string>{"Kept"}; }},
        {"display disconnect",
         {{"command", "disconnectDisplay"}, {"display", 3}},
         [&] {
             const auto records = dataOnDisk(PhysicalDisplayToggleService::kDesiredKey);
             return records.size() == 1 && records[0]["uuid"] == ext1080;
         }},
        {"image set",
         {{"command", "setImage"}, {"display", 2}, {"setting", "contrast"}, {"value", 5}},
         [&] {
             const auto saved = onDisk("lumaren.GammaService.savedAdjustment.uuid." + uuidOf(2));
             return saved && (*saved)["contrast"] == 5.0;
         }},
        {"virtual remove",
         {{"command", "removeVirtualDisplay"}, {"selector", "Kept"}},
         [&] { return virtualNames().empty(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto answer = ask(step.request);
        ASSERT_EQ(answer["ok"], true) << answer;
        EXPECT_TRUE(step.stored());
    }
    loop.advance(2);
}

// With the settings' folder replaced by a file (a full disk or a read-only mount fail the same
// write), a change used to be answered "ok" and was gone after a restart.
TEST_F(Commands, AnAnswerTheSettingsFileCannotBackIsRefusedWithTheReason) {
    open();
    const auto file = root->defaults().file();
    const auto folder = file.parent_path();
    const auto moved = folder.parent_path() / "lumaren.away";
    const auto breakFolder = [&] {
        root->defaults().flush();
        std::filesystem::rename(folder, moved);
        lumaren::testing::writeFile(folder, "not a folder");
    };
    const auto mendFolder = [&] {
        std::filesystem::remove(folder);
        std::filesystem::rename(moved, folder);
    };
    const auto onDisk = [&](const std::string& key) -> std::optional<json> {
        const auto values = platform::UserDefaults::parse(lumaren::testing::readFile(file));
        if (!values || !values->count(key)) return std::nullopt;
        return values->at(key);
    };
    const auto contrastKey = "lumaren.GammaService.savedAdjustment.uuid." + uuidOf(2);
    const std::string unsaved = "the change was made but could not be saved: cannot write " +
                                file.string() + " (The path is not a folder: " + folder.string() +
                                ")";
    breakFolder();
    const std::pair<const char*, json> changes[] = {
        {"virtual create",
         {{"command", "createVirtualDisplay"},
          {"width", 1920},
          {"height", 1080},
          {"name", "Kept"}}},
        {"display disconnect", {{"command", "disconnectDisplay"}, {"display", 3}}},
        {"image set",
         {{"command", "setImage"}, {"display", 2}, {"setting", "contrast"}, {"value", 5}}},
        // The same value again is still not on disk.
        {"image set again",
         {{"command", "setImage"}, {"display", 2}, {"setting", "contrast"}, {"value", 5}}},
    };
    for (const auto& [what, request] : changes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(ask(request), failure(unsaved));
    }
    // What the file never held stays answered as it was: a read, a refusal of its own.
    EXPECT_EQ(ask({{"command", "listVirtualDisplays"}})["ok"], true);
    EXPECT_EQ(ask({{"command", "setImage"}, {"display", 9}, {"setting", "contrast"}, {"value", 5}}),
              failure("display not found"));
    EXPECT_FALSE(onDisk(contrastKey));

    // Once the folder is back, the next change's write takes every one of them.
    mendFolder();
    const auto answer =
        ask({{"command", "setImage"}, {"display", 2}, {"setting", "gain"}, {"value", 3}});
    EXPECT_EQ(answer["ok"], true) << answer;
    const auto saved = onDisk(contrastKey);
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["contrast"], 5.0);
    EXPECT_EQ((*saved)["gain"], 3.0);
    EXPECT_TRUE(onDisk(VirtualDisplayService::kConfigsKey));
    EXPECT_TRUE(onDisk(PhysicalDisplayToggleService::kDesiredKey));
    loop.advance(2);
}

TEST_F(Commands, InputsAreNamedAndSwitchedByNameOrNumber) {
    open();
    // An input the monitor does not report is refused, even before anything was listed.
    EXPECT_EQ(ask({{"command", "setInput"}, {"display", 2}, {"input", "dp2"}}),
              failure("input 'dp2' is not one of this monitor's inputs: DisplayPort 1 (15), "
                      "HDMI 1 (17), HDMI 2 (18), USB-C (27)"));
    auto listed = ask({{"command", "listInputs"}, {"display", 2}});
    ASSERT_EQ(listed["ok"], true) << listed;
    EXPECT_EQ(listed["inputs"]["uuid"], uuidOf(2));
    EXPECT_EQ(listed["inputs"]["current"], 0x1B);  // read from the monitor and recorded
    std::vector<std::string> names;
    for (const auto& input : listed["inputs"]["inputs"]) names.push_back(input["name"]);
    // The monitor's own list, not the common five.
    EXPECT_EQ(names, (std::vector<std::string>{"DisplayPort 1", "HDMI 1", "HDMI 2", "USB-C"}));

    EXPECT_EQ(ask({{"command", "setInput"}, {"display", 2}, {"input", "vga9"}}),
              failure("unknown input 'vga9'; use a name such as hdmi1 or a number such as 17 or "
                      "0x11"));
    EXPECT_EQ(ask({{"command", "listInputs"}, {"display", 1}}),
              failure("the built-in display has no inputs"));

    // "17" and "0x11" ask for the same input.
    for (const auto* input : {"17", "0x11"}) {
        SCOPED_TRACE(input);
        const auto switched = ask({{"command", "setInput"}, {"display", 2}, {"input", input}});
        ASSERT_EQ(switched["ok"], true) << switched;
        EXPECT_EQ(switched["display"]["id"], 2);
        EXPECT_EQ(switched["display"]["connected"], false);  // it left: other displays are on
        const auto world = machine().world();
        EXPECT_EQ(world.findKey("ext4k")->i2c->monitor->vcp.at(0x60).current, 0x11);
        // The monitor's own button brings it back to this machine.
        ASSERT_TRUE(machine().monitorInput("ext4k", 0x1B));
        loop.advance(3);
    }
}

// Just after a monitor arrives, its first exchange over DDC/CI is still under way: an input
// request waits for it rather than answering that the monitor does not speak DDC/CI.
TEST_F(Commands, AnInputRequestWaitsForTheFirstExchangeWithAMonitorThatJustCame) {
    open();
    ASSERT_TRUE(machine().unplug("ext4k"));
    loop.advance(2);
    // Its first exchanges back take a second each.
    ASSERT_TRUE(machine().setFault("ddc.latency@ext4k=1000", "count:2"));
    const auto plugged = machine().plug("ext4k");
    ASSERT_TRUE(plugged);
    for (int i = 0; i < 500 && !display(*plugged); ++i) loop.advance(0.01);
    ASSERT_TRUE(display(*plugged));
    EXPECT_FALSE(root->brightnessService().isDDCAvailable(*plugged).has_value());

    const auto listed = ask({{"command", "listInputs"}, {"display", *plugged}});
    EXPECT_EQ(listed["ok"], true) << listed;
    EXPECT_EQ(listed["inputs"]["current"], 0x1B);
}

// A first exchange that takes longer than any fixed wait (here two seconds for each of the
// monitor's first two answers) still decides: the request asks the monitor itself, behind it.
TEST_F(Commands, AnInputRequestWaitsForAFirstExchangeHoweverLongItTakes) {
    open();
    ASSERT_TRUE(machine().unplug("ext4k"));
    loop.advance(2);
    ASSERT_TRUE(machine().setFault("ddc.latency@ext4k=2000", "count:2"));
    const auto plugged = machine().plug("ext4k");
    ASSERT_TRUE(plugged);
    for (int i = 0; i < 500 && !display(*plugged); ++i) loop.advance(0.01);
    ASSERT_TRUE(display(*plugged));

    double took = 0;
    const auto listed = ask({{"command", "listInputs"}, {"display", *plugged}}, &took);
    ASSERT_EQ(listed["ok"], true) << listed;
    EXPECT_EQ(listed["inputs"]["current"], 0x1B);
    EXPECT_GT(took, 3.0);
    EXPECT_EQ(root->brightnessService().isDDCAvailable(*plugged), true);
}

// What an answer says is what happened: an input list is what the monitor reported, the common
// inputs when it reported none (or kept silent), and not found when it left; an HDR switch the
// display's service refused is not reported as accepted.
namespace {

struct AnswerCase {
    const char* what;
    json request;
    // Sets the fault up before the request, and acts once it is under way.
    std::function<void(sim::Machine&)> before, during;
    json answer;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.what;
}

struct Answers : Commands, ::testing::WithParamInterface<AnswerCase> {};

const char* const kExt4kUUID = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
const json kCommonInputs = json::array({{{"value", 0x0F}, {"name", "DisplayPort 1"}},
                                        {{"value", 0x10}, {"name", "DisplayPort 2"}},
                                        {{"value", 0x11}, {"name", "HDMI 1"}},
                                        {{"value", 0x12}, {"name", "HDMI 2"}},
                                        {{"value", 0x1B}, {"name", "USB-C"}}});

}  // namespace

TEST_P(Answers, SayWhatTheMonitorDid) {
    const auto& c = GetParam();
    open();
    c.before(machine());
    auto out = send(c.request);
    loop.advance(0.1);
    if (c.during) c.during(machine());
    EXPECT_EQ(await(out), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    , Answers,
    ::testing::Values(
        AnswerCase{"an input list on a link that drops every exchange",
                   {{"command", "listInputs"}, {"display", 2}},
                   [](sim::Machine& m) { ASSERT_TRUE(m.setFault("ddc.flaky@ext4k=1")); },
                   {},
                   {{"ok", true},
                    {"inputs",
                     {{"displayID", 2},
                      {"uuid", kExt4kUUID},
                      {"current", nullptr},  // nothing read from it
                      {"inputs", kCommonInputs}}}}},
        AnswerCase{"an input list of a monitor unplugged while it is read",
                   {{"command", "listInputs"}, {"display", 2}},
                   [](sim::Machine& m) { ASSERT_TRUE(m.setFault("ddc.latency@ext4k=300")); },
                   [](sim::Machine& m) { ASSERT_TRUE(m.unplug("ext4k")); },
                   failure("display not found")},
        AnswerCase{"an HDR switch the monitor panel refuses",
                   {{"command", "setHDR"}, {"display", 2}, {"enabled", true}},
                   [](sim::Machine& m) { ASSERT_TRUE(m.setFault("panel.hdr@ext4k=refuse")); },
                   {},
                   failure("HDR request was not accepted")}));

TEST_F(Commands, AnInputCodeWithoutANameIsListedByNumber) {
    const auto world = sim::defaultWorld();
    const std::string uuid4k = world.findKey("ext4k")->identity.uuid.value();
    // Stored before the input service reads it.
    open(world, [&](CompositionRoot& root) {
        root.defaults().setObject(InputSwitchService::kListedKey,
                                  json{{uuid4k, json::array({0x11, 0x99})}});
    });
    const auto listed = ask({{"command", "listInputs"}, {"display", 2}});
    EXPECT_EQ(listed["inputs"]["inputs"],
              (json::array({{{"value", 0x11}, {"name", "HDMI 1"}},
                            {{"value", 0x99}, {"name", "Input 0x99"}}})))
        << listed;
}

TEST_F(Commands, RotationIsReadFromTheWindowServerAndReadBackAfterTheSwitch) {
    open();
    EXPECT_EQ(ask({{"command", "getRotation"}, {"display", 2}}),
              (json{{"ok", true}, {"rotation", {{"displayID", 2}, {"degrees", 0}}}}));
    double took = 0;
    EXPECT_EQ(ask({{"command", "setRotation"}, {"display", 2}, {"rotation", 90}}, &took),
              (json{{"ok", true}, {"rotation", {{"displayID", 2}, {"degrees", 90}}}}));
    // Answered once the window server shows it, not before.
    EXPECT_GE(took, 0.5);
    EXPECT_LT(took, LumarenControlReply::kRotationReadback);
    EXPECT_EQ(machine().windowServer().rotation(2), 90.0);
    EXPECT_EQ(ask({{"command", "getRotation"}, {"display", 2}})["rotation"]["degrees"], 90);

    EXPECT_EQ(ask({{"command", "setRotation"}, {"display", 1}, {"rotation", 90}}),
              failure("the window server refused the rotation"));
    ASSERT_TRUE(machine().setFault("ws.rotate=fail:1001"));
    EXPECT_EQ(ask({{"command", "setRotation"}, {"display", 3}, {"rotation", 180}}),
              failure("the window server refused the rotation"));
    EXPECT_EQ(machine().windowServer().rotation(3), 0.0);
}

TEST_F(Commands, VirtualDisplaysAreCreatedSwitchedAndRemoved) {
    open();
    auto created = ask({{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}});
    ASSERT_EQ(created["ok"], true) << created;
    const auto row = created["virtualDisplay"];
    EXPECT_EQ(row["name"], "Virtual Display");
    EXPECT_EQ(row["hiDPI"], false);
    EXPECT_EQ(row["active"], true);
    EXPECT_TRUE(row.contains("displayID"));
    const auto configs = [&] { return root->virtualDisplayServiceIfCreated()->configs.get(); };
    ASSERT_EQ(configs().size(), 1u);
    // Without --hidpi the display still offers its HiDPI sizes, and so takes the layout
    // journal's snapshot; it only does not start in one.
    EXPECT_TRUE(configs()[0].hiDPI);
    EXPECT_TRUE(configs()[0].autoCreate);
    EXPECT_EQ(configs()[0].startsHiDPI, false);
    auto& engine = *root->displayEngine();
    EXPECT_TRUE(engine.externalSession());
    EXPECT_TRUE(std::filesystem::exists(engine.journalURL()));
    const std::string id = row["id"];

    // On while on: the row, nothing created, no event.
    const auto before = usage.actions().size();
    EXPECT_EQ(ask({{"command", "setVirtualDisplay"}, {"selector", id}, {"enabled", true}}),
              (json{{"ok", true}, {"virtualDisplay", row}}));
    EXPECT_EQ(usage.actions().size(), before);

    auto off = ask({{"command", "setVirtualDisplay"}, {"selector", id}, {"enabled", false}});
    EXPECT_EQ(off["virtualDisplay"]["active"], false) << off;
    EXPECT_FALSE(off["virtualDisplay"].contains("displayID"));
    auto on = ask({{"command", "setVirtualDisplay"}, {"selector", id}, {"enabled", true}});
    EXPECT_EQ(on["virtualDisplay"]["active"], true) << on;
    EXPECT_EQ(actions(), std::vector<std::string>{"virtual_create"});  // the switch on

    auto changed = ask({{"command", "reconfigureVirtualDisplay"},
                        {"selector", id},
                        {"hiDPI", true},
                        {"refreshRate", 120}});
    ASSERT_EQ(changed["ok"], true) << changed;
    EXPECT_EQ(changed["virtualDisplay"]["hiDPI"], true);
    EXPECT_EQ(changed["virtualDisplay"]["refreshRate"], 120.0);
    EXPECT_EQ(actions(), (std::vector<std::string>{"virtual_create", "virtual_edit"}));
    EXPECT_TRUE(configs()[0].hiDPI);
    const auto shown = machine().windowServer().currentMode(
        changed["virtualDisplay"]["displayID"].get<platform::DisplayID>());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 960u);
    EXPECT_EQ(shown->pixelWidth, 1920u);

    EXPECT_EQ(ask({{"command", "removeVirtualDisplay"}, {"selector", id}}), (json{{"ok", true}}));
    EXPECT_TRUE(configs().empty());
    loop.advance(1);
    EXPECT_EQ(ask({{"command", "list"}})["displays"].size(), 3u);

    // With --hidpi: HiDPI sizes, and it starts in one.
    auto hidpi = ask(
        {{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}, {"hiDPI", true}});
    ASSERT_EQ(hidpi["ok"], true) << hidpi;
    EXPECT_EQ(hidpi["virtualDisplay"]["hiDPI"], true);
    ASSERT_EQ(configs().size(), 1u);
    EXPECT_TRUE(configs()[0].hiDPI);
    EXPECT_EQ(configs()[0].startsHiDPI, true);
    EXPECT_EQ(
        ask({{"command", "removeVirtualDisplay"}, {"selector", hidpi["virtualDisplay"]["id"]}}),
        (json{{"ok", true}}));
}

// Reconfiguring sets the size, the rate and whether the display starts in HiDPI; the record's
// own HiDPI flag (which sizes it offers) stays as it was stored.
TEST_F(Commands, ReconfiguringAVirtualDisplayKeepsItsHiDPIFlag) {
    open();
    auto& service = *root->virtualDisplayServiceIfCreated();
    for (const bool offersHiDPI : {false, true}) {
        SCOPED_TRACE(offersHiDPI);
        const VirtualDisplayConfig stored{
            *platform::Uuid::parse(offersHiDPI ? "0A0A0A0A-0000-4000-8000-000000000002"
                                               : "0A0A0A0A-0000-4000-8000-000000000001"),
            "Stored",
            1920,
            1080,
            60,
            offersHiDPI,
            true,
            std::nullopt};
        auto added = std::make_shared<std::optional<bool>>();
        [](platform::Task<bool> adding,
           std::shared_ptr<std::optional<bool>> out) -> platform::Task<void> {
            *out = co_await std::move(adding);
        }(service.addAndCreate(stored), added)
                                                            .detach(loop);
        for (int i = 0; i < 300 && !*added; ++i) loop.advance(0.05);
        ASSERT_EQ(*added, true);
        for (const bool starts : {true, false}) {
            auto changed = ask({{"command", "reconfigureVirtualDisplay"},
                                {"selector", stored.idString()},
                                {"width", 2560},
                                {"height", 1440},
                                {"hiDPI", starts}});
            ASSERT_EQ(changed["ok"], true) << changed;
            EXPECT_EQ(changed["virtualDisplay"]["hiDPI"], starts);
            const auto configs = service.configs.get();
            ASSERT_EQ(configs.size(), 1u);
            EXPECT_EQ(configs[0].hiDPI, offersHiDPI);
            EXPECT_EQ(configs[0].startsHiDPI, starts);
            EXPECT_EQ(configs[0].width, 2560);
        }
        EXPECT_EQ(ask({{"command", "removeVirtualDisplay"}, {"selector", stored.idString()}}),
                  (json{{"ok", true}}));
    }
}

// The saved virtual displays come up 0.8 s after the start. A command about virtual displays
// that comes before acts on what that made: the list shows them on, a display removed or
// switched off stays so, and one resized keeps its new size.
TEST_F(Commands, VirtualDisplayCommandsRightAfterTheStartAreNotUndoneByTheLaunchCreation) {
    root = roottest::openRoot(loop, sim::defaultWorld(), "commands.json");
    ASSERT_TRUE(root);
    ASSERT_EQ(root->virtualDisplayServiceIfCreated(), nullptr);
    const auto saved = [](const char* id, const char* name) {
        return VirtualDisplayConfig{
            *platform::Uuid::parse(id), name, 1920, 1080, 60, true, true, std::nullopt};
    };
    const auto removed = saved("0B0B0B0B-0000-4000-8000-000000000001", "Removed");
    const auto switchedOff = saved("0C0C0C0C-0000-4000-8000-000000000002", "Off");
    const auto resized = saved("0D0D0D0D-0000-4000-8000-000000000003", "Resized");
    root->defaults().setData(VirtualDisplayService::kConfigsKey,
                             encodeVirtualDisplayConfigs({removed, switchedOff, resized}));
    // Reads the saved displays, to make them 0.8 s from now.
    auto& server = root->controlServer();
    auto& service = *root->virtualDisplayServiceIfCreated();
    const auto start = [&](const json& request) {
        auto out = std::make_shared<std::optional<std::string>>();
        answerInto(server.response(request.dump()), out).detach(loop);
        return out;
    };
    auto listed = start({{"command", "listVirtualDisplays"}});
    auto removal = start({{"command", "removeVirtualDisplay"}, {"selector", removed.idString()}});
    auto off = start({{"command", "setVirtualDisplay"},
                      {"selector", switchedOff.idString()},
                      {"enabled", false}});
    auto resize = start({{"command", "reconfigureVirtualDisplay"},
                         {"selector", resized.idString()},
                         {"width", 2560},
                         {"height", 1440}});

    const auto rows = await(listed)["virtualDisplays"];
    ASSERT_EQ(rows.size(), 3u) << rows;
    for (const auto& row : rows) EXPECT_EQ(row["active"], true) << row;
    EXPECT_EQ(await(removal), (json{{"ok", true}}));
    EXPECT_EQ(await(off)["virtualDisplay"]["active"], false);
    const auto changed = await(resize);
    ASSERT_EQ(changed["ok"], true) << changed;
    loop.advance(5);

    // Only the resized display is there, at its new size, and it is a stored record's.
    auto& ws = machine().windowServer();
    std::vector<platform::DisplayID> own;
    for (const auto d : ws.onlineDisplays().value_or(std::vector<platform::DisplayID>{}))
        if (ws.vendorNumber(d) == VirtualDisplayService::kVendor) own.push_back(d);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(ws.modelNumber(own[0]), resized.productID());
    EXPECT_EQ(ws.currentMode(own[0])->pixelWidth, 2560u);
    EXPECT_EQ(service.activeConfigIDs.get(), (std::set<std::string>{resized.idString()}));
    ASSERT_EQ(service.configs.get().size(), 2u);
    EXPECT_EQ(service.configs.get()[1].width, 2560);
}

// A virtual display the window server refuses to make because it already holds as many as it
// can gets the same plain answer as any other refusal; the reason is in the log.
TEST_F(Commands, AVirtualDisplayBeyondTheWindowServersLimitIsRefusedPlainlyAndTheLogSaysWhy) {
    open();
    auto& ws = machine().windowServer();
    ASSERT_EQ(ask({{"command", "createVirtualDisplay"},
                   {"name", "Saved"},
                   {"width", 1920},
                   {"height", 1080}})["ok"],
              true);
    ASSERT_EQ(
        ask({{"command", "setVirtualDisplay"}, {"selector", "Saved"}, {"enabled", false}})["ok"],
        true);
    struct Case {
        const char* name;
        bool full;
        json request;
        std::string answer;
    };
    const Case cases[] = {
        {"made while the window server is full",
         true,
         {{"command", "createVirtualDisplay"}, {"width", 1280}, {"height", 720}},
         "virtual display could not be created"},
        {"switched on while it is full",
         true,
         {{"command", "setVirtualDisplay"}, {"selector", "Saved"}, {"enabled", true}},
         "virtual display could not be turned on"},
        {"refused for another reason",
         false,
         {{"command", "createVirtualDisplay"}, {"width", 1280}, {"height", 720}},
         "virtual display could not be created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<platform::VirtualDisplay>> others;
        if (c.full) {
            // Another program's displays fill the window server.
            for (std::uint32_t i = 0; i < platform::kVirtualDisplayLimit; ++i)
                if (auto d =
                        ws.createVirtualDisplay({"Other", 0x1234, i, 1, {300, 200}, 1280, 720}))
                    others.push_back(std::move(d));
            ASSERT_EQ(others.size(), platform::kVirtualDisplayLimit);
        } else {
            ASSERT_TRUE(machine().setFault("vd.create=refuse"));
        }
        const LogMark mark;
        EXPECT_EQ(ask(c.request), failure(c.answer));
        EXPECT_EQ(mark.logged("as it already holds the most it can (16)"), c.full);
        machine().clearFault("vd.create");
        others.clear();
        loop.advance(1);
    }
}

// With every physical display unplugged, the virtual display is the only active one.
TEST_F(Commands, TheOnlyActiveDisplayIsNeitherSwitchedOffNorRemoved) {
    auto world = sim::defaultWorld();
    open(world);
    const auto id = ask({{"command", "createVirtualDisplay"},
                         {"width", 1920},
                         {"height", 1080},
                         {"name", "Solo"}})["virtualDisplay"]["id"];
    for (const auto* key : {"int", "ext4k", "ext1080"}) ASSERT_TRUE(machine().unplug(key));
    loop.advance(2);
    EXPECT_EQ(ask({{"command", "setVirtualDisplay"}, {"selector", "Solo"}, {"enabled", false}}),
              failure("virtual display could not be turned off"));
    EXPECT_EQ(ask({{"command", "removeVirtualDisplay"}, {"selector", "Solo"}}),
              failure("virtual display could not be turned off"));
    const auto listed = ask({{"command", "listVirtualDisplays"}});
    ASSERT_EQ(listed["virtualDisplays"].size(), 1u);
    EXPECT_EQ(listed["virtualDisplays"][0]["id"], id);
    EXPECT_EQ(listed["virtualDisplays"][0]["active"], true);
    for (const auto* key : {"int", "ext4k", "ext1080"}) ASSERT_TRUE(machine().plug(key));
    loop.advance(2);
}

namespace {

DisplayPresetEntry entry(std::string uuid) {
    DisplayPresetEntry e;
    e.id = "6C1E2A3B-0000-4000-8000-000000000001";
    e.displayUUID = std::move(uuid);
    return e;
}

DisplayPreset preset(std::string id, std::string name, std::vector<DisplayPresetEntry> entries) {
    DisplayPreset p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.icon = "star";
    p.displays = std::move(entries);
    return p;
}

}  // namespace

TEST_F(Commands, PresetsAreAppliedAndJudgedByTheirOutcome) {
    open();
    const auto vd = ask({{"command", "createVirtualDisplay"},
                         {"width", 1920},
                         {"height", 1080},
                         {"name", "Side"}})["virtualDisplay"];
    const auto config = root->virtualDisplayServiceIfCreated()->configs.get().at(0);
    // The virtual display's identity as the window server may report it: other case, other
    // last eight digits.
    std::string variant = config.displayUUID();
    for (auto& c : variant) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    variant = variant.substr(0, 28) + "1234abcd";

    auto bright = entry(uuidOf(2));
    bright.brightness = 0.3;
    auto missing = entry("0F0F0F0F-0000-4000-8000-00000000000A");
    auto unwanted = entry("0F0F0F0F-0000-4000-8000-00000000000B");
    unwanted.connected = false;
    auto moved = entry(uuidOf(3));
    moved.arrangementX = -1920;
    moved.arrangementY = 100;
    auto wanted = entry(config.displayUUID());
    wanted.connected = true;
    const std::string kSkips = "11111111-0000-4000-8000-000000000001";
    const std::string kMoves = "11111111-0000-4000-8000-000000000002";
    const std::string kWants = "11111111-0000-4000-8000-000000000003";
    root->presetService().presets = std::vector<DisplayPreset>{
        preset(kSkips, "Skips", {bright, missing, unwanted, entry(variant)}),
        preset(kMoves, "Moves", {moved}), preset(kWants, "Wants", {wanted})};

    const auto listed = ask({{"command", "listPresets"}});
    ASSERT_EQ(listed["presets"].size(), 3u) << listed;
    EXPECT_EQ(listed["presets"][0],
              (json{{"id", kSkips},
                    {"name", "Skips"},
                    {"captures", {"brightness", "connection"}},
                    {"displays", {uuidOf(2), missing.displayUUID, unwanted.displayUUID, variant}},
                    {"active", false}}));

    // Applied: the missing display is skipped, the one it wants off never is, and the virtual
    // display matches under its other spelling.
    const auto applied = ask({{"command", "applyPreset"}, {"selector", "skips"}});
    ASSERT_EQ(applied["ok"], true) << applied;
    EXPECT_EQ(applied["preset"]["active"], true);
    EXPECT_EQ(applied["skippedDisplays"], json::array({missing.displayUUID}));

    // One at a time: a second while the first runs is refused at once.
    ASSERT_TRUE(machine().setFault("ws.config.complete=fail"));
    auto first = send({{"command", "applyPreset"}, {"selector", kMoves}});
    EXPECT_EQ(ask({{"command", "applyPreset"}, {"selector", "Skips"}}),
              failure("another preset is being applied; try again"));
    EXPECT_EQ(await(first),
              failure("preset was not applied; these steps failed: arrangement on " + uuidOf(3)));
    machine().clearFault("ws.config.complete");

    // The connection step fails when the virtual display it wants cannot be made.
    ASSERT_EQ(
        ask({{"command", "setVirtualDisplay"}, {"selector", "Side"}, {"enabled", false}})["ok"],
        true);
    ASSERT_TRUE(machine().setFault("vd.create=refuse"));
    EXPECT_EQ(ask({{"command", "applyPreset"}, {"selector", "Wants"}}),
              failure("could not apply the preset's display connections"));
    EXPECT_EQ(ask({{"command", "listPresets"}})["presets"][2]["active"], false);
    (void)vd;
}

// The ultrawide shown at a mirrored HiDPI size is listed at that size, and a preset of its own
// size ends the mirror: the answer and the machine agree.
TEST_F(Commands, AMirroredSizeIsListedAsItLooksAndANativeChoiceEndsIt) {
    open();
    const auto plugged = machine().plug("uw34");
    ASSERT_TRUE(plugged);
    loop.advance(3);
    const platform::DisplayID uw = *plugged;
    const auto d = display(uw);
    ASSERT_TRUE(d);
    const auto stops = MirroredModeService::beyondCapStops(*d);
    ASSERT_FALSE(stops.empty());
    const auto size = stops[stops.size() / 2];
    const auto native = d->currentDisplayMode.get();
    ASSERT_TRUE(native);
    ASSERT_FALSE(native->isHiDPI);
    auto mirrored = entry(d->displayUUID());
    mirrored.width = size.width;
    mirrored.height = size.height;
    mirrored.isHiDPI = true;
    auto base = entry(d->displayUUID());
    base.width = native->width;
    base.height = native->height;
    base.isHiDPI = false;
    base.refreshRate = native->refreshRate;
    root->presetService().presets = std::vector<DisplayPreset>{
        preset("22222222-0000-4000-8000-000000000001", "Mirrored", {mirrored}),
        preset("22222222-0000-4000-8000-000000000002", "Base", {base})};
    auto& ws = machine().windowServer();
    const auto listed = [&] {
        const auto answer = ask({{"command", "list"}});
        for (const auto& row : answer["displays"])
            if (row["uuid"] == d->displayUUID()) return row["resolution"];
        return json();
    };

    ASSERT_EQ(ask({{"command", "applyPreset"}, {"selector", "Mirrored"}})["ok"], true);
    ASSERT_NE(ws.mirrorMaster(uw), platform::kNullDisplay);
    loop.advance(1);
    auto resolution = listed();
    EXPECT_EQ(resolution["logicalWidth"], size.width) << resolution;
    EXPECT_EQ(resolution["logicalHeight"], size.height);
    EXPECT_EQ(resolution["isHiDPI"], true);

    ASSERT_EQ(ask({{"command", "applyPreset"}, {"selector", "Base"}})["ok"], true);
    EXPECT_EQ(ws.mirrorMaster(uw), platform::kNullDisplay);
    loop.advance(1);
    resolution = listed();
    EXPECT_EQ(resolution["logicalWidth"], native->width) << resolution;
    EXPECT_EQ(resolution["isHiDPI"], false);
    EXPECT_EQ(static_cast<int>(ws.currentMode(uw)->width), native->width);
}

TEST_F(Commands, ImageAdjustmentsAreSetResetAndCheckedAgainstTheDisplay) {
    open();
    auto set =
        ask({{"command", "setImage"}, {"display", 2}, {"setting", "contrast"}, {"value", 12.5}});
    ASSERT_EQ(set["ok"], true) << set;
    EXPECT_EQ(set["image"]["contrast"], 12.5);
    EXPECT_EQ(set["image"]["quantization"], 256);
    EXPECT_EQ(ask({{"command", "getImage"}, {"display", 2}})["image"], set["image"]);
    // 0.5 is not 1: invert stays off, and the answer shows it.
    EXPECT_EQ(ask({{"command", "setImage"},
                   {"display", 2},
                   {"setting", "invert"},
                   {"value", 0.5}})["image"]["invert"],
              false);

    const auto reset = ask({{"command", "resetImage"}, {"display", 2}});
    EXPECT_EQ(reset["image"]["contrast"], 0.0);
    EXPECT_EQ(reset["image"]["quantization"], 256);
    EXPECT_EQ(reset["image"]["invert"], false);

    // The display refuses the tables: saved all the same, and the answer says so.
    ASSERT_TRUE(machine().setFault("ws.gamma.set=refuse"));
    EXPECT_EQ(ask({{"command", "setImage"}, {"display", 3}, {"setting", "gain"}, {"value", -20}}),
              failure("image adjustment was saved, but the display did not take it"));
    EXPECT_EQ(ask({{"command", "getImage"}, {"display", 3}})["image"]["gain"], -20.0);
    EXPECT_EQ(ask({{"command", "resetImage"}, {"display", 3}}),
              failure("image adjustment was saved, but the display did not take it"));
    EXPECT_EQ(ask({{"command", "getImage"}, {"display", 3}})["image"]["gain"], 0.0);
}

// ---- Answers that say done only when it is ----

namespace {

std::uint16_t monitorVCP(const sim::World& world, const char* key, std::uint8_t code) {
    return world.findKey(key)->i2c->monitor->vcp.at(code).current;
}

}  // namespace

// An input must be one the monitor offers; the switch is read back; one that takes the monitor
// away from this machine is answered once the window server has taken it out of the layout.
TEST_F(Commands, AnInputIsCheckedReadBackAndAnsweredAsTheDisplayEndsUp) {
    open();
    const std::string unknown = "'; use a name such as hdmi1 or a number such as 17 or 0x11";
    const std::string notOffered =
        "' is not one of this monitor's inputs: DisplayPort 1 (15), HDMI 1 (17), HDMI 2 (18), "
        "USB-C (27)";
    struct Refused {
        const char* input;
        std::string error;
    };
    for (const auto& c :
         {Refused{"-1", "unknown input '-1" + unknown},
          Refused{"0x-1", "unknown input '0x-1" + unknown},
          Refused{"0x1FF", "input '0x1FF" + notOffered}, Refused{"1", "input '1" + notOffered},
          Refused{"vga2", "input 'vga2" + notOffered}}) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ask({{"command", "setInput"}, {"display", 2}, {"input", c.input}}),
                  failure(c.error));
        EXPECT_EQ(monitorVCP(machine().world(), "ext4k", 0x60), 0x1B);
    }

    // The monitor acknowledges the write but keeps its input: read back, not done.
    ASSERT_TRUE(machine().setFault("ddc.dropWrites@ext4k"));
    EXPECT_EQ(ask({{"command", "setInput"}, {"display", 2}, {"input", "hdmi1"}}),
              failure("The monitor did not take the input change."));
    EXPECT_EQ(monitorVCP(machine().world(), "ext4k", 0x60), 0x1B);
    machine().clearFault("ddc.dropWrites@ext4k");

    // Away from this machine with other displays on: it leaves 3 s later, and the answer says
    // so once it has.
    double took = 0;
    const auto switched =
        ask({{"command", "setInput"}, {"display", 2}, {"input", "HDMI-1"}}, &took);
    ASSERT_EQ(switched["ok"], true) << switched;
    EXPECT_EQ(switched["display"]["connected"], false);
    EXPECT_GE(took, 3.0);
    EXPECT_EQ(monitorVCP(machine().world(), "ext4k", 0x60), 0x11);
    EXPECT_FALSE(machine().windowServer().isOnline(2));
    // Back to this machine by the monitor's own buttons.
    ASSERT_TRUE(machine().monitorInput("ext4k", 0x1B));
    loop.advance(3);
    EXPECT_TRUE(machine().windowServer().isOnline(2));

    // A monitor that reports a high byte of its own with its input reads back by the low one.
    const auto other = ask({{"command", "setInput"}, {"display", 3}, {"input", "dp1"}});
    ASSERT_EQ(other["ok"], true) << other;
    EXPECT_EQ(other["display"]["connected"], false);
    EXPECT_EQ(monitorVCP(machine().world(), "ext1080", 0x60) & 0xFF, 0x0F);
}

TEST_F(Commands, AnInputSwitchOnTheLastActiveDisplayLeavesItConnected) {
    auto world = sim::defaultWorld();
    std::erase_if(world.displays, [](const auto& d) { return d.key != "ext4k"; });
    open(world);
    const auto id = machine().windowServer().onlineDisplays().value().at(0);
    double took = 0;
    const auto switched = ask({{"command", "setInput"}, {"display", id}, {"input", "17"}}, &took);
    ASSERT_EQ(switched["ok"], true) << switched;
    EXPECT_EQ(switched["display"]["connected"], true);
    EXPECT_LT(took, 1.0);  // nothing to wait for
    loop.advance(4);
    EXPECT_EQ(monitorVCP(machine().world(), "ext4k", 0x60), 0x11);
    EXPECT_TRUE(machine().windowServer().isOnline(id));
}

// Extra Brightness on the built-in panel is the overlay's light: with nothing that can draw it,
// it is refused with the reason, and nothing above 100 is taken.
TEST_F(Commands, ExtraBrightnessWithNothingToDrawItIsRefusedWithTheReason) {
    open();
    ASSERT_TRUE(machine().setFault("edr.device=absent"));
    EXPECT_EQ(ask({{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", true}}),
              failure("extra brightness is not eligible for this display: this Mac has no "
                      "graphics device that can draw extended dynamic range"));
    EXPECT_EQ(ask({{"command", "getBrightnessBoost"}, {"display", 1}})["brightnessBoost"],
              (json{{"displayID", 1}, {"eligible", false}, {"enabled", false}}));
    EXPECT_EQ(ask({{"command", "setBrightness"}, {"display", 1}, {"brightness", 150}}),
              failure("extra brightness is disabled for this display"));
    const auto got = ask({{"command", "getBrightness"}, {"display", 1}})["display"];
    EXPECT_EQ(got["brightness"], 60.0);
    EXPECT_EQ(got["maxBrightness"], 100.0);

    // Switched on while it could be drawn: once it cannot, nothing above 100 is taken.
    machine().clearFault("edr.device");
    ASSERT_EQ(ask({{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", true}}),
              (json{{"ok", true}}));
    ASSERT_TRUE(machine().setFault("edr.device=absent"));
    EXPECT_EQ(ask({{"command", "setBrightness"}, {"display", 1}, {"brightness", 150}}),
              failure("extra brightness is not eligible for this display"));
}

// Above 100 the light is the screen's own to give. The answer means the request was taken, and
// comes at once; on the built-in panel what was set stays set, with Extra Brightness on and
// stored on, whether or not the screen has the headroom yet, and once it has, the light comes.
namespace {

struct ExtraLight : Commands, ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(ExtraLight, OnTheBuiltInStaysAsSetWithItsFlag) {
    open();
    const std::string fault = GetParam();
    if (!fault.empty()) {
        ASSERT_TRUE(machine().setFault(fault));
    }
    ASSERT_EQ(ask({{"command", "setBrightnessBoost"}, {"display", 1}, {"enabled", true}}),
              (json{{"ok", true}}));
    loop.advance(0.5);  // the maximum has grown
    double took = 0;
    EXPECT_EQ(ask({{"command", "setBrightness"}, {"display", 1}, {"brightness", 150}}, &took),
              (json{{"ok", true}}));
    EXPECT_LT(took, LumarenControlReply::kHDRPause);
    const auto headroom = [&] {
        for (const auto& s : machine().screens().screens())
            if (s.displayNumber == 1) return s.edrCurrent;
        return 0.0;
    };
    const auto expectAsSet = [&] {
        const auto got = ask({{"command", "getBrightness"}, {"display", 1}})["display"];
        EXPECT_EQ(got["brightness"], 150.0);
        EXPECT_EQ(got["maxBrightness"], 200.0);
        EXPECT_EQ(
            ask({{"command", "getBrightnessBoost"}, {"display", 1}})["brightnessBoost"]["enabled"],
            true);
        for (const auto& d : root->displayManager().displays.get()) {
            if (d->displayID == 1) {
                EXPECT_TRUE(
                    root->defaults().boolForKey("lumaren.BoostEnabled." + d->displayUUID()));
            }
        }
    };
    // Well past the 2 s a screen takes to show its headroom.
    loop.advance(5);
    expectAsSet();
    if (fault.empty()) {
        EXPECT_GT(headroom(), 1.05);
    } else {
        EXPECT_LE(headroom(), 1.05);
    }
    // The screen can give it again; the next screen change re-applies what is stored.
    machine().clearFault("all");
    ASSERT_EQ(machine().run({"unplug", "ext1080"}).status, 0);
    loop.advance(3);
    expectAsSet();
    EXPECT_GT(headroom(), 1.05);
}

INSTANTIATE_TEST_SUITE_P(, ExtraLight,
                         ::testing::Values("", "screens.edrRamp@int=never", "edr.noFrame@int"),
                         [](const auto& info) {
                             const std::string fault = info.param;
                             if (fault.empty()) return std::string("AScreenThatGivesIt");
                             return std::string(fault.find("edrRamp") != std::string::npos
                                                    ? "HeadroomThatNeverComes"
                                                    : "ASurfaceWithoutFrames");
                         });

// The answer to an HDR switch is what the display shows, not the preference just written: a
// display that follows late is not reported as switched.
TEST_F(Commands, HDRIsReadFromTheDisplayNotFromThePreferenceJustWritten) {
    open();
    ASSERT_TRUE(machine().setFault("panel.hdr@ext4k=delay:5"));
    double took = 0;
    EXPECT_EQ(ask({{"command", "setHDR"}, {"display", 2}, {"enabled", true}}, &took),
              failure(kHDRMismatch));
    EXPECT_GE(took, 20 * LumarenControlReply::kHDRPause - 1e-9);
    const json get = {{"command", "getHDR"}, {"display", 2}};
    EXPECT_EQ(ask(get)["hdr"]["enabled"], false);
    loop.advance(5);
    EXPECT_EQ(ask(get)["hdr"]["enabled"], true);
}

// A step of a preset that cannot be taken is a failed step, and the display is left as it was.
// The answer says the preset was partly applied when another step went through, and that it
// was not applied when none did.
TEST_F(Commands, APresetStepThatCannotBeTakenIsAFailedStep) {
    open();
    struct Case {
        const char* name;
        std::optional<std::int64_t> width;
        std::optional<double> x;
        std::optional<double> brightness;  // a step that goes through
        const char* step;
        const char* answer;
    };
    const auto uuid = uuidOf(2);
    const auto mode = machine().windowServer().currentMode(2);
    const auto origin = machine().windowServer().bounds(2).origin;
    constexpr const char* kNone = "preset was not applied";
    constexpr const char* kPart = "preset was partly applied";
    int n = 0;
    for (const auto& c :
         {Case{"no width", 0, {}, {}, "mode_switch", kNone},
          Case{"a negative width", -1920, {}, {}, "mode_switch", kNone},
          Case{"a width no mode has", 100000, {}, {}, "mode_switch", kNone},
          Case{"a place beyond the screen space", {}, 1e12, {}, "arrangement", kNone},
          Case{"a width no mode has, and a brightness", 100000, {}, 0.4, "mode_switch", kPart},
          Case{"a place beyond the screen space, and a brightness",
               {},
               1e12,
               0.4,
               "arrangement",
               kPart}}) {
        SCOPED_TRACE(c.name);
        auto e = entry(uuid);
        if (c.width) {
            e.width = c.width;
            e.height = 1080;
        }
        if (c.x) {
            e.arrangementX = *c.x;
            e.arrangementY = 0;
        }
        e.brightness = c.brightness;
        const std::string id = "22222222-0000-4000-8000-00000000000" + std::to_string(++n);
        root->presetService().presets = std::vector<DisplayPreset>{preset(id, "Odd", {e})};
        EXPECT_EQ(
            ask({{"command", "applyPreset"}, {"selector", id}}),
            failure(std::string(c.answer) + "; these steps failed: " + c.step + " on " + uuid));
        EXPECT_EQ(machine().windowServer().currentMode(2)->id, mode->id);
        EXPECT_EQ(machine().windowServer().bounds(2).origin, origin);
    }
}

// A monitor over DDC/CI takes whole steps: a value between two is truncated to the step below,
// a whole percent stays whole, and the display keeps the value asked (the step below is what
// the monitor makes of it).
TEST_F(Commands, ABrightnessBetweenTwoStepsTakesTheStepBelow) {
    open();
    for (const auto& [asked, taken] : std::vector<std::pair<double, int>>{
             {99.5, 99}, {40.4, 40}, {40.5, 40}, {0.4, 0}, {33, 33}, {29, 29}, {57, 57}}) {
        SCOPED_TRACE(asked);
        ASSERT_EQ(ask({{"command", "setBrightness"}, {"display", 2}, {"brightness", asked}}),
                  (json{{"ok", true}}));
        loop.advance(1);
        EXPECT_EQ(monitorVCP(machine().world(), "ext4k", 0x10), taken);
        EXPECT_EQ(ask({{"command", "getBrightness"}, {"display", 2}})["display"]["brightness"],
                  asked);
    }
}

// Names come in at most 63 characters long, so no list of them outgrows a reply.
TEST_F(Commands, AVirtualDisplayNameIsAtMost63Characters) {
    open();
    const std::string longest(63, 'x');
    // 63 characters of two bytes each still fit; one more does not.
    std::string accented;
    for (int i = 0; i < 63; ++i) accented += "\u00e9";
    for (const auto& [name, fits] :
         std::vector<std::pair<std::string, bool>>{{longest, true},
                                                   {accented, true},
                                                   {longest + "x", false},
                                                   {std::string(7900, 'n'), false}}) {
        SCOPED_TRACE(name.size());
        const auto created = ask({{"command", "createVirtualDisplay"},
                                  {"width", 1920},
                                  {"height", 1080},
                                  {"name", name}});
        if (fits) {
            EXPECT_EQ(created["virtualDisplay"]["name"], name) << created;
        } else {
            EXPECT_EQ(created, failure("name must be at most 63 characters"));
        }
    }
    EXPECT_EQ(root->virtualDisplayServiceIfCreated()->configs.get().size(), 2u);
}

// The app's own virtual displays have no monitor behind them: their brightness goes by software
// from the start, and no read ever goes out for them.
TEST_F(Commands, AVirtualDisplayIsNeverAskedOverDDC) {
    open();
    const auto created =
        ask({{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}});
    const auto id = created["virtualDisplay"]["displayID"].get<platform::DisplayID>();
    loop.advance(2);
    const auto rows = ask({{"command", "list"}})["displays"];
    for (const auto& row : rows) {
        if (row["id"] == id) {
            EXPECT_EQ(row["brightnessBackend"], "software") << row;
        }
    }
    ASSERT_EQ(ask({{"command", "setBrightness"}, {"display", id}, {"brightness", 40}}),
              (json{{"ok", true}}));
    loop.advance(2);
    for (const auto& record : machine().events().ofKind("ddc.vcp"))
        EXPECT_NE(record.value("display", 0u), id) << record;
}

// Nor is a virtual display probed for speakers: it has none, and each probe only logged that
// it got no reply, once as it came and again when the display list read it a second time.
TEST_F(Commands, AVirtualDisplayGetsNoVolumeProbe) {
    open();
    const std::string name = "Speakerless Canvas";
    const auto created = ask(
        {{"command", "createVirtualDisplay"}, {"width", 1920}, {"height", 1080}, {"name", name}});
    ASSERT_EQ(created["ok"], true) << created;
    const auto id = created["virtualDisplay"]["displayID"].get<platform::DisplayID>();
    // Past the display list's second read of a new display.
    loop.advance(5);
    ASSERT_TRUE(display(id));
    EXPECT_FALSE(display(id)->volumeSupported.get());
    for (const auto& line : platform::Log::processLines())
        EXPECT_FALSE(line.find(name) != std::string::npos &&
                     line.find("volume probe") != std::string::npos)
            << line;
}

// The display toggle records, while it holds a display out, the state of the others: with it
// each one's HDR preference where the display has the HDR switch.
TEST_F(Commands, TheDisplayToggleRecordsTheHDRPreferenceOfDisplaysThatHaveTheSwitch) {
    open();
    ASSERT_EQ(ask({{"command", "setHDR"}, {"display", 2}, {"enabled", true}})["ok"], true);
    ASSERT_EQ(ask({{"command", "disconnectDisplay"}, {"display", 3}})["ok"], true);
    auto& toggle = root->displayToggle();
    toggle.reconcile();
    std::map<platform::DisplayID, std::optional<bool>> recorded;
    for (const auto& state : toggle.baselineModes()) recorded[state.id] = state.hdr;
    EXPECT_EQ(recorded,
              (std::map<platform::DisplayID, std::optional<bool>>{{1, std::nullopt}, {2, true}}));
}
