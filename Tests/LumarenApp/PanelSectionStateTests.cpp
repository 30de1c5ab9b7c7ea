// The panel's open state: its announcements, trimming, collapsing and bindings.
#include <gtest/gtest.h>

#include "LumarenApp/views/panel/PanelSectionState.hpp"

namespace lumaren {
namespace {

using Set = PanelSectionState::DisplaySet;

// Entry i must name the property at PanelSectionState::kFlags[i]: the recorder and the tests pair
// the two by index alone, so reordering either list means reordering the other.
const char* const kFlagNames[5] = {"showTools", "showVirtualDisplays", "showArrangement",
                                   "showKeepAwakeTimes", "showSettings"};
// Paired by index with PanelSectionState::kOpenSets in the same way.
const char* const kSetNames[8] = {
    "expandedDisplayIDs", "resolutionOpenIDs", "allResolutionsOpenIDs", "refreshOpenIDs",
    "rotationOpenIDs",    "profileOpenIDs",    "imageOpenIDs",          "inputOpenIDs"};

// Records, in order, which property announced a change, and how often the object did.
struct Announcements {
    // Names in the order the announcements came, one entry per announcement, so a property
    // assigned twice appears twice.
    std::vector<std::string> names;
    int object = 0;
    std::vector<platform::Connection> connections;

    // Counts only what happens after construction, so a test sets up its state first. The handlers
    // capture this, so the recorder has to stay where it was built.
    explicit Announcements(PanelSectionState& s) {
        for (int i = 0; i < 5; ++i)
            connections.push_back((s.*PanelSectionState::kFlags[i]).willChange.connect([this, i] {
                names.push_back(kFlagNames[i]);
            }));
        for (int i = 0; i < 8; ++i)
            connections.push_back(
                (s.*PanelSectionState::kOpenSets[i]).willChange.connect([this, i] {
                    names.push_back(kSetNames[i]);
                }));
        connections.push_back(
            s.firstDisplayUUID.willChange.connect([this] { names.push_back("firstDisplayUUID"); }));
        // Counted apart from the names, so a test can check that the object announces once for
        // each property announcement.
        connections.push_back(s.objectWillChange.connect([this] { ++object; }));
    }
};

// Every flag raised and every set holding displays 1, 2 and 3.
void fill(PanelSectionState& s) {
    for (auto flag : PanelSectionState::kFlags) s.*flag = true;
    for (auto set : PanelSectionState::kOpenSets) s.*set = Set{1, 2, 3};
    s.firstDisplayUUID = std::string("UUID-1");
}

TEST(PanelSectionStateTest, ANewObjectIsClosed) {
    PanelSectionState s;
    for (auto flag : PanelSectionState::kFlags) EXPECT_FALSE((s.*flag).get());
    for (auto set : PanelSectionState::kOpenSets) EXPECT_TRUE((s.*set)->empty());
    EXPECT_FALSE(s.firstDisplayUUID.get());
}

TEST(PanelSectionStateTest, RetainDisplaysIntersectsEverySetAndAnnouncesEight) {
    // An empty keep set clears all; 4 and 99 were not open and must not be added; of {2, 7} only 2
    // was open, so {2} is left.
    const struct {
        Set keep;
        Set left;
    } cases[] = {
        {{}, {}},
        {{1, 2, 3, 4, 99}, {1, 2, 3}},
        {{2, 7}, {2}},
    };
    for (const auto& c : cases) {
        PanelSectionState s;
        fill(s);
        // Connected after fill(), whose 14 assignments would otherwise be in the record.
        Announcements seen(s);
        s.retainDisplays(c.keep);
        for (auto set : PanelSectionState::kOpenSets) EXPECT_EQ((s.*set).get(), c.left);
        for (auto flag : PanelSectionState::kFlags) EXPECT_TRUE((s.*flag).get());
        EXPECT_EQ(s.firstDisplayUUID.get(), "UUID-1");
        // Holds for the second case too, where {1, 2, 3} stays as it was: each set is assigned,
        // and announces, whether or not it loses a member.
        EXPECT_EQ(seen.names, std::vector<std::string>(std::begin(kSetNames), std::end(kSetNames)));
        EXPECT_EQ(seen.object, 8);
    }
}

TEST(PanelSectionStateTest, CollapseAllClosesEverythingButTheFirstDisplay) {
    PanelSectionState s;
    fill(s);
    Announcements seen(s);
    s.collapseAll();
    for (auto flag : PanelSectionState::kFlags) EXPECT_FALSE((s.*flag).get());
    for (auto set : PanelSectionState::kOpenSets) EXPECT_TRUE((s.*set)->empty());
    EXPECT_EQ(s.firstDisplayUUID.get(), "UUID-1");
    // Flags are expected first, then sets, each in list order; the first display's UUID must not
    // appear.
    std::vector<std::string> order(std::begin(kFlagNames), std::end(kFlagNames));
    order.insert(order.end(), std::begin(kSetNames), std::end(kSetNames));
    EXPECT_EQ(seen.names, order);
    // 5 flags and 8 sets.
    EXPECT_EQ(seen.object, 13);
}

TEST(PanelSectionStateTest, OpenBindings) {
    PanelSectionState s;
    // Bindings for 7 and 8 on one set, and for 7 on two sets, show that neither the display nor
    // the set is mixed up.
    auto resolution = s.openBinding(&PanelSectionState::resolutionOpenIDs, 7);
    auto input = s.openBinding(&PanelSectionState::inputOpenIDs, 7);
    auto other = s.openBinding(&PanelSectionState::resolutionOpenIDs, 8);
    Announcements seen(s);

    resolution.set(true);
    // Leaves the set at {7} but announces a second time.
    resolution.set(true);
    EXPECT_EQ(s.resolutionOpenIDs.get(), Set{7});
    EXPECT_TRUE(resolution.get());
    EXPECT_FALSE(input.get());
    EXPECT_FALSE(other.get());

    // Removing a display that is not a member changes nothing, yet is an assignment.
    input.set(false);
    EXPECT_TRUE(s.inputOpenIDs->empty());
    EXPECT_EQ(seen.names,
              (std::vector<std::string>{"resolutionOpenIDs", "resolutionOpenIDs", "inputOpenIDs"}));

    input.set(true);
    resolution.set(false);
    EXPECT_TRUE(s.resolutionOpenIDs->empty());
    EXPECT_EQ(s.inputOpenIDs.get(), Set{7});
    // The binding reads the object on every access.
    s.resolutionOpenIDs = Set{7, 8};
    EXPECT_TRUE(resolution.get());
    EXPECT_TRUE(other.get());
    // Three announcements up to the check of names, then input on, resolution off and the direct
    // assignment of {7, 8}.
    EXPECT_EQ(seen.object, 6);
}

}  // namespace
}  // namespace lumaren
