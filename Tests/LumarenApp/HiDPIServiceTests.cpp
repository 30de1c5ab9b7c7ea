/*
 * Runs HiDPIService against a simulated machine, with system paths mapped into a sandbox folder
 * and time moved by hand through the loop. A write takes a layout snapshot through the engine,
 * builds the script, prompts for administrator rights and then probes the registry; the tests
 * follow this through the machine's event log, the files on disk and the messages returned. Later
 * tests cover the timing: prompts that queue, the delayed mode refresh and the release of the
 * panel guard half a second after a command ends.
 */
#include <sys/stat.h>

#include "DisplayKit/DisplayEngine.hpp"
#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "Platform/Runtime/Paths.hpp"

using namespace lumaren;
using namespace lumaren::displaytest;
using displaykit::DisplayEngine;

namespace {

constexpr std::uint32_t kVendor = 0x31A1, kProduct = 0x4B27;  // the 4K

struct HiDPIServiceTest : DisplayFixture {
    // Named after the running test, so tests do not see each other's files; SetUp also empties
    // both folders, which clears what an earlier run left behind.
    std::filesystem::path root = lumaren::testing::sandbox() / "hidpi-root" /
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::path journal = lumaren::testing::sandbox() / "hidpi-journal" /
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    PanelOpenGuard guard;
    std::unique_ptr<DisplayEngine> engine;
    std::unique_ptr<HiDPIService> service;
    std::size_t probes() { return machine().events().ofKind("reg.probe").size(); }

    void SetUp() override {
        std::filesystem::remove_all(root);
        std::filesystem::remove_all(journal);
        auto& m = machine();
        // Comes before the engine and the service are built, so that both meet a machine whose
        // system folders already point into the sandbox.
        m.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
        engine = std::make_unique<DisplayEngine>(
            DisplayEngine::Dependencies{.loop = loop,
                                        .windowServer = m.windowServer(),
                                        .screens = m.screens(),
                                        .workspace = m.workspace(),
                                        .system = m.systemInfo(),
                                        .folder = journal,
                                        .exitHandler = false});
        service = std::make_unique<HiDPIService>(HiDPIService::Dependencies{
            .loop = loop,
            .adminShell = m.adminShell(),
            .systemFiles = m.systemFiles(),
            .systemInfo = m.systemInfo(),
            .windowServer = m.windowServer(),
            .panelGuard = guard,
            .takeLayoutSnapshot =
                [this] {
                    return engine->snapshotExternalSession(DisplayEngine::kAppVirtualVendor)
                        .success;
                },
            .registry = m.registry(),
        });
    }
    void TearDown() override {
        // The service goes first because its snapshot callback dereferences the engine, and both
        // go before the base fixture tears down what they were built on.
        service.reset();
        engine.reset();
        DisplayFixture::TearDown();
    }

    // Steps the simulated clock until the task ends, for at most 400 x 0.05 = 20 seconds, so a
    // task that hangs fails the test instead of blocking it. The result is empty only in that
    // case. For tasks that themselves return an optional message there are two layers: the outer
    // one says whether the task ended, the inner one is empty on success.
    template <class T>
    std::optional<T> finish(Task<T> task) {
        auto out = run(loop, std::move(task));
        for (int i = 0; i < 400 && !out->value; ++i) loop.advance(0.05);
        EXPECT_TRUE(out->value) << "the task did not end";
        return out->value;
    }
    std::size_t prompts() { return machine().events().ofKind("admin.run").size(); }
    std::filesystem::path hostFile() {
        return *sim::SystemFolders(root, platform::Paths::home())
                    .hostPath(overrideFilePath(kVendor, kProduct));
    }
};

// Widths 3840 down to 1920 in steps of 16, so 1920 / 16 + 1 = 121 entries.
const auto kEntries = generateSmoothScaledModes(3840, 2160, 0.5);

}  // namespace

TEST_F(HiDPIServiceTest, InstallingSnapshotsPromptsOnceWritesTheFileAndReprobes) {
    makeBareManager();
    settle();
    auto ext = display(2);
    ASSERT_TRUE(ext);
    // Reads the mode list afresh on each call, so the same check works before and after the
    // refresh.
    auto hasSize = [&](int w, int h) {
        for (const auto& m : ext->availableModes.get())
            if (m.width == w && m.height == h && m.isHiDPI) return true;
        return false;
    };
    // Makes sure the size is not there beforehand; otherwise finding it later would prove nothing.
    ASSERT_FALSE(hasSize(3584, 2016));
    EXPECT_FALSE(service->overridePlistMatches(kVendor, kProduct, kEntries));
    const auto message = finish(service->writeScaledModesPlist(kVendor, kProduct, kEntries));
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, std::nullopt);
    // An external session exists only if the snapshot callback ran, so this shows that the layout
    // was saved along the way.
    EXPECT_TRUE(engine->externalSession());
    EXPECT_EQ(prompts(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(hostFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    loop.advance(0.2);
    EXPECT_EQ(probes(), 1u);
    service->refreshModes(ext);
    // The refresh waits half a second before it reloads the modes, so 0.6 is enough to get past
    // it.
    loop.advance(0.6);
    settle();
    EXPECT_TRUE(hasSize(3584, 2016));  // 3840 - 256, one of the new sizes
    // The file now holds the wanted sizes: switching on again needs no prompt.
    EXPECT_TRUE(service->overridePlistMatches(kVendor, kProduct, kEntries));

    // Removing runs the rm command and probes nothing; with no file left nothing is asked.
    EXPECT_EQ(finish(service->disableHiDPIPlist(kVendor, kProduct)).value_or("no end"),
              std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(hostFile()));
    EXPECT_EQ(machine().events().ofKind("admin.run").back()["shape"], "removeOverride");
    loop.advance(0.2);
    EXPECT_EQ(probes(), 1u);
    // The fallback text tells a task that never ended from one that ended without an error, which
    // gives an empty message. The file is already gone, so this call succeeds without a prompt and
    // the total stays at two: one install and one removal.
    EXPECT_EQ(finish(service->disableHiDPIPlist(kVendor, kProduct)).value_or("no end"),
              std::nullopt);
    EXPECT_EQ(prompts(), 2u);
}

TEST_F(HiDPIServiceTest, ARefusedSnapshotOrNoSizesAskNothing) {
    {
        // Another holder of the engine's lock makes the snapshot fail, and the write stops there.
        // The inner block releases the lock again, so that the next failure comes from the empty
        // size list alone.
        lumaren::testing::ForeignLock other(engine->lockURL());
        ASSERT_TRUE(other.held());
        EXPECT_EQ(finish(service->writeScaledModesPlist(kVendor, kProduct, kEntries)),
                  std::optional<std::string>("Failed to apply. Please try again."));
    }
    // 640 x 480 lies below the 800 x 600 minimum, so no entries are generated and install refuses
    // the empty list before any prompt.
    EXPECT_EQ(
        finish(service->writeScaledModesPlist(kVendor, kProduct,
                                              generateSmoothScaledModes(640, 480, 0.5))),
        std::optional<std::string>("Failed to generate override: Invalid HiDPI scale resolutions"));
    EXPECT_EQ(prompts(), 0u);
    EXPECT_FALSE(std::filesystem::exists(hostFile()));
}

TEST_F(HiDPIServiceTest, ABadPropertyListKeepsTheOldFile) {
    ASSERT_TRUE(finish(service->writeScaledModesPlist(kVendor, kProduct, kEntries)));
    const auto before = lumaren::testing::readFile(hostFile());
    auto script = *HiDPIOverrideCommand::install(kVendor, kProduct, kEntries);
    // The searched text is 22 characters long, so this is the first character of the payload.
    // Replacing up to the next single quote leaves the rest of the script as install wrote it.
    const auto at = script.find("/usr/bin/printf '%s' '") + 22;
    script.replace(at, script.find('\'', at) - at, "bm90IGEgbGlzdA==");
    std::string escaped;
    // The command ends up inside an AppleScript string literal, so double quotes need a backslash.
    // The script contains no backslashes of its own, which is why only quotes are handled here.
    for (char c : script) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    EXPECT_EQ(
        finish(service->executePrivilegedCommand(escaped)),
        std::optional<std::string>("Administrator authorization failed: invalid property list"));
    // The property list check fails before the mv, so the file from the first install must be
    // unchanged.
    EXPECT_EQ(lumaren::testing::readFile(hostFile()), before);
}

TEST_F(HiDPIServiceTest, TwoCommandsPromptInTurnAndEachGetsItsOwnAnswer) {
    // The fault applies once, so the first prompt is denied and the second is answered normally.
    ASSERT_TRUE(machine().setFault("admin.answer=deny", "count:1"));
    auto first = run(loop, service->executePrivilegedCommand("rm -f /usr/local/bin/lumarenctl"));
    // The apostrophe passes three layers: C++ turns the four backslashes into two, AppleScript
    // turns those into one, and the shell then reads '\'' as a literal quote, giving /opt/A's
    // app/ctl.
    auto second = run(loop, service->executePrivilegedCommand(
                                "mkdir -p /usr/local/bin && ln -sfn '/opt/A'\\\\''s app/ctl' "
                                "/usr/local/bin/lumarenctl"));
    for (int i = 0; i < 400 && !(first->value && second->value); ++i) loop.advance(0.05);
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(*first->value, std::optional<std::string>("Administrator authorization failed: The "
                                                        "administrator user name or password was "
                                                        "incorrect."));
    EXPECT_EQ(*second->value, std::nullopt);
    const auto runs = machine().events().ofKind("admin.run");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["answer"], "deny");
    EXPECT_EQ(runs[1]["shape"], "link");
    EXPECT_EQ(std::filesystem::read_symlink(root / "usr/local/bin/lumarenctl"), "/opt/A's app/ctl");
}

TEST_F(HiDPIServiceTest, TheRunnerCannotMakeAScriptAndTheGuardClearsHalfASecondLater) {
    ASSERT_TRUE(machine().setFault("admin.create=fail"));
    auto out = run(loop, service->executePrivilegedCommand("rm -f /usr/local/bin/lumarenctl"));
    loop.runUntilIdle();
    // The guard goes up when the command starts, before there is an answer, so the prompt cannot
    // make the panel close.
    EXPECT_TRUE(guard.suppressAutoDismiss);
    while (!out->value) loop.advance(0.01);
    EXPECT_EQ(*out->value, std::optional<std::string>("Failed to create AppleScript"));
    const double done = out->at;
    // Measured from the moment the task ended, because the stepping loop above may have moved the
    // clock past it. The two checks then fall at 0.49 and 0.51 seconds, on either side of the
    // release at 0.5.
    loop.advance(done + 0.49 - loop.clock().monotonic());
    EXPECT_TRUE(guard.suppressAutoDismiss);
    loop.advance(0.02);
    EXPECT_FALSE(guard.suppressAutoDismiss);

    // Someone else raised the flag meanwhile: it stays up.
    out = run(loop, service->executePrivilegedCommand("rm -f /usr/local/bin/lumarenctl"));
    while (!out->value) loop.advance(0.01);
    // Starts a newer generation, so the clean-up still due for the finished command no longer
    // matches and does nothing.
    guard.begin();
    loop.advance(1.0);
    EXPECT_TRUE(guard.suppressAutoDismiss);
}

TEST_F(HiDPIServiceTest, ASecondRefreshReloadsThePendingOneAtOnce) {
    makeBareManager();
    settle();
    auto ext = display(2);
    auto other = display(3);
    ASSERT_TRUE(ext && other);
    // Emptied by hand, so a list that fills again shows that a reload took place.
    ext->availableModes.set({});
    other->availableModes.set({});
    service->refreshModes(ext);
    loop.advance(0.2);
    // Only one refresh waits at a time. The second call, 0.2 seconds in, makes the first display
    // reload at once and starts a full half second for the other display.
    service->refreshModes(other);
    settle();
    EXPECT_FALSE(ext->availableModes.get().empty());  // stopped waiting, reloaded
    EXPECT_TRUE(other->availableModes.get().empty());
    loop.advance(0.49);
    EXPECT_TRUE(other->availableModes.get().empty());
    loop.advance(0.02);
    settle();
    EXPECT_FALSE(other->availableModes.get().empty());
}

TEST(SmoothScaling, OffOnlyForBrandsBeginningAppleA) {
    // A missing or empty brand counts as supported. The last two need explicit lengths: the byte
    // 0xFF is not valid UTF-8, and that brand counts as supported despite its beginning, while the
    // other keeps a NUL in the middle that a plain literal would end at.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"Apple A18 Pro", false},
        {"Apple M3 Pro", true},
        {"Intel(R) Core(TM) i9", true},
        {"", true},
        {std::nullopt, true},
        {std::string("Apple A\xff", 8), true},
        {std::string("Apple A17\0junk", 14), false},
    };
    for (const auto& [brand, supported] : cases) {
        platform::ManualMainLoop loop;
        auto w = sim::defaultWorld();
        w.system.cpuBrand = brand.value_or("x");
        sim::Machine m(loop.clock(), w);
        // The fault is set before the service exists, so it holds whether the brand is read on
        // construction or on the later call.
        if (!brand) {
            ASSERT_TRUE(m.setFault("sys.control=absent"));
        }
        PanelOpenGuard guard;
        HiDPIService service({.loop = loop,
                              .adminShell = m.adminShell(),
                              .systemFiles = m.systemFiles(),
                              .systemInfo = m.systemInfo(),
                              .windowServer = m.windowServer(),
                              .panelGuard = guard,
                              .takeLayoutSnapshot = {},
                              .registry = m.registry()});
        EXPECT_EQ(service.smoothScalingSupported(), supported) << brand.value_or("(none)");
    }
}

// Two prompts started 0.2 s apart, the first ending first: only the newer one's clean-up, 0.5 s
// after it ends, lets the panel close itself again.
TEST_F(HiDPIServiceTest, OverlappingPromptsKeepThePanelUntilTheLastCleansUp) {
    const std::string remove = "rm -f '" + overrideFilePath(kVendor, kProduct) + "'";
    const double t0 = loop.clock().monotonic();
    auto first = run(loop, service->executePrivilegedCommand(remove));
    loop.runUntilIdle();
    EXPECT_TRUE(guard.suppressAutoDismiss);
    loop.advance(0.2);
    auto second = run(loop, service->executePrivilegedCommand(remove));
    loop.runUntilIdle();
    // The guard is new for each test, so 2 means that each command raised it exactly once.
    EXPECT_EQ(guard.suppressGeneration, 2);
    ASSERT_TRUE(first->value && second->value);
    ASSERT_LE(first->at, second->at);
    const double secondEnded = second->at - t0;
    // The first's clean-up comes and goes.
    loop.advance(0.5 - 0.2);
    EXPECT_TRUE(guard.suppressAutoDismiss);
    // Moves to one millisecond before the second clean-up. If the second command ended at 0.2, its
    // clean-up is due at 0.7: the flag must still be up at 0.699 and down at 0.700.
    loop.advance(secondEnded + HiDPIService::kGuardRelease - 1e-3 -
                 (loop.clock().monotonic() - t0));
    EXPECT_TRUE(guard.suppressAutoDismiss);
    loop.advance(1e-3);
    EXPECT_FALSE(guard.suppressAutoDismiss);
    EXPECT_EQ(prompts(), 2u);
}
