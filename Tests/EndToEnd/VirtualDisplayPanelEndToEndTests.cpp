// The panel's virtual-display switches in the real app: a home holding one virtual-display
// record, the panel opened from the menu bar, Tools and Virtual Displays opened and the record's
// switch turned on by clicks on the simulated machine; the world then lists the display, and the
// control command that turns it off moves the switch back, as the panel's capture shows.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>
#include <sstream>

#include "EndToEnd/WindowCapture.hpp"

namespace lumaren::testing::e2e {
namespace {

const char* const kStudioRecordID = "12345678-9ABC-DEF0-1122-334455667788";

bool recordDisplayListed() {
    const auto w = nlohmann::json::parse(sim({"show"}), nullptr, false);
    if (!w.is_object()) return false;
    for (const auto& d : w["displays"])
        if (d.value("kind", "") == "virtual" && d["virtual"].value("live", false) &&
            d["identity"].value("vendor", 0u) == 0xEEEEu &&
            d["identity"].value("model", 0u) == 0x12345678u)
            return true;
    return false;
}

TEST(VirtualDisplayPanelEndToEnd, TheSwitchCreatesTheDisplayAndFollowsTheControlCommand) {
    seedVirtualDisplayRecords(kStudioRecord);

    App app;
    ASSERT_TRUE(app.answering()) << app.log();
    ASSERT_TRUE(openPanel(app)) << app.log();

    // Tools, then Virtual Displays under it, then the record's switch.
    const auto before = lastEventSeq();
    for (const std::string name : {"Tools, collapsed", "Virtual Displays, collapsed", "Studio"})
        ASSERT_TRUE(pressNamed(app, name)) << name << "\n"
                                           << sim({"elements", "panel"}) << app.log();
    ASSERT_TRUE(waitEvent("vd.apply", {"result=ok"}, before).is_object()) << app.log();
    EXPECT_TRUE(recordDisplayListed()) << sim({"show"});
    const QImage on = steadyCapture("panel", "vd-on");
    ASSERT_FALSE(on.isNull());

    const auto beforeOff = lastEventSeq();
    const auto off = run(LUMARENCTL_PATH, {"virtual", "off", kStudioRecordID}, appEnvironment());
    EXPECT_EQ(off.code, 0) << off.out << off.err;
    ASSERT_TRUE(waitEvent("vd.release", {}, beforeOff).is_object()) << app.log();
    EXPECT_FALSE(recordDisplayListed()) << sim({"show"});
    // The switch moved back: the panel draws differently where the switch is.
    EXPECT_NE(steadyCapture("panel", "vd-off"), on);
    closePanel();
    EXPECT_EQ(app.stop(SIGTERM), 128 + SIGTERM) << app.log();
}

}  // namespace
}  // namespace lumaren::testing::e2e
