// The demonstration over the app's own root: the panel holds every sample display's section and
// the global rows, and a mode switch of the demonstration leaves the user's layout journal as it
// was.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <filesystem>
#include <optional>
#include <string>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/panel/DemoSnapshot.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Support/TestSupport.hpp"
#include "VyApp/AlertPresenter.hpp"

namespace lumaren {
namespace {

using roottest::QuietAlerts;

struct Demonstration : roottest::RootFixture {
    void SetUp() override {
        LaunchEnvironment environment;
        environment.demo = "1";
        root = std::make_unique<CompositionRoot>(
            loop, CompositionRoot::Options{.environment = environment,
                                           .headless = true,
                                           .exitLoop = [](int) {},
                                           .leaveProcess = [](int) {},
                                           .alerts = std::make_shared<QuietAlerts>()});
        root->openDemoPlatform();
        ASSERT_NE(root->machine(), nullptr);
    }
    template <class T>
    std::optional<T> run(platform::Task<T> task, double limit = 20) {
        std::optional<T> result;
        [](platform::Task<T> t, std::optional<T>* out) -> platform::Task<void> {
            *out = co_await std::move(t);
        }(std::move(task), &result)
                                                              .detach(loop);
        for (double waited = 0; !result && waited < limit; waited += 0.05) loop.advance(0.05);
        return result;
    }
};

// Every section open, as the demonstration shows it: each sample display's blocks have content,
// and so do the global rows.
TEST_F(Demonstration, ThePanelShowsEachSampleDisplaysSectionAndTheGlobalRows) {
    root->presentDemo();
    settle();
    auto* panel = root->panelController();
    ASSERT_NE(panel, nullptr);
    std::map<std::string, double> heights;
    for (const auto& b : panel->canvas().blocks()) heights[b->id] = b->targetHeight();

    const std::string builtin = "demo-61441", external = "demo-61442";
    for (const auto& id :
         {"dhead-" + builtin, "dgroup-picture-" + builtin, "dprof-head-" + builtin,
          "dtail-" + builtin, "dhead-" + external, "dref-head-" + external,
          "dprof-head-" + external, "dtail-" + external, std::string("presets"),
          std::string("keepawake"), std::string("toolsA"), std::string("settingshead")}) {
        ASSERT_TRUE(heights.count(id)) << id;
        EXPECT_GT(heights[id], 0) << id;
    }
    // The external display's input list is there to open; the built-in display has none.
    double externalInput = 0, builtinInput = 0;
    for (const auto& [id, height] : heights) {
        if (id.starts_with("dinput-head-") && id.ends_with(external)) externalInput = height;
        if (id.starts_with("dinput-head-") && id.ends_with(builtin)) builtinInput = height;
    }
    EXPECT_GT(externalInput, 0);
    EXPECT_EQ(builtinInput, 0);
    // The presets block holds the demonstration's preset below its heading.
    EXPECT_GT(heights["presets"], 60);
}

// A HiDPI size on the sample monitor: its layout session is the demonstration's own, never the
// journal a later real start would put back.
// The Tools page as the demonstration draws it, never shown: each row's caption has the room of
// all its lines, below its title (the input's caption wraps onto a second line once the
// monitor's input is known).
TEST_F(Demonstration, TheToolsPagesCaptionsHaveTheirLinesBelowTheirTitles) {
    auto view = root->settingsSnapshot()->settingsSnapshotView("tools");
    ASSERT_NE(view, nullptr);
    settle();
    const auto file = lumaren::testing::sandbox() / "tools.png";
    ASSERT_EQ(DemoSnapshot::write(*view, file.string()), DemoSnapshot::kWritten);
    int rows = 0;
    for (auto* row : view->findChildren<CenteredRow*>()) {
        auto* title = row->findChild<QLabel*>(QStringLiteral("title"));
        auto* detail = row->findChild<QLabel*>(QStringLiteral("detail"));
        if (!title || !detail || detail->text().isEmpty() || !row->isVisibleTo(view.get()))
            continue;
        ++rows;
        SCOPED_TRACE(detail->text().toStdString());
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
        EXPECT_LE(title->geometry().bottom(), detail->geometry().top());
        EXPECT_TRUE(row->rect().contains(detail->geometry()));
    }
    EXPECT_GE(rows, 1);
}

TEST_F(Demonstration, AModeSwitchLeavesTheLayoutJournalAsItWas) {
    const auto journalFolder = displaykit::DisplayEngine::defaultFolder();
    const bool journalBefore = std::filesystem::exists(journalFolder);

    // The sample monitor's HiDPI size: the switch opens its layout session in a scratch folder
    // of its own, and fails, since the sample display is not on the machine.
    auto monitor = display(DisplayInfo::kDemoExternalID);
    ASSERT_NE(monitor, nullptr);
    std::optional<DisplayMode> hidpi;
    for (const auto& m : monitor->availableModes.get())
        if (m.isHiDPI) hidpi = m;
    ASSERT_TRUE(hidpi);
    EXPECT_EQ(
        run(root->resolutionService().performSetDisplayModeAction(*hidpi, monitor->displayID)),
        false);
    root.reset();
    platform::Activity::waitQuiescent();

    EXPECT_EQ(std::filesystem::exists(journalFolder), journalBefore);
    if (auto tmp = platform::Paths::userTemporaryDirectory()) {
        EXPECT_FALSE(std::filesystem::exists(*tmp / ("demo-layout-" + std::to_string(getpid()))));
    }
}

}  // namespace
}  // namespace lumaren
