// The gamma service on the simulated machine, with the real brightness service as its dimmer:
// the tables it writes, fades on the virtual clock, saving and migration, the profile change,
// the way out, and one ordered writer per display's tables.
#include <condition_variable>
#include <mutex>

#include "LumarenApp/BrightnessTestSupport.hpp"
#include "LumarenApp/color/GammaService.hpp"

using namespace lumaren;
using namespace lumaren::brightnesstest;

namespace {

// The brightness service's gamma neighbour, closed once the gamma service exists.
struct GammaLink final : GammaAdjustmentCalls {
    // Null until makeGamma fills it in and again from TearDown on. The brightness service holds
    // this link from its own construction, so both calls must cope with null: nothing is adjusted
    // and nothing is reapplied.
    GammaService* service = nullptr;
    bool hasActiveAdjustment(DisplayID d) override {
        return service && service->hasActiveAdjustment(d);
    }
    void reapply(DisplayID d) override {
        if (service) service->reapply(d);
    }
};

// The dimmer as the gamma service sees it: the brightness service's factor, or one a test puts
// in its place. It can hold the caller once, to catch a table job between reading its state
// and writing.
struct DimmerLink final : SoftwareDimmerCalls {
    BrightnessService* service = nullptr;
    // When set, this factor answers for every display and hides the brightness service; when
    // empty, the service is asked.
    std::optional<double> forced;

    std::mutex mutex;
    std::condition_variable changed;
    // Arms one hold. The caller that meets it clears it, so the next caller passes straight
    // through.
    bool holdNext = false;
    bool holding = false;

    std::optional<double> currentSoftwareBrightness(DisplayID d) override {
        {
            // The lock ends with this block, before the brightness service is asked, so the mutex
            // is not held during a call into another object.
            std::unique_lock lock(mutex);
            if (holdNext) {
                holdNext = false;
                holding = true;
                changed.notify_all();
                // Waiting gives the mutex up, which lets the test see that the caller is held and
                // then release it. The condition guards against waking for no reason.
                changed.wait(lock, [&] { return !holding; });
            }
        }
        if (forced) return forced;
        return service ? service->currentSoftwareBrightness(d) : std::nullopt;
    }
    // Returns once a caller is parked, even if it got there before this wait began. If nothing
    // asks for the factor, the wait does not end.
    void waitUntilHeld() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        holding = false;
        changed.notify_all();
    }
};

struct Gamma : BrightnessFixture {
    GammaLink link;
    DimmerLink dimmer;
    std::shared_ptr<GammaService> gamma;
    std::vector<nlohmann::json> changes;

    // The order matters, because the two services need each other. The brightness service is built
    // first with the still empty link, the gamma service then takes that service's write queue,
    // and the two links are filled in last. A test has to call this before it uses gamma or
    // service.
    GammaService& makeGamma() {
        auto& m = machine();
        ddc = std::make_unique<DDCService>(DDCService::Platform{
            m.registry(), m.i2c(), m.windowServer(), m.nativeBrightness(), loop.clock()});
        service = std::make_shared<BrightnessService>(BrightnessService::Dependencies{
            loop, m.windowServer(), m.registry(), m.nativeBrightness(), *defaults, notifications,
            *ddc, accessor, nullptr, BrightnessNeighbours{&fakes, &fakes, &link, &usage}, false});
        context = std::make_shared<const DisplayInfo::Context>(DisplayInfo::Context{
            loop, m.windowServer(), m.screens(), *defaults, nullptr, service.get(), false});
        // Both services share the brightness service's write queue, and this is what puts their
        // table writes in one order.
        gamma = std::make_shared<GammaService>(
            GammaService::Dependencies{loop, m.windowServer(), *defaults, notifications,
                                       service->gammaWriteQueue(), &dimmer, &fakes, &usage});
        link.service = gamma.get();
        dimmer.service = service.get();
        observers.push_back(notifications.addObserver(
            GammaService::kDidChange,
            [this](const platform::Notification& n) { changes.push_back(n.userInfo); }));
        return *gamma;
    }
    // The link is cleared first, so the brightness service can no longer reach the gamma service
    // while that goes away. The gamma service goes before the base fixture takes down the rest.
    void TearDown() override {
        link.service = nullptr;
        gamma.reset();
        BrightnessFixture::TearDown();
    }

    platform::GammaTable table(DisplayID d) {
        return machine().windowServer().gammaTable(d, 256).value();
    }
    // Counts the gamma events of one display that carry a last entry; other events of the same
    // kind are passed over. Tests compare counts from before and after instead of relying on a
    // total.
    std::size_t tableWrites(DisplayID d) {
        std::size_t n = 0;
        for (const auto& e : machine().events().ofKind("ws.gamma"))
            if (e["display"] == d && e.contains("last")) ++n;
        return n;
    }
    // Worked out in double and narrowed to float at the end, so that tests can compare whole
    // tables with exact equality. Entry 255 of ramp(0.4) is 0.4 as a float.
    static std::vector<float> ramp(double factor) {
        std::vector<float> out(256);
        for (std::size_t i = 0; i < 256; ++i)
            out[i] = static_cast<float>(static_cast<double>(i) / 255 * factor);
        return out;
    }
    std::string savedKey(DisplayID d) {
        return GammaPersistenceKey::perDisplay(display(d)->displayUUID());
    }
};

GammaAdjustment withContrast(double contrast) {
    GammaAdjustment a;
    a.contrast = contrast;
    return a;
}

}  // namespace

TEST_F(Gamma, TablesReadBackFromTheWindowServer) {
    makeGamma();
    struct Case {
        const char* name;
        GammaAdjustment adjustment;
        // Put into the dimmer before each case; empty removes the factor of the case before. The
        // last two cases show its range: 0.03 is raised to 0.05, while 1.5 is passed on and lifts
        // the top above 1.
        std::optional<double> factor;
        std::function<void(const platform::GammaTable&)> check;
    };
    GammaAdjustment warm;
    warm.colorTemperature = 100;
    GammaAdjustment black;
    black.gain = -100;
    GammaAdjustment blackContrast = black;
    blackContrast.contrast = 50;
    GammaAdjustment inverted;
    inverted.isInverted = true;
    const auto levels = [](std::int64_t n) {
        GammaAdjustment a;
        a.quantizationLevels = n;
        return a;
    };
    const auto identity = ramp(1);
    const Case cases[] = {
        {"temperature +100",
         warm,
         {},
         [](const auto& t) {
             EXPECT_FLOAT_EQ(t.red[255], 1);
             EXPECT_NEAR(t.green[255], 0.539, 0.001);
             EXPECT_NEAR(t.blue[255], 0.056, 0.001);
         }},
        {"gain -100",
         black,
         {},
         [](const auto& t) {
             // The largest entry has to be exactly zero, which rules out light anywhere in the
             // three channels.
             for (const auto* c : {&t.red, &t.green, &t.blue})
                 EXPECT_EQ(*std::max_element(c->begin(), c->end()), 0.0f);
         }},
        {"gain -100, contrast 50",
         blackContrast,
         {},
         [](const auto& t) {
             // The line is -0.2 + 0.4 * i / 255 and crosses zero at 127.5. Entry 127 would be
             // about -0.0008 and is held at 0, entry 192 is about 0.101, and the top reaches 0.2.
             EXPECT_EQ(t.red[127], 0.0f);
             EXPECT_NEAR(t.red[192], -0.2 + 0.4 * 192 / 255, 1e-6);
             EXPECT_NEAR(t.blue[255], 0.2, 1e-6);
         }},
        {"levels 1",
         levels(1),
         {},
         [](const auto& t) {
             // A count of 1 still leaves a middle value: the output moves in steps of 0.5.
             for (const float v : t.green) EXPECT_TRUE(v == 0 || v == 0.5f || v == 1) << v;
         }},
        {"levels 4",
         levels(4),
         {},
         [](const auto& t) {
             // Four levels mean four steps, so five different values with both ends included.
             // Comparing sets also demands that each of them appears.
             EXPECT_EQ(std::set<float>(t.red.begin(), t.red.end()),
                       (std::set<float>{0, 0.25f, 0.5f, 0.75f, 1}));
         }},
        {"levels 255",
         levels(255),
         {},
         [](const auto& t) {
             // With 255 steps each output is a whole multiple of 1/255, apart from float error.
             for (const float v : t.blue) EXPECT_NEAR(v * 255, std::round(v * 255), 1e-3) << v;
         }},
        {"levels 256", levels(256), {}, [&](const auto& t) { EXPECT_EQ(t.red, identity); }},
        {"levels 1000", levels(1000), {}, [&](const auto& t) { EXPECT_EQ(t.red, identity); }},
        {"inverted",
         inverted,
         {},
         [](const auto& t) {
             EXPECT_FLOAT_EQ(t.red[0], 1);
             // Inversion takes the value away from 1: entry 51 is 0.2 going in and 0.8 coming out.
             EXPECT_NEAR(t.green[51], 1 - 51.0 / 255, 1e-6);
             EXPECT_FLOAT_EQ(t.blue[255], 0);
         }},
        {"factor 0.03", withContrast(0), 0.03,
         [](const auto& t) { EXPECT_FLOAT_EQ(t.red[255], 0.05f); }},
        {"factor 1.5", withContrast(0), 1.5,
         [](const auto& t) { EXPECT_FLOAT_EQ(t.red[255], 1.5f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dimmer.forced = c.factor;
        gamma->apply(c.adjustment, 3);
        // The tables are written through a queue, so they can be read back only after it has
        // drained.
        settle();
        c.check(table(3));
    }
    // This green is about 0.537, slightly under the 0.539 at the top of the temperature table
    // above.
    const auto kelvin = GammaService::kelvinToRGB(2000);
    EXPECT_NEAR(kelvin[1], 0.539 * 0.9965, 0.001);
}

TEST_F(Gamma, ANeutralSetHandsTheDisplayBackToTheDimmer) {
    makeGamma();
    auto monitor = display(3);
    gamma->set(withContrast(30), *monitor, 0);
    settle();
    ASSERT_TRUE(defaults->dictionaryForKey(savedKey(3)));

    // A neutral record is not saved as such: its key is removed and the display no longer has a
    // current adjustment.
    gamma->set(GammaAdjustment{}, *monitor, 0);
    settle();
    EXPECT_FALSE(defaults->objectExists(savedKey(3)));
    EXPECT_EQ(table(3).red, ramp(1));
    EXPECT_FALSE(gamma->currentAdjustment(3));

    service->setSoftwareBrightness(40, 3);
    gamma->set(withContrast(30), *monitor, 0);
    settle();
    // The top is dimmed, the low end is not.
    EXPECT_NEAR(table(3).red[255], (1 + 30.0 / 250) * 0.4, 1e-6);
    gamma->set(GammaAdjustment{}, *monitor, 0);
    settle();
    // Going back to neutral must leave the dimmer's ramp and not identity, or the display would
    // jump to full brightness.
    EXPECT_EQ(table(3).red, ramp(0.4));

    // Four sets were made, and the neutral ones are announced and counted as manual changes like
    // the others.
    EXPECT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes.back()["uuid"], monitor->displayUUID());
    EXPECT_EQ(fakes.manualChanges(), 4);
    EXPECT_EQ(usage.actions().back().name, "image_adjustment");
}

TEST_F(Gamma, AHalfSecondFadeEasesInThirtySteps) {
    makeGamma();
    auto monitor = display(3);
    auto target = withContrast(50);
    target.isInverted = true;
    const auto before = tableWrites(3);
    gamma->set(target, *monitor, 0.5);
    // Saved and announced at once, not at the end of the fade.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_TRUE(defaults->dictionaryForKey(savedKey(3)));
    settle();
    // Settling does not move the virtual clock, so the first step is still to come and no table
    // has been written.
    EXPECT_EQ(tableWrites(3), before);

    loop.advance(1.0 / 60);
    // The fade slows towards its end: step k of 30 has covered 1 - (1 - k/30)^2 of the way. The
    // first step is thus at about 0.066, twice the even share of 1/30.
    const double first = 1 - (29.0 / 30) * (29.0 / 30);
    const auto expected =
        GammaService::buildTables(GammaAdjustment{}.interpolated(target, first), std::nullopt);
    EXPECT_EQ(table(3).red, expected.red);
    EXPECT_EQ(tableWrites(3), before + 1);

    // Every step carries the start's inversion; only the last one flips it.
    for (int step = 2; step < 30; ++step) loop.advance(1.0 / 60);
    // One step came before the loop and the loop runs 28 more, which makes 29. The last is left
    // out so that the moment before the flip can be checked.
    EXPECT_EQ(tableWrites(3), before + 29);
    EXPECT_LT(table(3).red[0], 0.5f);
    EXPECT_FALSE(gamma->currentAdjustment(3)->isInverted);
    loop.advance(1.0 / 60);
    EXPECT_EQ(tableWrites(3), before + 30);
    EXPECT_GT(table(3).red[0], 0.5f);
    EXPECT_EQ(gamma->currentAdjustment(3), target);
    // A further second adds no write, so the fade has stopped by itself.
    loop.advance(1);
    EXPECT_EQ(tableWrites(3), before + 30);
}

TEST_F(Gamma, ASetDuringAFadeStartsFromTheLastStep) {
    makeGamma();
    auto monitor = display(3);
    gamma->set(withContrast(50), *monitor, 0.5);
    for (int step = 0; step < 10; ++step) loop.advance(1.0 / 60);
    // Ten steps of thirty leave the record between the two ends, and the next fade has to start
    // from exactly this value.
    const auto reached = *gamma->currentAdjustment(3);
    EXPECT_GT(reached.contrast, 0);
    EXPECT_LT(reached.contrast, 50);

    GammaAdjustment next;
    next.gain = -50;
    gamma->set(next, *monitor, 0.5);
    loop.advance(1.0 / 60);
    // The new fade counts its steps from the beginning again, so its first step has the same
    // fraction as any first step.
    const double f = 1 - (29.0 / 30) * (29.0 / 30);
    EXPECT_EQ(gamma->currentAdjustment(3), reached.interpolated(next, f));
    // If the first fade were still running, it would end at contrast 50 and write over this
    // record.
    loop.advance(1);
    EXPECT_EQ(gamma->currentAdjustment(3), next);

    // Too short for two steps: shown at once.
    gamma->set(withContrast(10), *monitor, 0.02);
    // At 60 steps a second, 0.02 s is 1.2 steps. Settling without moving the clock is then enough
    // to see the final value.
    settle();
    EXPECT_EQ(gamma->currentAdjustment(3), withContrast(10));
}

TEST_F(Gamma, APausedAdjustmentShowsWhatTheDimmerShows) {
    makeGamma();
    auto monitor = display(3);
    service->setSoftwareBrightness(20, 3);
    gamma->set(withContrast(40), *monitor, 0);
    settle();

    auto paused = withContrast(40);
    paused.isPaused = true;
    // The half second is ignored for a paused record: the clock does not move here, yet the
    // dimmer's ramp is already on the display.
    gamma->set(paused, *monitor, 0.5);
    settle();
    // At once, and the display keeps its dimming instead of going to full.
    EXPECT_EQ(table(3).red, ramp(0.2));
    EXPECT_TRUE(gamma->loadSavedState(monitor->displayUUID())->isPaused);
    EXPECT_FALSE(gamma->hasActiveAdjustment(3));

    // Without a factor a paused display shows identity; a restart leaves it alone.
    auto builtin = display(1);
    gamma->set(paused, *builtin, 0);
    settle();
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(table(1).red[i], i / 255.0, 1e-6);
    const auto writes = tableWrites(1);
    // Forgets the record in memory while the saved one stays, which is the state after a restart.
    gamma->removeActiveAdjustment(1);
    EXPECT_FALSE(gamma->hasAdjustmentToReapply(*builtin));
    gamma->reapplyIfNeeded(builtin);
    settle();
    EXPECT_EQ(tableWrites(1), writes);
    EXPECT_FALSE(gamma->currentAdjustment(1));

    // A paused record with neutral values counts as neutral: nothing stays saved.
    GammaAdjustment neutralPaused;
    neutralPaused.isPaused = true;
    // This also clears the paused contrast record saved above, since pause does not count towards
    // being neutral.
    gamma->set(neutralPaused, *monitor, 0);
    settle();
    EXPECT_FALSE(defaults->objectExists(savedKey(3)));
    EXPECT_EQ(table(3).red, ramp(0.2));
}

TEST_F(Gamma, AProfileChangePutsBackAdjustmentsAndDimming) {
    makeGamma();
    auto k4 = display(2);
    auto monitor = display(3);
    display(1);
    gamma->set(withContrast(20), *k4, 0);
    service->setSoftwareBrightness(40, 3);
    settle();

    // The system resets every table when a profile changes.
    auto& ws = machine().windowServer();
    // Plays the system's part by putting identity on both displays behind the services' backs.
    // Without this the old tables would pass the checks below even if nothing were put back.
    for (const DisplayID d : {2u, 3u}) ASSERT_TRUE(ws.setGammaTable(d, ramp(1), ramp(1), ramp(1)));
    const auto builtinWrites = tableWrites(1);

    gamma->profilesChanged();
    settle();
    EXPECT_EQ(table(2).red, GammaService::buildTables(withContrast(20), std::nullopt).red);
    EXPECT_EQ(table(3).red, ramp(0.4));
    // Nothing to put back on the built-in panel.
    EXPECT_EQ(tableWrites(1), builtinWrites);
}

TEST_F(Gamma, EachDisplaysTablesAreWrittenInOneOrder) {
    makeGamma();
    auto monitor = display(3);
    gamma->set(withContrast(40), *monitor, 0);
    settle();

    // A dimmer step rebuilds the adjusted tables on the brightness queue; catch it between
    // reading the adjustment and writing the tables.
    dimmer.holdNext = true;
    service->applyLatestSoftwareBrightness(40, 3);
    // From here the queue stands inside the factor read, with the table job begun but not
    // finished.
    dimmer.waitUntilHeld();
    // Meanwhile the adjustment is reset on the main loop.
    bool taken = false;
    gamma->set(GammaAdjustment{}, *monitor, 0, [&](bool ok) { taken = ok; });
    // The release has to come before settling, because the held job cannot finish without it.
    dimmer.release();
    settle();

    // The reset came last, so the dimmer's ramp is what shows.
    EXPECT_EQ(table(3).red, ramp(0.4));
    EXPECT_TRUE(taken);
}

TEST_F(Gamma, SetLearnsWhetherItsFirstWriteWasTaken) {
    makeGamma();
    auto monitor = display(3);
    ASSERT_TRUE(machine().setFault("ws.gamma.set@ext1080=refuse"));
    std::vector<bool> answers;
    gamma->set(withContrast(10), *monitor, 0, [&](bool ok) { answers.push_back(ok); });
    settle();
    machine().clearFault("all");
    // The fade writes many tables, but its callback runs once, which is why two sets give two
    // answers.
    gamma->set(withContrast(20), *monitor, 0.5, [&](bool ok) { answers.push_back(ok); });
    loop.advance(1);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(Gamma, LegacySavesMoveToTheUUIDKeyUnlessOneIsThere) {
    makeGamma();
    auto k4 = display(2);
    auto monitor = display(3);
    defaults->setObject(GammaPersistenceKey::legacy(2), toSavedForm(withContrast(5)));
    defaults->setObject(GammaPersistenceKey::legacy(3), toSavedForm(withContrast(6)));
    // Display 3 has both forms. The UUID save with 7 wins over the numbered one with 6, and the
    // numbered one is removed all the same.
    defaults->setObject(savedKey(3), toSavedForm(withContrast(7)));
    defaults->setObject(GammaPersistenceKey::legacy(9), toSavedForm(withContrast(8)));

    gamma->migrateLegacyStateIfNeeded({k4, monitor});
    EXPECT_EQ(gamma->loadSavedState(k4->displayUUID()), withContrast(5));
    EXPECT_EQ(gamma->loadSavedState(monitor->displayUUID()), withContrast(7));
    EXPECT_FALSE(defaults->objectExists(GammaPersistenceKey::legacy(2)));
    EXPECT_FALSE(defaults->objectExists(GammaPersistenceKey::legacy(3)));
    // Not live: stays until that display is seen again.
    EXPECT_TRUE(defaults->objectExists(GammaPersistenceKey::legacy(9)));

    EXPECT_TRUE(gamma->hasAdjustmentToReapply(*k4));
    gamma->reapplyIfNeeded(k4);
    settle();
    EXPECT_EQ(table(2).red, GammaService::buildTables(withContrast(5), std::nullopt).red);
}

TEST_F(Gamma, QuittingLeavesIdentityOnEveryOnlineDisplay) {
    makeGamma();
    auto monitor = display(3);
    service->setSoftwareBrightness(30, 2);
    gamma->set(withContrast(40), *monitor, 0.5);
    // Stops in the middle of the fade, so that steps are still due when the application quits.
    loop.advance(0.1);

    gamma->applicationWillTerminate();
    // The tables are read without settling first: identity has to be in place when the call
    // returns, as the process may end right after it.
    for (const DisplayID d : {1u, 2u, 3u}) EXPECT_EQ(table(d).red, ramp(1)) << d;
    // The fade stops and nothing is written after the identity tables.
    const auto writes = tableWrites(3);
    gamma->set(withContrast(10), *monitor, 0);
    loop.advance(1);
    EXPECT_EQ(tableWrites(3), writes);
    // Quitting resets what the displays show, not what is saved, so the adjustment can come back
    // at the next start.
    EXPECT_TRUE(gamma->loadSavedState(monitor->displayUUID()));
}
