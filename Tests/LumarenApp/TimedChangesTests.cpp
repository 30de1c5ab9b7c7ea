// The changes the app makes a while after an event (a screen change, a switch, a failed attempt)
// keep it from rest until they are made, so a tool that waits for rest finds them made; where
// there is nothing to change, nothing holds it. The app's own services on the simulated
// machine's default world, on virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/brightness/BrightnessBoostService.hpp"
#include "LumarenApp/brightness/BrightnessService.hpp"
#include "LumarenApp/brightness/EDROverlayManager.hpp"
#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "LumarenApp/views/brightness/ColorProfileModel.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/modes/NotchViewModel.hpp"
#include "Platform/Runtime/Motion.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Support/DefaultWorldDisplays.hpp"

using namespace lumaren;

namespace {

struct Changes : roottest::RootFixture {
    std::shared_ptr<DisplayModeController> modes;
    std::shared_ptr<NotchViewModel> notch;
    std::shared_ptr<ColorProfileModel> profiles;
    std::vector<ICCProfile> listed;
    // Goes before the root: frees the switches still parked.
    std::unique_ptr<platform::TaskSet> tasks = std::make_unique<platform::TaskSet>();

    void SetUp() override {
        root = roottest::openRoot(loop, sim::defaultWorld(), "timed-changes.json");
        ASSERT_TRUE(root);
        root->controlServer();  // every service
        loop.advance(5);
    }
    void TearDown() override {
        tasks.reset();
        profiles.reset();
        notch.reset();
        modes.reset();
        RootFixture::TearDown();
    }

    BrightnessBoostService& boost() { return root->brightnessBoost(); }
    void flagExtraBrightness(platform::DisplayID id) {
        root->defaults().setBool("lumaren.BoostEnabled." + display(id)->displayUUID(), true);
    }
    void run(platform::Task<bool> task) { tasks->start(loop, std::move(task)); }
    // The 4K's mode controller, as its panel section has it.
    void makeModeController() {
        modes = DisplayModeController::make(display(kExt4k), root->displayManager(),
                                            root->displayModeServices());
    }
    // Moves time in steps of 10 ms until `done` holds, for at most `limit` seconds.
    bool advanceUntil(const std::function<bool()>& done, double limit = 10) {
        for (double waited = 0; waited < limit && !done(); waited += 0.01) loop.advance(0.01);
        return done();
    }
    // A change of the screens, gone as far as the app: the machine reports it a moment later,
    // and an observer of the test's, made after the app's, hears it after them.
    void screensChange(const std::function<void()>& change) {
        bool reported = false;
        auto heard = machine().screens().observeParameters(loop, [&reported] { reported = true; });
        change();
        EXPECT_TRUE(advanceUntil([&] { return reported; })) << "the screens never changed";
        heard.disconnect();
    }
    void turnTheFullHD() {
        screensChange([this] { EXPECT_EQ(machine().windowServer().setRotation(kExt1080, 90), 0); });
    }
    // The panel's colour-profile list of the 4K, its folders walked in 0.3 s.
    void makeProfileList() {
        for (const std::string name : {"A", "B", "C"})
            listed.push_back(
                {name, name, "/Library/ColorSync/Profiles/" + name + ".icc", "RGB", "mntr"});
        ColorProfileModel::Dependencies d{.loop = loop};
        d.enumerate = [this](std::string) -> platform::Task<std::vector<ICCProfile>> {
            co_await platform::sleepFor(0.3);
            co_return listed;
        };
        d.observeScreens = [this](std::function<void()> handler) {
            return machine().screens().observeParameters(loop, std::move(handler));
        };
        profiles = ColorProfileModel::make(std::move(d), display(kExt4k));
        profiles->load();
    }
};

struct TimedChange {
    const char* name;
    // Brings the app to where the event finds it.
    std::function<void(Changes&)> arrange;
    // The event, gone as far as the app.
    std::function<void(Changes&)> event;
    // Whether what the event sets off is done; none: it sets off nothing.
    std::function<bool(Changes&)> made;
};

void PrintTo(const TimedChange& c, std::ostream* out) {
    *out << c.name;
}

struct TimedChanges : Changes, ::testing::WithParamInterface<TimedChange> {};

// Each step of the virtual clock between the event and the change finds the app busy; once the
// change is made the app comes to rest, nothing of it left to run.
TEST_P(TimedChanges, KeepTheAppFromRestUntilMadeAndOnlyThen) {
    const auto& c = GetParam();
    if (c.arrange) c.arrange(*this);
    ASSERT_TRUE(advanceUntil([] { return platform::Motion::idle(); }));
    loop.advance(3);
    ASSERT_TRUE(platform::Motion::idle()) << "not at rest before the event";

    c.event(*this);
    if (!c.made) {
        loop.runUntilIdle();
        EXPECT_TRUE(platform::Motion::idle()) << "held with nothing to change";
        return;
    }
    const double start = loop.clock().monotonic();
    loop.runUntilIdle();
    ASSERT_FALSE(c.made(*this)) << "made at once";
    while (!c.made(*this) && loop.clock().monotonic() - start < 10) {
        // As the app's loop looks for rest: once it has run all that is due.
        loop.runUntilIdle();
        ASSERT_FALSE(platform::Motion::idle())
            << "at rest " << loop.clock().monotonic() - start << " s after the event, unmade";
        loop.advance(0.01);
    }
    ASSERT_TRUE(c.made(*this)) << "never made";
    EXPECT_TRUE(advanceUntil([] { return platform::Motion::idle(); }, 0.5))
        << "still not at rest once made";
}

const auto maximum = [](platform::DisplayID id) {
    return [id](Changes& f) { return f.display(id)->maxBrightness.get() == 200; };
};

INSTANTIATE_TEST_SUITE_P(
    Rows, TimedChanges,
    ::testing::Values(
        TimedChange{"ExtraBrightnessPutBackAfterAScreenChange",
                    [](Changes& f) { f.flagExtraBrightness(kBuiltin); },
                    [](Changes& f) { f.turnTheFullHD(); }, maximum(kBuiltin)},
        TimedChange{
            "TheHDRRouteAfterTheSystemSwitchedHDROn",
            {},
            [](Changes& f) {
                f.screensChange([&f] {
                    EXPECT_EQ(f.machine().run({"hdr", "ext4k", "on"}).status, 0);
                });
            },
            [](Changes& f) { return f.root->brightnessService().routeState(kExt4k).hdrDimmed; }},
        TimedChange{"TheMaximumOnceTheMonitorSettledInHDR",
                    {},
                    [](Changes& f) { f.run(f.boost().setEnabled(true, f.display(kExt4k))); },
                    maximum(kExt4k)},
        TimedChange{"TheOverlayGoneAfterExtraBrightnessWentOff",
                    [](Changes& f) {
                        auto builtin = f.display(kBuiltin);
                        f.run(f.boost().setEnabled(true, builtin));
                        f.loop.advance(0.5);
                        f.root->brightnessService().setBrightness(150, builtin, false);
                    },
                    [](Changes& f) { f.run(f.boost().setEnabled(false, f.display(kBuiltin))); },
                    [](Changes& f) { return !f.root->overlaysIfCreated()->hasOverlay(kBuiltin); }},
        TimedChange{"HDROffAfterItsPause",
                    [](Changes& f) {
                        f.run(f.boost().setHDREnabled(true, f.display(kExt4k), std::nullopt));
                    },
                    [](Changes& f) {
                        f.run(f.boost().setHDREnabled(false, f.display(kExt4k), std::nullopt));
                    },
                    [](Changes& f) { return !f.boost().isHDREnabled(*f.display(kExt4k)); }},
        TimedChange{"AModeSwitchRetried",
                    [](Changes& f) {
                        f.makeModeController();
                        // Both the transaction and the private switch of the first attempt fail.
                        ASSERT_TRUE(f.machine().setFault("ws.config.begin=fail", "count:2"));
                    },
                    [](Changes& f) {
                        for (const auto& g : f.modes->resolutionGroups())
                            if (g.id() == "2560x1440_true") f.modes->selectResolution(g);
                        ASSERT_TRUE(f.modes->pendingResolutionID.get());
                    },
                    [](Changes& f) {
                        const auto& shown = f.display(kExt4k)->currentDisplayMode.get();
                        return !f.modes->pendingResolutionID.get() && shown && shown->width == 2560;
                    }},
        TimedChange{"TheNotchHiddenOnTheRetry",
                    [](Changes& f) {
                        f.notch = NotchViewModel::make(
                            f.display(kBuiltin),
                            {f.loop, f.root->resolutionService(), nullptr, f.tasks.get()});
                        ASSERT_TRUE(f.machine().setFault("ws.config.begin=fail", "count:2"));
                    },
                    [](Changes& f) {
                        f.notch->setNotchHidden(true);
                        ASSERT_TRUE(f.notch->isSwitching.get());
                    },
                    [](Changes& f) { return !f.notch->isSwitching.get(); }},
        TimedChange{"TheModesReadAgainAfterAnOverrideChange",
                    [](Changes& f) { f.display(kExt4k)->availableModes.set({}); },
                    [](Changes& f) { f.root->hidpiService().refreshModes(f.display(kExt4k)); },
                    [](Changes& f) { return !f.display(kExt4k)->availableModes.get().empty(); }},
        TimedChange{"TheSmoothScalingSwitchOnceTheDisplaySettled",
                    [](Changes& f) { f.makeModeController(); },
                    [](Changes& f) {
                        f.modes->userToggleSmooth(false);  // no override file: nothing to ask
                        ASSERT_TRUE(f.modes->smoothBusy.get());
                    },
                    [](Changes& f) { return !f.modes->smoothBusy.get(); }},
        TimedChange{
            "TheProfileListReadAgainAfterAScreenChange",
            [](Changes& f) {
                f.makeProfileList();
                f.loop.advance(0.5);
                ASSERT_EQ(f.profiles->profiles.get().size(), f.listed.size());
                f.listed.pop_back();  // a profile went meanwhile
            },
            [](Changes& f) { f.turnTheFullHD(); },
            [](Changes& f) { return f.profiles->profiles.get().size() == f.listed.size(); }},
        TimedChange{
            "NothingToPutBackAfterAScreenChange", {}, [](Changes& f) { f.turnTheFullHD(); }, {}}),
    [](const ::testing::TestParamInfo<TimedChange>& info) { return std::string(info.param.name); });

}  // namespace
