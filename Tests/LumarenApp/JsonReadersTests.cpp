// Every reader of JSON from outside the process (the user's files, the simulated machine's files
// and socket, control requests and answers, the web service's answers) against what a buggy
// script or a broken disk may leave: each one sets aside what it can't read, as it sets aside any
// bad value, and nothing it hands on is nested deeper than a copy or a dump can walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ControlProtocol/LumarenControlRequest.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"
#include "LumarenApp/color/DisplayColorMode.hpp"
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"
#include "LumarenApp/presets/DisplayPreset.hpp"
#include "Platform/Runtime/Base64.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/UserDefaults.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/SimEventLog.hpp"
#include "Platform/Sim/World.hpp"
#include "Platform/Sim/WorldStore.hpp"
#include "Support/TestSupport.hpp"
#include "VyCore/HTTPClient.hpp"
#include "VyCore/KVStore.hpp"

namespace lumaren {
namespace {

using lumaren::testing::readFile;
using lumaren::testing::sandbox;
using lumaren::testing::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;

// A JSON value made with nlohmann, with the string "@" written as `value` instead.
std::string with(const json& around, const std::string& value) {
    // The replacement happens in the dumped text, so nlohmann never has to hold or dump the deep
    // value itself.
    std::string text = around.dump();
    // The search includes the quotes, so the whole string goes and raw JSON takes its place:
    // {"x":"@"} with [[]] becomes {"x":[[]]}. Only the first mark is replaced.
    const auto at = text.find("\"@\"");
    // An ASSERT can't stand in a function that returns a value. With no mark, this reports the
    // failure and replace then throws out_of_range.
    EXPECT_NE(at, std::string::npos);
    return text.replace(at, 3, value);
}

// An empty list gives an empty string, so an outcome with nothing set aside ends right after its
// "set aside " heading.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "; ") + item;
    return out;
}

// The healthy neighbour: it stands before the bad preset in the same array and must still come
// through by name.
const char* const kGoodPreset =
    R"({"id":"0A1B2C3D-0000-4000-8000-00000000000A","name":"Kept","icon":"i","displays":[]})";
// Plays the same part for the virtual displays, where it is record 0.
const char* const kGoodConfig =
    R"({"id":"12345678-9ABC-DEF0-1122-334455667788","name":"Kept","width":1920,"height":1080,)"
    R"("refreshRate":60,"hiDPI":false,"autoCreate":true})";

// What the presets file reader makes of `text`: the presets it read, then what it set aside.
std::string presetsRead(const std::string& text) {
    // The reader reports each preset it drops here, while its return value fails only when the
    // file as a whole is refused.
    std::vector<std::string> setAside;
    const auto decoded = decodePresetsFile(text, &setAside);
    // Only the first 40 characters of an error are kept, so an expectation needn't repeat a long
    // parser message.
    if (!decoded) return "refused: " + decoded.error().substr(0, 40);
    std::vector<std::string> names;
    for (const auto& p : *decoded) names.push_back(p.name);
    return "read " + joined(names) + " | set aside " + joined(setAside);
}

// Unlike the presets, what is set aside comes as pairs of key and reason, written here as "deep:
// it holds ...".
std::string settingsRead(const std::string& text) {
    platform::UserDefaults::SetAside setAside;
    const auto parsed = platform::UserDefaults::parse(text, &setAside);
    if (!parsed) return "refused: " + parsed.error().substr(0, 40);
    std::vector<std::string> keys, aside;
    for (const auto& [key, value] : *parsed) keys.push_back(key);
    for (const auto& [key, why] : setAside) aside.push_back(key + ": " + why);
    return "read " + joined(keys) + " | set aside " + joined(aside);
}

// The records travel as encoded bytes inside the settings file. Their nesting is therefore out of
// sight of the settings parser, and it is the decoder of the configurations that has to set the
// deep record aside.
std::string virtualDisplaysRead(const std::string& data) {
    // As the app reads them: data under their key in the settings file.
    const auto text =
        with(json{{"lumaren.VirtualDisplayConfigs", "@"}},
             platform::UserDefaults::encodeData(platform::Data(data.begin(), data.end())).dump());
    const auto parsed = platform::UserDefaults::parse(text);
    if (!parsed) return "refused: " + parsed.error().substr(0, 40);
    const auto bytes =
        platform::UserDefaults::decodeData(parsed->at("lumaren.VirtualDisplayConfigs"));
    const auto decoded = decodeVirtualDisplayConfigs(std::vector<std::uint8_t>(*bytes));
    std::vector<std::string> names;
    for (const auto& c : decoded.configs) names.push_back(c.name);
    return "read " + joined(names) + " | set aside " + joined(decoded.problems);
}

std::string storeRead(const std::string& text) {
    const auto dir = sandbox() / "data";
    // A copy left by an earlier call would otherwise be listed under "kept" as if this read had
    // made it.
    fs::remove_all(dir);
    writeFile(dir / "data.json", text);
    // The fixed time makes the name of the copy predictable: it ends in corrupt-1700000000.
    platform::ManualClock clock{1700000000};
    vy::KVStore store(dir / "data.json", clock);
    std::vector<std::string> keys, copies;
    for (const auto& [key, value] : store.all()) keys.push_back(key + "=" + value);
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "data.json") copies.push_back(e.path().filename());
    // Read again from what it wrote: the copy is made once.
    vy::KVStore again(dir / "data.json", clock);
    return "read " + joined(keys) + " | kept " + joined(copies) + " | again " +
           std::to_string(again.all().size());
}

// The line under test stands between two good ones, so "a; c" shows both that it was dropped and
// that reading went on after it.
std::string eventsRead(const std::string& line) {
    const auto file = sandbox() / "events.jsonl";
    writeFile(file, R"({"seq":1,"kind":"a"})"
                    "\n" +
                        line + "\n" + R"({"seq":3,"kind":"c"})" + "\n");
    std::vector<std::string> kinds;
    // A record that was kept but has no kind appears as "?", so it can't slip through unnoticed.
    for (const auto& record : sim::SimEventLog::readFile(file))
        kinds.push_back(record.value("kind", std::string("?")));
    return "read " + joined(kinds);
}

// Here one bad value costs the whole file: the outcome tells a world that was read from one that
// was moved aside and replaced by the default, and both from a load that failed.
std::string worldRead(const std::string& text) {
    const auto file = sandbox() / "world.json";
    fs::remove(file);
    writeFile(file, text);
    const auto loaded = sim::loadWorldFile(file);
    if (!loaded) return "failed: " + loaded.error();
    return loaded->movedAside ? "set aside, default world" : "read";
}

// A request is one message, so it is read or refused whole, and the full reason is compared.
std::string requestRead(const std::string& line) {
    const auto request = control::LumarenControlRequest::decode(line);
    return request ? "read" : "refused: " + request.error().reason;
}

std::string answerRead(const std::string& line) {
    const auto response = control::LumarenControlResponse::decode(line);
    return response ? "read" : "refused: " + response.error().reason;
}

// A value nested far deeper than any record: about 400 KB of brackets.
const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');

// The brackets of the deep value balance, so depth alone is what each reader objects to. Readers
// of several records must keep the good ones, while readers of a single message refuse it
// entirely.
TEST(JsonReaders, AValueNestedFarTooDeeplyIsSetAsideByEveryReader) {
    // The reader is a std::function because the rows mix named functions with lambdas, whose
    // literals it converts to std::string.
    struct Case {
        const char* reader;
        std::function<std::string(const std::string&)> read;
        std::string input;
        std::string outcome;
    };
    // The depth sits far inside an otherwise complete preset, at the path of a display's colour
    // profile. The name stays readable and is expected in the message.
    const std::string deepPreset =
        with(json::parse(R"({"id":"0A1B2C3D-0000-4000-8000-00000000000B","name":"Deep","icon":"i",)"
                         R"("displays":[{"id":"0A1B2C3D-0000-4000-8000-00000000000C",)"
                         R"("displayUUID":"D","color":{"profile":{"path":"@"}}}]})"),
             kDeep);
    // Here the deep value replaces the name itself, and the expected message identifies the record
    // by its position alone.
    const std::string deepConfig =
        with(json::parse(R"({"id":"12345678-9ABC-DEF0-1122-334455667789","name":"@","width":1920,)"
                         R"("height":1080,"refreshRate":60,"hiDPI":false,"autoCreate":true})"),
             kDeep);
    // Starting from the default world leaves the panel of the first display as the only thing
    // wrong with the file.
    auto world = sim::worldToJson(sim::defaultWorld());
    world["displays"][0]["panel"] = "@";
    const std::string deepField = with(json{{"x", "@"}}, kDeep);
    // Shared by the three readers that explain themselves, so a change of the limit or its wording
    // is made once.
    const std::string tooDeep = "a value nested more than 64 deep";

    // The positions count differently: the second preset is "preset 2", counted from one, while
    // the second virtual display is "record 1", counted from zero.
    const std::vector<Case> cases = {
        {"presets file", presetsRead, std::string("[") + kGoodPreset + "," + deepPreset + "]",
         "read Kept | set aside preset 2 (\"Deep\"): it holds " + tooDeep},
        {"settings file", settingsRead, with(json{{"kept", 1}, {"deep", "@"}}, kDeep),
         "read kept | set aside deep: it holds " + tooDeep},
        {"virtual displays in the settings", virtualDisplaysRead,
         std::string("[") + kGoodConfig + "," + deepConfig + "]",
         "read Kept | set aside record 1: it holds " + tooDeep},
        {"services' store", storeRead, with(json{{"install_id", "kept"}, {"deep", "@"}}, kDeep),
         "read install_id=kept | kept data.json.corrupt-1700000000 | again 1"},
        {"event log", eventsRead, with(json{{"seq", 2}, {"kind", "b"}, {"x", "@"}}, kDeep),
         "read a; c"},
        {"world file", worldRead, with(world, kDeep), "set aside, default world"},
        {"control request", requestRead, with(json{{"command", "list"}, {"x", "@"}}, kDeep),
         "refused: not JSON"},
        {"control answer", answerRead, with(json{{"ok", true}, {"x", "@"}}, kDeep),
         "refused: not JSON"},
        {"web service's answer",
         [](const std::string& text) { return vy::parseJSON(text) ? "read" : "refused"; },
         deepField, "refused"},
        {"saved colour mode",
         [](const std::string& text) { return SavedColorMode::decode(text) ? "read" : "refused"; },
         deepField, "refused"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one EXPECT; being no ASSERT, it
        // lets the later readers run too.
        SCOPED_TRACE(c.reader);
        EXPECT_EQ(c.read(c.input), c.outcome);
    }
}

}  // namespace
}  // namespace lumaren
