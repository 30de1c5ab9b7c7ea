/*
 * Runs the shortcut actions and queries against a control server whose replies are scripted, all
 * in one process on a hand-driven loop. An action or query turns into one request line, the server
 * passes it to the script, and the reply comes back as a value or an error. Tests fill in the
 * replies, run a task with finish() and compare what lastRequest() decodes. The actions are not
 * handed a server, so one has to be started first, and TearDown stops it so that the next test
 * begins without one. The last test enters one level higher, through the handler that the actions
 * publish to the system's host.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ControlProtocol/LumarenControlModel.hpp"
#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/control/LumarenControlServer.hpp"
#include "LumarenApp/control/ShortcutsActions.hpp"

using namespace lumaren;
using namespace lumaren::control;
using lumaren::displaytest::run;
using platform::ShortcutsOutcome;
using platform::ShortcutsRequest;
using platform::Task;

namespace {

const std::string kDisplayUUID = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
// In upper case on purpose: tests pass the same UUID in lower case and expect this form in what is
// sent and returned.
const std::string kPresetUUID = "5C1D7B0E-3F0A-4E55-9B1E-2A77C0D1E9F4";

// The server's reply, scripted per command; every request line it gets is kept.
struct ShortcutScript {
    // The raw lines in the order they arrived. Tests compare its size before and after a step to
    // prove that a request was sent, or that none was.
    std::vector<std::string> lines;
    // Keyed by the command's text in the protocol, such as setBrightness. The values carry no line
    // end, since scripted() adds it.
    std::map<std::string, std::string> replies;
};

// The coroutine takes the line by value, so its frame owns the text. It keeps only a pointer to
// the script, which must therefore outlive the server that calls it.
Task<std::string> scripted(ShortcutScript* script, std::string line) {
    // Kept before decoding, so a line that cannot be decoded is counted too.
    script->lines.push_back(line);
    const auto request = LumarenControlRequest::decode(line);
    // An undecodable line is looked up as a question mark and, like any command without a scripted
    // reply, gets a plain success.
    const std::string command = request ? std::string(toText(request->command)) : "?";
    const auto it = script->replies.find(command);
    co_return it != script->replies.end() ? it->second + "\n" : std::string("{\"ok\":true}\n");
}

// The server is declared last because it uses the loop and its handler points at the script. Both
// are still there when it is destroyed.
struct ShortcutsTest : ::testing::Test {
    platform::ManualMainLoop loop;
    ShortcutScript script;
    std::shared_ptr<LumarenControlServer> server;

    void startServer() {
        // The handler holds the address of this fixture's script, so replies changed after the
        // start apply from the next request on.
        server = LumarenControlServer::create(
            loop, [s = &script](std::string line) { return scripted(s, std::move(line)); },
            (lumaren::testing::sandbox() / "run" / "shortcuts.sock").string());
        ASSERT_TRUE(server->start());
    }
    void TearDown() override {
        // Tests that start no server leave the pointer null. The loop runs once more after the
        // reset, so that work still queued ends while the script exists.
        if (server) server->stop();
        server.reset();
        loop.runUntilIdle();
    }

    template <class T>
    T finish(Task<T> task) {
        // Starts the task and returns a holder that is filled when it ends. Nothing moves on the
        // loop by itself, so the next line has to run it before the value is read.
        auto out = run(loop, std::move(task));
        loop.runUntilIdle();
        EXPECT_TRUE(out->value) << "the task did not end";
        return std::move(*out->value);
    }
    // The request the server got last, decoded back.
    LumarenControlRequest lastRequest() {
        EXPECT_FALSE(script.lines.empty());
        // Comparing decoded requests rather than text keeps the tests free of the order of the
        // JSON fields. A line that does not decode throws here and fails the test.
        return LumarenControlRequest::decode(script.lines.back()).value();
    }
};

// Only the UUID is expected in the requests, as their selector. The name is for display.
const DisplayEntity kDisplay{kDisplayUUID, "Studio"};

// The remaining fields keep their defaults, so a comparison with this also shows whether an action
// filled in something it should not.
LumarenControlRequest commandOnly(LumarenControlRequest::Command command) {
    LumarenControlRequest r;
    r.command = command;
    return r;
}

// The start of every request aimed at one display; a case then adds the field its action sets.
LumarenControlRequest expected(LumarenControlRequest::Command command) {
    auto r = commandOnly(command);
    r.selector = kDisplayUUID;
    return r;
}

// Parameters are for running an action and identifiers for resolving entities. Both default to
// empty, so a suggest request needs just the kind and the entity's name.
ShortcutsRequest hostRequest(ShortcutsRequest::Kind kind, std::string name,
                             std::map<std::string, platform::ShortcutsValue> parameters = {},
                             std::vector<std::string> identifiers = {}) {
    ShortcutsRequest r;
    r.kind = kind;
    r.name = std::move(name);
    r.parameters = std::move(parameters);
    r.identifiers = std::move(identifiers);
    return r;
}

}  // namespace

TEST_F(ShortcutsTest, EachActionSendsItsOneRequestThroughTheRunningServer) {
    using C = LumarenControlRequest::Command;
    // Takes the request by value and returns the changed copy, so a case can be written as one
    // expression in the table.
    auto with = [](LumarenControlRequest r, auto change) {
        change(r);
        return r;
    };
    struct Case {
        std::string action;
        // A plain function pointer, so the lambdas below capture nothing and reach kDisplay as a
        // namespace constant. The task is only made when the loop calls it, by which time the
        // server is running.
        Task<ShortcutsActionResult> (*perform)();
        LumarenControlRequest request;
    };
    const std::vector<Case> cases = {
        {"ApplyPresetIntent",
         [] {
             return ApplyPresetIntent{
                 {*platform::Uuid::parse("5c1d7b0e-3f0a-4e55-9b1e-2a77c0d1e9f4"), "Evening"}}
                 .perform();
         },
         // The preset's UUID in the standard upper-case form.
         with(commandOnly(C::applyPreset), [](auto& r) { r.selector = kPresetUUID; })},
        // Unchanged: no clamping, no rounding.
        {"SetBrightnessIntent",
         [] {
             // 150.5 is above the 100 that the server's refusal in a later test names as the
             // limit, and it has a fraction, so clamping or rounding would both show.
             return SetBrightnessIntent{kDisplay, 150.5}.perform();
         },
         with(expected(C::setBrightness), [](auto& r) { r.brightness = 150.5; })},
        {"GetBrightnessIntent", [] { return GetBrightnessIntent{kDisplay}.perform(); },
         expected(C::getBrightness)},
        {"SetExtraBrightnessIntent",
         [] {
             return SetExtraBrightnessIntent{kDisplay, true}.perform();
         },
         with(expected(C::setBrightnessBoost), [](auto& r) { r.enabled = true; })},
        {"SetHDRIntent",
         [] {
             return SetHDRIntent{kDisplay, false}.perform();
         },
         with(expected(C::setHDR), [](auto& r) { r.enabled = false; })},
        {"DisconnectDisplayIntent", [] { return DisconnectDisplayIntent{kDisplay}.perform(); },
         expected(C::disconnectDisplay)},
        {"ReconnectDisplayIntent", [] { return ReconnectDisplayIntent{kDisplay}.perform(); },
         expected(C::connectDisplay)},
        // The input text goes as it is, even empty: the server decides.
        {"SetDisplayInputIntent",
         [] {
             return SetDisplayInputIntent{kDisplay, ""}.perform();
         },
         with(expected(C::setInput), [](auto& r) { r.input = ""; })},
        {"SetImageAdjustmentIntent",
         [] {
             // A negative value passes unchanged as well, and the entity's red gamma has to arrive
             // as the protocol's setting of that name.
             return SetImageAdjustmentIntent{kDisplay, ImageSettingEntity::redGamma, -0.25}
                 .perform();
         },
         with(expected(C::setImage),
              [](auto& r) {
                  r.setting = LumarenControlImageSetting::redGamma;
                  r.value = -0.25;
              })},
        {"ResetImageAdjustmentIntent",
         [] { return ResetImageAdjustmentIntent{kDisplay}.perform(); }, expected(C::resetImage)},
    };
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto before = script.lines.size();
        const auto result = finish(c.perform());
        // Exactly one more line: an action that first asked for the display list, or tried twice,
        // would fail here.
        ASSERT_EQ(script.lines.size(), before + 1);
        EXPECT_EQ(lastRequest(), c.request);
        ASSERT_TRUE(result);
    }
    // Every action but the brightness reading returns nothing.
    EXPECT_EQ(finish(SetHDRIntent{kDisplay, true}.perform()).value(), std::nullopt);
}

TEST_F(ShortcutsTest, BeforeTheServerStartsEveryActionAndQueryAsksToTryAgain) {
    // Confirms that no earlier test left its server running, without which the checks below would
    // mean nothing.
    ASSERT_EQ(LumarenControlServer::running(), nullptr);
    const auto notReady = ShortcutsActionError::notReady();
    EXPECT_EQ(finish(SetBrightnessIntent{kDisplay, 50}.perform()).error(), notReady);
    EXPECT_EQ(finish(DisplayQuery::suggestedEntities()).error(), notReady);
    EXPECT_EQ(finish(PresetQuery::suggestedEntities()).error(), notReady);
    EXPECT_EQ(notReady.description(), "Lumaren is still starting. Try again.");

    // A server that was made but never started is not running either; once started (even
    // without a socket), it is.
    server = LumarenControlServer::create(
        loop, [s = &script](std::string line) { return scripted(s, std::move(line)); },
        "/nonexistent-folder/shortcuts.sock");
    EXPECT_EQ(finish(GetBrightnessIntent{kDisplay}.perform()).error(), notReady);
    // The socket cannot be opened in a folder that does not exist, so start() reports failure, yet
    // the next action succeeds because it needs no socket.
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(finish(GetBrightnessIntent{kDisplay}.perform()));
    // Only the last action reached the script. The ones answered with notReady sent no line.
    EXPECT_TRUE(script.lines.size() == 1);
}

TEST_F(ShortcutsTest, ARefusalCarriesTheServersTextAndAReadingItsNumber) {
    startServer();
    script.replies["setBrightness"] = R"({"ok":false,"error":"brightness must be 0...100"})";
    // The action sends 150 as it is, and the refusal comes from the reply: the fixed prefix
    // followed by the server's own text.
    auto refused = finish(SetBrightnessIntent{kDisplay, 150}.perform());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), "Lumaren refused: brightness must be 0...100");
    // Through the catalogue, the refusal is a format with the server's text in it.
    EXPECT_EQ(refused.error().localizedDescription([](const std::string& key) {
        // The lookup gets the English format as its key, and the server's text is put in
        // afterwards, so it stays untranslated inside the German sentence.
        return key == "Lumaren refused: %s" ? std::string("Abgelehnt (%s)") : key;
    }),
              "Abgelehnt (brightness must be 0...100)");
    // A refusal without a reason is still an error: the prefix stands with nothing after it.
    script.replies["setBrightness"] = R"({"ok":false})";
    EXPECT_EQ(finish(SetBrightnessIntent{kDisplay, 150}.perform()).error().description(),
              "Lumaren refused: ");

    script.replies["getBrightness"] =
        R"({"ok":true,"display":{"id":2,"name":"Studio","brightness":60,"isBuiltin":false}})";
    EXPECT_EQ(finish(GetBrightnessIntent{kDisplay}.perform()).value(), 60.0);
    // A success without a display carries no brightness, and the reading is then 0 and not an
    // error.
    script.replies["getBrightness"] = R"({"ok":true})";
    EXPECT_EQ(finish(GetBrightnessIntent{kDisplay}.perform()).value(), 0.0);
    // A preset reply's skipped displays are dropped: plain success.
    script.replies["applyPreset"] = R"({"ok":true,"skippedDisplays":["X"]})";
    EXPECT_EQ(finish(ApplyPresetIntent{}.perform()).value(), std::nullopt);
}

TEST_F(ShortcutsTest, QueriesSkipRowsWithoutAUsableIdAndResolveOnlyWhatStillExists) {
    startServer();
    // Four rows give three entities: the one named No UUID has nothing that could identify it
    // later and is left out. The disconnected display stays.
    script.replies["list"] = R"({"ok":true,"displays":[
        {"id":1,"name":"Built-in","brightness":50,"isBuiltin":true,"uuid":"AAAA"},
        {"id":9,"name":"No UUID","brightness":50,"isBuiltin":false},
        {"id":2,"name":"Studio","brightness":50,"isBuiltin":false,"uuid":"BBBB"},
        {"id":3,"name":"Studio","brightness":0,"isBuiltin":false,"uuid":"CCCC","connected":false}]})";
    // Of four presets two remain. The id that is no UUID is dropped, and so is the one written
    // without dashes although its digits are Evening's.
    script.replies["listPresets"] = R"({"ok":true,"presets":[
        {"id":"not-a-uuid","name":"Broken","captures":[],"displays":[],"active":false},
        {"id":"5c1d7b0e-3f0a-4e55-9b1e-2a77c0d1e9f4","name":"Evening","captures":[],"displays":[],"active":false},
        {"id":"5C1D7B0E3F0A4E559B1E2A77C0D1E9F4","name":"No dashes","captures":[],"displays":[],"active":false},
        {"id":"0B7E3C52-8A34-4F1C-9D40-6E2B1A5F7C88","name":"Day","captures":[],"displays":[],"active":true}]})";

    // Online displays first, then the one out of the layout; same names side by side.
    const std::vector<DisplayEntity> displays = {
        {"AAAA", "Built-in"}, {"BBBB", "Studio"}, {"CCCC", "Studio"}};
    EXPECT_EQ(finish(DisplayQuery::suggestedEntities()).value(), displays);
    // The query asks for the whole list with no selector and filters the reply itself.
    EXPECT_EQ(lastRequest(), commandOnly(LumarenControlRequest::Command::list));
    // Exact text, suggestion order, each once; unknown and differently cased ids drop out.
    EXPECT_EQ(finish(DisplayQuery::entities({"CCCC", "gone", "AAAA", "bbbb", "CCCC"})).value(),
              (std::vector<DisplayEntity>{{"AAAA", "Built-in"}, {"CCCC", "Studio"}}));

    // Parsed from the upper-case text, it equals the lower-case id in the reply, because the
    // comparison is between UUID values and not strings.
    const auto evening = *platform::Uuid::parse(kPresetUUID);
    const auto day = *platform::Uuid::parse("0B7E3C52-8A34-4F1C-9D40-6E2B1A5F7C88");
    EXPECT_EQ(finish(PresetQuery::suggestedEntities()).value(),
              (std::vector<PresetEntity>{{evening, "Evening"}, {day, "Day"}}));
    // Thirty-two letters a parse as a UUID without dashes, which gives a well-formed id that no
    // preset has. It drops out and only Day is returned.
    EXPECT_EQ(
        finish(PresetQuery::entities({day, *platform::Uuid::parse(std::string(32, 'a'))})).value(),
        (std::vector<PresetEntity>{{day, "Day"}}));
}

TEST_F(ShortcutsTest, TheImageSettingsAreTheElevenOfTheTableWithoutInvert) {
    std::vector<std::string> raw, titles;
    for (const auto& c : ImageSettings::allCases()) {
        raw.emplace_back(c.rawValue);
        titles.emplace_back(c.title);
        // Every raw value is a setting of the protocol under the same key.
        EXPECT_TRUE(imageSettingFromText(c.rawValue)) << c.rawValue;
        // Goes back from the text to the value, so the two directions of the table cannot drift
        // apart.
        EXPECT_EQ(ImageSettings::fromRawValue(c.rawValue), c.value);
    }
    // The vectors are compared in order, so moving a row of the table fails here just as adding or
    // renaming one does.
    EXPECT_EQ(raw, (std::vector<std::string>{"contrast", "gamma", "gain", "temperature",
                                             "red-gamma", "green-gamma", "blue-gamma", "red-gain",
                                             "green-gain", "blue-gain", "quantization"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"Contrast", "Gamma", "Gain", "Color Temp",
                                                "Gamma R", "Gamma G", "Gamma B", "Gain R", "Gain G",
                                                "Gain B", "Quantization"}));
    // An unknown text gives no value rather than some default setting.
    EXPECT_EQ(ImageSettings::fromRawValue("invert"), std::nullopt);
}

TEST_F(ShortcutsTest, TheHostsRequestsRunTheActionsAndQueries) {
    // Stands in for the system's side: it keeps the published catalogue and the handler, so the
    // test can send requests as the host would.
    struct RecordingHost : platform::ShortcutsHost {
        std::optional<platform::ShortcutsCatalogue> published;
        Handler handler;
        bool withdrawn = false;
        void publish(platform::ShortcutsCatalogue c, platform::MainLoop&, Handler h) override {
            published = std::move(c);
            handler = std::move(h);
        }
        void withdraw() override { withdrawn = true; }
    } host;
    // Constructing the object publishes the catalogue, and the function given here translates its
    // texts. Only one title has a translation, so the other texts stay English.
    auto actions = std::make_unique<ShortcutsActions>(host, loop, [](const std::string& english) {
        return english == "Set Display HDR" ? std::string("HDR des Bildschirms setzen") : english;
    });
    ASSERT_TRUE(host.published);
    const auto& catalogue = *host.published;
    ASSERT_EQ(catalogue.actions.size(), 10u);
    // Taken by position: the actions come in the order of the table in the first test, which makes
    // SetHDRIntent the fifth. The name stays the same in every language, while the title is
    // translated.
    const auto& hdr = catalogue.actions[4];
    EXPECT_EQ(hdr.name, "SetHDRIntent");
    EXPECT_EQ(hdr.title, "HDR des Bildschirms setzen");
    // Joins the phrases of the summary and puts the parameters in angle brackets, so one string
    // shows both the wording and where the slots are.
    std::string summary;
    for (const auto& phrase : hdr.summary)
        summary += phrase.isParameter ? "<" + phrase.text + ">" : phrase.text;
    EXPECT_EQ(summary, "Set HDR of <display> to <enabled>");
    EXPECT_TRUE(catalogue.actions[2].returnsNumber);  // GetBrightnessIntent
    ASSERT_EQ(catalogue.enumerations.size(), 1u);
    EXPECT_EQ(catalogue.enumerations[0].cases.size(), 11u);

    // The answer arrives through a callback that writes to a local variable, so the loop has to
    // run until idle before this returns. Silence is reported as a failure of its own.
    auto ask = [&](ShortcutsRequest request) {
        std::optional<ShortcutsOutcome> outcome;
        host.handler(std::move(request), [&](ShortcutsOutcome o) { outcome = std::move(o); });
        loop.runUntilIdle();
        EXPECT_TRUE(outcome) << "no answer";
        return outcome.value_or(ShortcutsOutcome{});
    };
    // Sent twice, before and after the server starts, so the two answers differ only because of
    // the server.
    const auto setImage = hostRequest(
        ShortcutsRequest::Kind::run, "SetImageAdjustmentIntent",
        {{"display", kDisplayUUID}, {"setting", std::string("quantization")}, {"value", 64.0}});
    // Before the server: the catalogue's text for "still starting".
    EXPECT_EQ(ask(setImage).error, "Lumaren is still starting. Try again.");

    startServer();
    EXPECT_EQ(ask(setImage).error, std::nullopt);
    auto sent = lastRequest();
    // The host's text for the setting has become the protocol's value, and the number went through
    // unchanged.
    EXPECT_EQ(sent.setting, LumarenControlImageSetting::quantization);
    EXPECT_EQ(sent.value, 64.0);
    EXPECT_EQ(sent.selector, kDisplayUUID);

    script.replies["listPresets"] =
        R"({"ok":true,"presets":[
        {"id":")" +
        kPresetUUID + R"(","name":"Evening","captures":[],"displays":[],"active":false}]})";
    const auto suggested = ask(hostRequest(ShortcutsRequest::Kind::suggest, "PresetEntity"));
    EXPECT_EQ(suggested.entities,
              (std::vector<platform::ShortcutsEntityValue>{{kPresetUUID, "Evening"}}));
    // The lower-case id finds the preset and comes back in upper case. The x is no UUID and is
    // left out without failing the request.
    const auto resolved = ask(hostRequest(ShortcutsRequest::Kind::resolve, "PresetEntity", {},
                                          {"5c1d7b0e-3f0a-4e55-9b1e-2a77c0d1e9f4", "x"}));
    EXPECT_EQ(resolved.entities, suggested.entities);

    script.replies["getBrightness"] =
        R"({"ok":true,"display":{"id":2,"name":"Studio","brightness":42.5,"isBuiltin":false}})";
    EXPECT_EQ(ask(hostRequest(ShortcutsRequest::Kind::run, "GetBrightnessIntent",
                              {{"display", kDisplayUUID}}))
                  .number,
              42.5);
    // A slot of the wrong kind or missing runs nothing.
    const auto lines = script.lines.size();
    // The text 50 is not converted to a number: a slot that holds the wrong kind of value is an
    // error.
    EXPECT_TRUE(ask(hostRequest(ShortcutsRequest::Kind::run, "SetBrightnessIntent",
                                {{"display", kDisplayUUID}, {"brightness", std::string("50")}}))
                    .error);
    EXPECT_TRUE(ask(hostRequest(ShortcutsRequest::Kind::run, "NoSuchIntent")).error);
    // Both errors were found before anything was sent, so the server saw no further line.
    EXPECT_EQ(script.lines.size(), lines);

    // Destroying the actions is what withdraws them from the host, which must therefore outlive
    // them.
    actions.reset();
    EXPECT_TRUE(host.withdrawn);
}
