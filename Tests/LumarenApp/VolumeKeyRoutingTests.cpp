/*
 * Checks which monitors the volume keys should act on for a given sound output. Each table row
 * pairs an output with candidate monitors and a target setting, passes them to
 * VolumeKeyRouting::targets and compares the returned candidate indices. The rows cover ties,
 * exact and numbered names, a lone candidate on a display connection, and chosen monitors,
 * including the cases where nothing may be picked.
 */
#include <gtest/gtest.h>

#include "LumarenApp/brightness/VolumeKeyRouting.hpp"

namespace lumaren {
namespace {

using Output = VolumeKeyRouting::Output;
using Candidate = VolumeKeyRouting::Candidate;

// expected holds positions in candidates, not IDs, and is compared as an ordered list. An empty
// list means that no monitor is picked.
struct RoutingCase {
    const char* what;
    Output output;
    std::vector<Candidate> candidates;
    VolumeKeyTarget target;
    std::set<std::string> selected;
    std::vector<std::string> allNames;
    std::vector<std::size_t> expected;
};

const Candidate kA{"SIM-27U4K", "A"};
const Candidate kB{"SIM-24FHD", "B"};
// An output named plain "X" matches both numbered twins, unless a candidate is named exactly "X",
// which then wins alone.
const Candidate kTwin1{"X (1)", "T1"};
const Candidate kTwin2{"X (2)", "T2"};
const Candidate kPlainX{"X", "PX"};

// Leaves the tie empty, so the result rests on the name and the two flags; the row that tests a
// tie builds its Output directly.
Output named(const char* name, bool displayTransport, bool ownVolume = false) {
    return Output{std::nullopt, std::string(name), displayTransport, ownVolume};
}

TEST(VolumeKeyRouting, PicksTheMonitorsTheSoundGoesTo) {
    const auto audio = VolumeKeyTarget::audioOutput;
    const auto selected = VolumeKeyTarget::selected;
    // "TV" on a display connection picks a lone candidate, {0}, but gives nothing with two
    // candidates or when allNames shows that the sound belongs to another display. With the
    // selected setting, an output with its own volume gives nothing, and a selection of just "Z"
    // falls back to matching the output's name.
    const std::vector<RoutingCase> cases = {
        {"no candidate", named("SIM-27U4K", true), {}, audio, {}, {}, {}},
        {"a tie names the display",
         Output{"B", "other", false, false},
         {kA, kB},
         audio,
         {},
         {},
         {1}},
        {"exact name", named("SIM-24FHD", true), {kA, kB}, audio, {}, {}, {1}},
        {"twins follow a plain name, in list order",
         named("X", true),
         {kTwin2, kA, kTwin1},
         audio,
         {},
         {},
         {0, 2}},
        {"an exact name wins alone over twins",
         named("X", true),
         {kTwin1, kPlainX, kTwin2},
         audio,
         {},
         {},
         {1}},
        {"one candidate, HDMI output named after nothing",
         named("TV", true),
         {kA},
         audio,
         {},
         {},
         {0}},
        {"one candidate, USB headset", named("Headset", false), {kA}, audio, {}, {}, {}},
        {"two candidates, HDMI output named after nothing",
         named("TV", true),
         {kA, kB},
         audio,
         {},
         {},
         {}},
        {"selected, output with its own volume",
         named("Built-in Speakers", false, true),
         {kA, kB},
         selected,
         {"A", "B"},
         {},
         {}},
        {"selected, DisplayPort output without its own volume",
         named("TV", true, false),
         {kA, kB},
         selected,
         {"A", "B"},
         {},
         {0, 1}},
        {"selected, none of them connected: follows the output",
         named("SIM-27U4K", true),
         {kA, kB},
         selected,
         {"Z"},
         {},
         {0}},
        {"names compare case-sensitively", named("sim-27u4k", false), {kA, kB}, audio, {}, {}, {}},
        // The 4K's sound, its volume control off, the 1080 forced on: the 1080 is not the 4K.
        {"one candidate, the output is another display's sound",
         named("SIM-27U4K", true),
         {kB},
         audio,
         {},
         {"Built-in Display", "SIM-27U4K", "SIM-24FHD"},
         {}},
        {"one candidate, the output is another twin's sound",
         named("X", true),
         {kB},
         audio,
         {},
         {"X (1)", "SIM-24FHD"},
         {}},
    };
    // Failures are not fatal, so the remaining rows still run, and what names the failing one.
    for (const auto& c : cases)
        EXPECT_EQ(
            VolumeKeyRouting::targets(c.output, c.candidates, c.target, c.selected, c.allNames),
            c.expected)
            << c.what;
}

}  // namespace
}  // namespace lumaren
