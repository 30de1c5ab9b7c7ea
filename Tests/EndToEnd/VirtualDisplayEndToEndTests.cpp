// The user's virtual displays and mirrored HiDPI in the real app: an ultra-wide monitor with a
// remembered size comes up mirrored and an automatic HiDPI record comes up in HiDPI; quitting
// ends both and keeps what is stored; a restart brings both back; after a crash the next start
// puts the layout back and mirrors nothing.
#include <fstream>
#include <sstream>

#include "EndToEnd/AppProcess.hpp"
#include "Platform/Runtime/Base64.hpp"

using namespace lumaren::testing;
using namespace lumaren::testing::e2e;

namespace {

constexpr std::uint32_t kOwnVendor = 0xEEEE;
constexpr std::uint32_t kMirrorSerial = 0x4D495252;
constexpr std::uint32_t kRecordProduct = 0x12345678;
const char* const kAutoCreatedRecord =
    R"([{"id":"12345678-9ABC-DEF0-1122-334455667788","name":"Studio","width":2560,)"
    R"("height":1440,"refreshRate":60,"hiDPI":true,"autoCreate":true,"startsHiDPI":true}])";

nlohmann::json readDefaults() {
    return nlohmann::json::parse(readFile(defaultsFile()), nullptr, false);
}

nlohmann::json world() {
    const auto shown = run(LUMAREN_SIM_PATH, {"show"}, appEnvironment());
    return nlohmann::json::parse(shown.out, nullptr, false);
}

// The mode a display shows: the newest layer of its configuration that sets one.
nlohmann::json currentMode(const nlohmann::json& d) {
    std::optional<int> id;
    const auto& config = d["config"];
    for (const auto& a : config.value("appOnly", nlohmann::json::array()))
        if (a.contains("mode")) id = a["mode"].get<int>();
    if (!id && config["session"].contains("mode")) id = config["session"]["mode"].get<int>();
    if (!id && config["permanent"].contains("mode")) id = config["permanent"]["mode"].get<int>();
    if (!id) id = d["modes"]["default"].get<int>();
    for (const auto& m : d["modes"]["table"])
        if (m["id"] == *id) return m;
    return nlohmann::json::object();
}

struct Shown {
    bool mirrored = false;        // uw34 mirrors one of the app's mirror displays
    bool mirrorDisplay = false;   // such a display is in the layout
    bool virtualHiDPI = false;    // the record's display is there, in its HiDPI mode
    bool virtualDisplay = false;  // the record's display is there at all
};

Shown shown() {
    Shown s;
    const auto w = world();
    if (!w.is_object()) return s;
    std::map<std::string, nlohmann::json> byKey;
    for (const auto& d : w["displays"]) byKey[d["key"]] = d;
    for (const auto& [key, d] : byKey) {
        if (d["kind"] != "virtual" || !d["virtual"].value("live", false)) continue;
        const auto& id = d["identity"];
        if (id["vendor"] != kOwnVendor) continue;
        if (id["serial"] == kMirrorSerial) s.mirrorDisplay = true;
        if (id["model"] == kRecordProduct) {
            s.virtualDisplay = true;
            const auto mode = currentMode(d);
            s.virtualHiDPI = mode.value("density", 1.0) == 2.0 && mode.value("width", 0) == 1280;
        }
    }
    if (auto uw = byKey.find("uw34"); uw != byKey.end()) {
        const auto mirror = uw->second["config"]["session"].value("mirror", std::string());
        if (auto m = byKey.find(mirror); m != byKey.end())
            s.mirrored = m->second["identity"]["serial"] == kMirrorSerial;
    }
    return s;
}

std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    const auto listed = run(LUMAREN_SIM_PATH, {"events"}, appEnvironment());
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        auto e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object()) out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

TEST(VirtualDisplayEndToEnd, MirroredAndVirtualDisplaysComeUpGoAtQuitAndComeBack) {
    const auto plugged = run(LUMAREN_SIM_PATH, {"plug", "uw34"}, appEnvironment());
    ASSERT_EQ(plugged.code, 0) << plugged.err;
    const std::string uw = worldDisplay("uw34")["identity"]["uuid"];
    const std::string record(kAutoCreatedRecord);
    writeDefaults({{"lumaren.mirroredLooksLike", {{uw, "3008x1259"}}},
                   {"lumaren.VirtualDisplayConfigs",
                    {{"$data", lumaren::platform::base64Encode({record.begin(), record.end()})}}}});

    {
        const auto since = lastEventSeq();
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        // The mirror is logged once it is set up; the record's display is in its HiDPI mode
        // after one of the app's transactions.
        EXPECT_TRUE(app.waitForLog("mirrored physical")) << app.log();
        EXPECT_TRUE(shown().mirrored);
        EXPECT_TRUE(afterTransactions(since, [] { return shown().virtualHiDPI; })) << app.log();

        EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
        // The app's own unmirror of uw34, and both displays released.
        const auto uwNumber = worldDisplay("uw34")["number"].get<int>();
        bool unmirrored = false;
        for (const auto& e : events())
            if (e.value("kind", "") == "ws.transaction" && e.value("pid", 0) == app.pid() &&
                e.value("result", "") != "fail")
                for (const auto& c : e.value("changes", nlohmann::json::array()))
                    unmirrored = unmirrored || (c.value("display", 0) == uwNumber &&
                                                c.contains("mirror") && c["mirror"] == 0);
        EXPECT_TRUE(unmirrored);
        int released = 0;
        std::string seen;
        for (const auto& e : events())
            if (e.value("kind", "").starts_with("vd.")) {
                seen += e.dump() + "\n";
                if (e.value("kind", "") == "vd.release" && e.value("reason", "") == "released")
                    ++released;
            }
        EXPECT_EQ(released, 2) << seen;
        const auto after = shown();
        EXPECT_FALSE(after.mirrored);
        EXPECT_FALSE(after.mirrorDisplay);
        EXPECT_FALSE(after.virtualDisplay);
        const auto stored = readDefaults();
        EXPECT_EQ(stored.value("/lumaren.mirroredLooksLike"_json_pointer, nlohmann::json()),
                  nlohmann::json({{uw, "3008x1259"}}));
        EXPECT_TRUE(stored.contains("lumaren.VirtualDisplayConfigs"));
    }

    // A restart brings both back; then the app is killed with both up.
    {
        const auto since = lastEventSeq();
        App app;
        ASSERT_TRUE(app.answering()) << app.log();
        // The mirror is logged once it is set up; the record's display is in its HiDPI mode
        // after one of the app's transactions.
        EXPECT_TRUE(app.waitForLog("mirrored physical")) << app.log();
        EXPECT_TRUE(shown().mirrored);
        EXPECT_TRUE(afterTransactions(since, [] { return shown().virtualHiDPI; })) << app.log();
        EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    }

    // After the crash the layout goes back and nothing is mirrored; the record comes back.
    const auto since = lastEventSeq();
    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    EXPECT_TRUE(afterTransactions(since, [] { return shown().virtualHiDPI; })) << app.log();
    const auto s = shown();
    EXPECT_FALSE(s.mirrored);
    EXPECT_FALSE(s.mirrorDisplay);
    EXPECT_FALSE(readDefaults().contains("lumaren.mirroredLooksLike"));
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}
