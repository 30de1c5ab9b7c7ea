// Extra Brightness in the real app: flagged displays come back boosted at start, the built-in
// panel brightens through its extended-range surface, the 4K in HDR through gamma, the 4K goes
// off when the system takes it out of HDR, and the surface is closed when the app quits.
#include <cmath>
#include <sstream>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/World.hpp"

using namespace lumaren::testing;
using namespace lumaren::testing::e2e;

namespace {

std::vector<nlohmann::json> appEvents(const std::string& kind, pid_t pid) {
    std::vector<nlohmann::json> out;
    const auto shown = run(LUMAREN_SIM_PATH, {"events"}, appEnvironment());
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object() && e.value("kind", "") == kind && e.value("pid", 0) == pid)
            out.push_back(std::move(e));
    }
    return out;
}

nlohmann::json listedDisplay(const std::string& uuid) {
    const auto listed = ask({"display", "list"});
    if (listed.is_object() && listed.contains("displays"))
        for (const auto& d : listed["displays"])
            if (d.value("uuid", "") == uuid) return d;
    return nlohmann::json::object();
}

double maxBrightnessOf(const std::string& uuid) {
    return listedDisplay(uuid).value("maxBrightness", -1.0);
}

// The factor of the app's surface over the display, as lumaren-sim shows it; 0 without one.
double surfaceFactor(int display) {
    const auto shown = run(LUMAREN_SIM_PATH, {"show"}, appEnvironment());
    const auto world = nlohmann::json::parse(shown.out, nullptr, false);
    if (!world.is_object()) return 0;
    for (const auto& s : world.value("/live/surfaces"_json_pointer, nlohmann::json::array()))
        if (s.value("display", 0) == display) return s.value("factor", 0.0);
    return 0;
}

bool near(double a, double b, double tolerance) {
    return std::abs(a - b) <= tolerance;
}

// The app's first write of display `display`'s tables after record `since` whose top is `top`.
bool gammaTopOf(int display, double top, std::uint64_t since) {
    return waitEventWhere("ws.gamma", {"display=" + std::to_string(display)}, since,
                          [&](const nlohmann::json& r) {
                              return r.contains("last") &&
                                     near(r["last"][0].get<double>(), top, 1e-3);
                          })
        .is_object();
}

}  // namespace

TEST(BoostEndToEnd, FlaggedDisplaysComeBackBoostedAndTheMonitorGoesOffWithItsHDR) {
    auto world = lumaren::sim::defaultWorld();
    auto& uhd = *world.findKey("ext4k");
    (*uhd.panel)["prefersHDR"] = true;
    (*uhd.panel)["hdrActive"] = true;
    const std::string builtinUUID = world.findKey("int")->identity.uuid.value();
    const std::string uhdUUID = uhd.identity.uuid.value();
    writeFile(worldFile(), lumaren::sim::worldToJson(world).dump());
    {
        lumaren::platform::UserDefaults defaults(defaultsFile());
        defaults.setBool("lumaren.BoostEnabled." + builtinUUID, true);
        defaults.setBool("lumaren.BoostEnabled." + uhdUUID, true);
    }

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    // Logged as each comes back; the maximum grows in an animation the app's rest waits for.
    ASSERT_TRUE(app.waitForLog("display 1: Extra Brightness on")) << app.log();
    ASSERT_TRUE(app.waitForLog("display 2: Extra Brightness on")) << app.log();
    ASSERT_TRUE(rest());
    EXPECT_EQ(maxBrightnessOf(builtinUUID), 200) << listedDisplay(builtinUUID);
    EXPECT_EQ(maxBrightnessOf(uhdUUID), 200) << listedDisplay(uhdUUID);

    // The built-in panel at its top, and the surface over it following the headroom to 3.2.
    auto since = lastEventSeq();
    auto set = run(LUMARENCTL_PATH, {"brightness", "set", builtinUUID, "150"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(waitEventWhere("brightness.native", {"display=1"}, since, [](const auto& r) {
                    return r["value"] == 1.0;
                }).is_object());
    EXPECT_EQ(worldDisplay("int").value("/native/value"_json_pointer, 0.0), 1.0);
    EXPECT_TRUE(waitEventWhere("edr.surface", {"display=1"}, since, [](const auto& r) {
                    return near(r.value("factor", 0.0), std::sqrt(3.2), 0.006);
                }).is_object());
    EXPECT_NEAR(surfaceFactor(1), std::sqrt(3.2), 0.006);

    // The 4K in HDR runs on software gamma: 150 of 200 is a gamma boost, 40 a plain dimmer.
    ASSERT_TRUE(app.waitForLog("display 2: HDR mode on, brightness routed to software gamma"))
        << app.log();
    EXPECT_EQ(listedDisplay(uhdUUID).value("brightnessBackend", ""), "software");
    for (const auto& [percent, top] :
         std::vector<std::pair<std::string, double>>{{"150", 1.3704}, {"40", 0.4}}) {
        since = lastEventSeq();
        set = run(LUMARENCTL_PATH, {"brightness", "set", uhdUUID, percent});
        ASSERT_EQ(set.code, 0) << set.err;
        EXPECT_TRUE(gammaTopOf(2, top, since)) << percent;
        EXPECT_TRUE(near(tableTop("ext4k"), top, 1e-3)) << tableTop("ext4k");
    }

    // The system takes the 4K out of HDR: its headroom goes, Extra Brightness with it, and the
    // monitor itself shows the 40 again.
    since = lastEventSeq();
    const auto off = run(LUMAREN_SIM_PATH, {"hdr", "ext4k", "off"}, appEnvironment());
    ASSERT_EQ(off.code, 0) << off.err;
    const auto flagOff = [&] {
        lumaren::platform::UserDefaults defaults(defaultsFile());
        return defaults.objectExists("lumaren.BoostEnabled." + uhdUUID) &&
               !defaults.boolForKey("lumaren.BoostEnabled." + uhdUUID);
    };
    // Switched off once the headroom has stayed away a moment; the maximum folds back in an
    // animation the app's rest waits for, and the monitor is written the 40 again.
    ASSERT_TRUE(app.waitForLog("display 2: headroom lost, Extra Brightness switched off"))
        << app.log();
    EXPECT_TRUE(whenFilesChange(defaultsFile().parent_path(), flagOff));
    EXPECT_TRUE(monitorTook(2, 40, since)) << app.log();
    EXPECT_EQ(monitorBrightness("ext4k"), 40);
    EXPECT_TRUE(gammaTopOf(2, 1, since));
    ASSERT_TRUE(rest());
    EXPECT_EQ(maxBrightnessOf(uhdUUID), 100) << listedDisplay(uhdUUID);
    EXPECT_EQ(tableTop("ext4k"), 1);
    EXPECT_EQ(maxBrightnessOf(builtinUUID), 200);

    // Quitting closes the surface: no brightened screen outlives the app.
    ASSERT_FALSE(appEvents("edr.surface", app.pid()).empty());
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
    const auto surfaces = appEvents("edr.surface", app.pid());
    ASSERT_FALSE(surfaces.empty());
    EXPECT_EQ(surfaces.back().value("op", ""), "close") << surfaces.back();
    EXPECT_EQ(surfaces.back().value("display", 0), 1);
}
