/*
 * Follows a Shortcuts request from a lumaren-sim command through the simulated host to the app and
 * back. The fixture plays the app: publish() offers a small catalogue and a handler on the manual
 * loop, which records each request and answers it or holds the answer back. A command that needs
 * the app blocks until that answer comes, so command() runs it on a second thread while the test's
 * thread turns the loop. Commands that end without the app can be run directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"

using namespace lumaren;
using platform::ShortcutsOutcome;
using platform::ShortcutsRequest;
using platform::ShortcutsValueKind;

namespace {

// One action with a parameter of each of four kinds. The last field of the entity and enumeration
// parameters names a type and has to match the identifiers pushed below. Summary pieces marked
// true are parameter names, which list prints as <display> and <level>.
platform::ShortcutsCatalogue catalogue() {
    platform::ShortcutsCatalogue c;
    c.actions.push_back({"SetIntent",
                         "Set It",
                         {{"display", "Display", ShortcutsValueKind::entity, "DisplayEntity"},
                          {"level", "Level", ShortcutsValueKind::number, {}},
                          {"on", "On", ShortcutsValueKind::onOff, {}},
                          {"setting", "Setting", ShortcutsValueKind::enumeration, "Kinds"}},
                         {{"Set ", false}, {"display", true}, {" to ", false}, {"level", true}},
                         true});
    c.entities.push_back({"DisplayEntity", "Lumaren Display"});
    c.enumerations.push_back({"Kinds", "Kind", {{"red-gain", "Gain R"}}});
    return c;
}

struct ShortcutsHost : ::testing::Test {
    platform::ManualMainLoop loop;
    // Takes its time from the loop's clock, so loop has to be declared first.
    sim::Machine machine{loop.clock()};
    std::vector<ShortcutsRequest> requests;
    std::vector<platform::ShortcutsHost::Answer> held;  // answers the test gives later
    bool hold = false;

    void publish() {
        machine.shortcutsHost().publish(
            catalogue(), loop, [this](ShortcutsRequest request, platform::ShortcutsHost::Answer a) {
                requests.push_back(request);
                if (hold) return held.push_back(std::move(a));
                ShortcutsOutcome outcome;
                if (request.kind == ShortcutsRequest::Kind::resolve) {
                    // Only D1 is known, and an unknown identifier is left out instead of reported
                    // as an error: D9 gives an empty list, from which the command makes its own
                    // message.
                    for (const auto& id : request.identifiers)
                        if (id == "D1") outcome.entities.push_back({"D1", "Studio"});
                } else if (request.kind == ShortcutsRequest::Kind::suggest) {
                    // Two displays share a title on purpose, so only the identifier tells them
                    // apart.
                    outcome.entities = {{"D1", "Studio"}, {"D2", "Studio"}};
                } else if (std::get<double>(request.parameters.at("level")) > 100) {
                    outcome.error = "Lumaren refused: too bright";
                } else {
                    outcome.number = std::get<double>(request.parameters.at("level")) / 2;
                }
                a(std::move(outcome));
            });
    }

    // Runs a lumaren-sim command on its own thread, as sim.sock does, while the loop turns.
    sim::Machine::CommandResult command(std::vector<std::string> args) {
        std::atomic<bool> finished = false;
        sim::Machine::CommandResult result;
        std::thread runner([&] {
            result = machine.run(args);
            finished = true;
            // Makes the loop look at its condition again; setting finished alone would not rouse a
            // loop that is waiting.
            loop.wake();
        });
        bool ended = loop.runUntil([&] { return finished || (hold && !held.empty()); });
        if (hold && !finished) {
            // The test answers (or withdraws) now; the command ends after that.
            onHeld();
            ended = loop.runUntil([&] { return finished.load(); });
        }
        // The runner writes result, so it may be read only after the join.
        runner.join();
        EXPECT_TRUE(ended) << args[0] << ": the command did not end while the loop turned";
        return result;
    }
    // Called once by command() when an answer is held. A test that sets hold has to set this too,
    // as calling an empty std::function throws.
    std::function<void()> onHeld;
};

}  // namespace

TEST_F(ShortcutsHost, WithoutTheAppNothingIsOffered) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"shortcuts", "list"},
                                               {"shortcuts", "suggest", "display"},
                                               {"shortcuts", "run", "SetIntent"}}) {
        // With no app there is nothing to wait for, so these run on the test's own thread without
        // the loop turning.
        const auto result = machine.run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.error.find("no app offers Shortcuts actions"), std::string::npos);
    }
}

TEST_F(ShortcutsHost, ListsSuggestsAndRunsTheAppsActionsWithResolvedEntities) {
    publish();
    const auto list = command({"shortcuts", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.output,
              "SetIntent \"Set It\": Set <display> to <level> -> number\n"
              "  display: DisplayEntity \"Display\"\n"
              "  level: number \"Level\"\n"
              "  on: on|off \"On\"\n"
              "  setting: Kinds \"Setting\"\n"
              "entity DisplayEntity \"Lumaren Display\"\n"
              "enumeration Kinds \"Kind\": red-gain \"Gain R\"\n");
    EXPECT_EQ(command({"shortcuts", "suggest", "display"}).output, "D1\tStudio\nD2\tStudio\n");

    const auto ran = command(
        {"shortcuts", "run", "SetIntent", "display=D1", "level=85", "on=off", "setting=red-gain"});
    EXPECT_EQ(ran.status, 0) << ran.error;
    EXPECT_EQ(ran.output, "42.5\n");
    // The list command left no request: it is answered from the published catalogue. The run made
    // two, since its display is resolved before the action is performed.
    ASSERT_EQ(requests.size(), 3u);  // suggest, resolve, run
    EXPECT_EQ(requests[1].kind, ShortcutsRequest::Kind::resolve);
    EXPECT_EQ(requests[1].identifiers, std::vector<std::string>{"D1"});
    EXPECT_EQ(requests[2].name, "SetIntent");
    EXPECT_EQ(std::get<std::string>(requests[2].parameters.at("display")), "D1");
    EXPECT_EQ(std::get<bool>(requests[2].parameters.at("on")), false);

    const auto refused = command(
        {"shortcuts", "run", "SetIntent", "display=D1", "level=150", "on=1", "setting=red-gain"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.error, "Lumaren refused: too bright\n");
    // The level of 1 would be accepted, so the failure comes from resolving D9. The message uses
    // the entity type's title from the catalogue.
    const auto unknown = command(
        {"shortcuts", "run", "SetIntent", "display=D9", "level=1", "on=1", "setting=red-gain"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.error, "no Lumaren Display \"D9\"\n");
}

TEST_F(ShortcutsHost, ParametersTheActionCannotTakeNeverReachTheApp) {
    publish();
    const std::vector<std::string> base = {"shortcuts", "run", "SetIntent"};
    // In order: a number that is text, a switch value that is neither on nor off, an unlisted
    // enumeration value, a missing parameter, one given twice, an unknown one, and a word without
    // "=".
    for (const auto& extra : std::vector<std::vector<std::string>>{
             {"display=D1", "level=ten", "on=1", "setting=red-gain"},
             {"display=D1", "level=1", "on=maybe", "setting=red-gain"},
             {"display=D1", "level=1", "on=1", "setting=invert"},
             {"display=D1", "level=1", "on=1"},
             {"display=D1", "level=1", "on=1", "setting=red-gain", "level=2"},
             {"display=D1", "level=1", "on=1", "setting=red-gain", "colour=blue"},
             {"display", "level=1", "on=1", "setting=red-gain"},
         }) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(machine.run(args).status, 2) << extra.back();
    }
    EXPECT_EQ(machine.run({"shortcuts", "run", "NoIntent"}).status, 2);
    EXPECT_EQ(machine.run({"shortcuts", "suggest", "colour"}).status, 2);
    // Delivers whatever may have been posted to the loop; without it, requests could be empty just
    // because the handler had not run yet.
    loop.runUntilIdle();
    EXPECT_TRUE(requests.empty());
}

TEST_F(ShortcutsHost, ARunStillWaitingEndsWhenTheAppWithdraws) {
    publish();
    hold = true;
    // Runs on the test's thread while the command is still blocked on its own, so the withdrawal
    // is what ends it.
    onHeld = [&] { machine.shortcutsHost().withdraw(); };
    const auto result = command({"shortcuts", "suggest", "display"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.error.find("withdrew"), std::string::npos);
    // A late answer is dropped, and nothing is offered any more.
    held.front()(ShortcutsOutcome{});
    EXPECT_EQ(machine.run({"shortcuts", "list"}).status, 1);
}
