#pragma once

// The general and displays pages' world: the composition root on the simulated machine (its
// settings, auto brightness, display list, toggle service and desktop pictures), a login item
// over the machine, and the command-line tool's installer over a bundle and system folders of
// the test's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <filesystem>
#include <memory>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/control/LumarenctlInstaller.hpp"
#include "LumarenApp/settings/LaunchService.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/views/settings/CommandLineToolSwitch.hpp"
#include "LumarenApp/views/settings/GeneralPageModel.hpp"
#include "Platform/Runtime/Activity.hpp"
#include "Platform/Runtime/FileIO.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/SystemFolders.hpp"
#include "Platform/Sim/World.hpp"
#include "Support/DefaultWorldDisplays.hpp"
#include "Support/RecordingUsageEvents.hpp"
#include "Support/Settle.hpp"
#include "Support/TestSupport.hpp"

namespace lumaren::pagestest {

using platform::DisplayID;
namespace fs = std::filesystem;

inline std::string testName() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

struct PagesFixture : ::testing::Test, lumaren::testing::OnManualLoop {
    std::unique_ptr<CompositionRoot> root;
    lumaren::testing::RecordingUsageEvents usage;
    std::unique_ptr<LaunchService> launch;
    std::unique_ptr<LumarenctlInstaller> installer;
    std::unique_ptr<CommandLineToolSwitch> cli;
    fs::path sandbox = lumaren::testing::sandbox() / "pages" / testName();
    fs::path systemRoot = sandbox / "root";

    void SetUp() override { open(); }
    void open(sim::World world = sim::defaultWorld()) {
        fs::remove_all(sandbox);
        ASSERT_TRUE(roottest::useWorld(world, sandbox / "world.json"));
        root = std::make_unique<CompositionRoot>(
            loop,
            CompositionRoot::Options{
                .environment = {}, .headless = true, .exitLoop = {}, .leaveProcess = [](int) {}});
        ASSERT_TRUE(root->openPlatform());
        root->displayManager();
        loop.advance(5);
        // The user defaults outlive a test within one process: the page's own keys start absent.
        for (const char* key : {GeneralPageModel::kFineKeysKey, GeneralPageModel::kOsdStyleKey,
                                GeneralPageModel::kDisableKeepAwakeKey})
            root->defaults().removeObject(key);
        fs::create_directories(systemRoot / "usr" / "local" / "bin");
        machine().useSystemFolders(sim::SystemFolders(systemRoot, platform::Paths::home()));
        launch = std::make_unique<LaunchService>(machine().loginItems());
        installer = std::make_unique<LumarenctlInstaller>(LumarenctlInstaller::Dependencies{
            .systemFiles = machine().systemFiles(),
            .executePrivilegedCommand =
                [this](std::string command) {
                    return root->hidpiService().executePrivilegedCommand(std::move(command));
                },
            .bundle = bundle(),
        });
        cli = std::make_unique<CommandLineToolSwitch>(CommandLineToolSwitch::Dependencies{
            .loop = loop, .installer = *installer, .usage = &usage});
    }
    void TearDown() override {
        machine().clearFault("all");
        loop.advance(1);
        cli.reset();
        installer.reset();
        root.reset();
        platform::Activity::waitQuiescent();
    }
    // A bundle whose tool is an executable file.
    fs::path bundle() {
        const auto app = sandbox / "apps" / "Lumaren.app";
        lumaren::testing::writeFile(app / "Contents" / "MacOS" / "lumarenctl", "#!/bin/sh\n");
        fs::permissions(app / "Contents" / "MacOS" / "lumarenctl", fs::perms(0755),
                        fs::perm_options::replace);
        return app;
    }
    sim::Machine& machine() { return *root->machine(); }
    std::shared_ptr<DisplayInfo> display(DisplayID id) {
        for (const auto& d : root->displayManager().displays.get())
            if (d->displayID == id) return d;
        return nullptr;
    }
    GeneralPageModel::Services generalServices(std::function<bool(DisplayID)> isVirtual = {}) {
        return {.loop = loop,
                .defaults = root->defaults(),
                .settings = root->settings(),
                .autoBrightness = root->autoBrightness(),
                .displayManager = root->displayManager(),
                .launch = *launch,
                .commandLineTool = *cli,
                .isVirtualDisplay = std::move(isVirtual),
                .canDisconnectPhysically = [this] { return root->displayToggle().isSupported(); },
                .usage = &usage};
    }
    // Moves the clock on 10 ms at a time, `steps` times, letting background work finish and its
    // results land on the loop between steps.
    void advanceSteps(int steps = 20) {
        for (int i = 0; i < steps; ++i) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
    }
    // The same until `done()` holds, at most `rounds` steps.
    template <class F>
    bool advanceUntil(F done, int rounds = 500) {
        for (int i = 0; i < rounds && !done(); ++i) {
            platform::Activity::waitQuiescent();
            loop.advance(0.01);
        }
        return done();
    }
};

}  // namespace lumaren::pagestest
