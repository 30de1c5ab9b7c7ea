/*
 * Checks the installer that links lumarenctl into /usr/local/bin, on a simulated machine whose
 * system folders sit in a sandbox directory. Each test builds a small app bundle, makes an
 * installer for it and usually drives its install or uninstall task on a hand-advanced loop until
 * it ends. Results are read from the link on disk, from the machine's recorded events (admin.run
 * for privileged commands, fs.plain for steps taken as the user) and from the log. Privileged
 * commands run through HiDPIService, which is built only after the machine has been pointed at the
 * sandbox.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "LumarenApp/DisplayTestSupport.hpp"
#include "LumarenApp/control/LumarenctlInstaller.hpp"
#include "LumarenApp/hidpi/HiDPIService.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/SystemFolders.hpp"

using namespace lumaren;
using lumaren::displaytest::run;
namespace fs = std::filesystem;

namespace {

struct LinkTest : ::testing::Test {
    platform::ManualMainLoop loop;
    sim::Machine machine{loop.clock()};
    fs::path sandbox = lumaren::testing::sandbox() / "link";
    fs::path root = sandbox / "root";
    fs::path linkFile = root / "usr" / "local" / "bin" / "lumarenctl";
    PanelOpenGuard guard;
    std::unique_ptr<HiDPIService> hidpi;

    void SetUp() override {
        // The sandbox path is the same for each test here, so a link or bundle left by an earlier
        // one would otherwise change what isInstalled finds.
        fs::remove_all(sandbox);
        fs::create_directories(root / "usr" / "local" / "bin");
        machine.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
        hidpi = std::make_unique<HiDPIService>(HiDPIService::Dependencies{
            .loop = loop,
            .adminShell = machine.adminShell(),
            .systemFiles = machine.systemFiles(),
            .systemInfo = machine.systemInfo(),
            .windowServer = machine.windowServer(),
            .panelGuard = guard,
            .takeLayoutSnapshot = [] { return true; },
            .registry = machine.registry(),
        });
    }
    void TearDown() override {
        // The service goes first, so whatever the loop still has due in this last step runs
        // without it, while the loop and the machine still exist.
        hidpi.reset();
        loop.advance(1);
    }

    // A bundle under the sandbox whose tool is an executable file.
    fs::path bundle(const std::string& folder, bool executable = true) {
        // The folder may hold slashes, which become nested directories; a backslash is an ordinary
        // character in a file name here.
        const auto app = sandbox / "apps" / folder / "Lumaren.app";
        lumaren::testing::writeFile(app / "Contents" / "MacOS" / "lumarenctl", "#!/bin/sh\n");
        fs::permissions(app / "Contents" / "MacOS" / "lumarenctl",
                        executable ? fs::perms(0755) : fs::perms(0644), fs::perm_options::replace);
        return app;
    }
    // The command callback captures the fixture and looks hidpi up at each call, so an installer
    // must not run a privileged command after TearDown has reset it.
    std::unique_ptr<LumarenctlInstaller> installer(const fs::path& app) {
        return std::make_unique<LumarenctlInstaller>(LumarenctlInstaller::Dependencies{
            .systemFiles = machine.systemFiles(),
            .executePrivilegedCommand =
                [this](std::string command) {
                    return hidpi->executePrivilegedCommand(std::move(command));
                },
            .bundle = app,
        });
    }
    // Wraps the task in a coroutine that sets a flag once the task returns without throwing. The
    // lambda captures nothing and takes both values as parameters, because parameters live in the
    // coroutine's frame while captures would die with the temporary lambda. The flag is shared so
    // that a task outlasting the wait still has somewhere valid to write.
    void finish(platform::Task<> task) {
        auto done = std::make_shared<bool>(false);
        [](platform::Task<> t, std::shared_ptr<bool> d) -> platform::Task<> {
            co_await std::move(t);
            *d = true;
        }(std::move(task), done)
                                                               .detach(loop);
        // At most 400 steps of 0.05, so the loop moves on by 20 in all before the task counts as
        // stuck.
        for (int i = 0; i < 400 && !*done; ++i) loop.advance(0.05);
        ASSERT_TRUE(*done) << "the task did not end";
    }
    std::vector<nlohmann::json> prompts() { return machine.events().ofKind("admin.run"); }
    // Counts attempts since the machine was made, failed ones included, so tests compare the count
    // before and after a step.
    std::size_t plain(const std::string& op) {
        const auto all = machine.events().ofKind("fs.plain");
        return static_cast<std::size_t>(std::count_if(
            all.begin(), all.end(), [&](const auto& e) { return e.value("op", "") == op; }));
    }
    // Reads the link itself without following it: a dangling link still gives its target, while a
    // missing path or a plain file gives none.
    std::optional<std::string> linkTarget() {
        std::error_code ec;
        auto target = fs::read_symlink(linkFile, ec);
        if (ec) return std::nullopt;
        return target.string();
    }
    bool logged(const std::string& text) {
        const auto lines = platform::Log::readBack(400);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
};

}  // namespace

TEST_F(LinkTest, TheToolIsLinkedAsTheUserWhenAllowedElseWithAdministratorRights) {
    const auto app = bundle("plain");
    auto tool = installer(app);
    EXPECT_EQ(tool->bundledPath(), (app / "Contents/MacOS/lumarenctl").string());
    EXPECT_TRUE(tool->isAvailable());
    EXPECT_FALSE(tool->isInstalled());

    ASSERT_TRUE(machine.setFault("writableSystemPaths=on"));
    finish(tool->install());
    EXPECT_TRUE(tool->isInstalled());
    EXPECT_EQ(linkTarget(), tool->bundledPath());
    finish(tool->uninstall());
    // The status is taken without following links, so a link left dangling would also fail this.
    EXPECT_FALSE(fs::symlink_status(linkFile).type() != fs::file_type::not_found);
    EXPECT_TRUE(prompts().empty());

    machine.clearFault("writableSystemPaths");
    finish(tool->install());
    EXPECT_TRUE(tool->isInstalled());
    ASSERT_EQ(prompts().size(), 1u);
    EXPECT_EQ(prompts()[0]["shape"], "link");
    finish(tool->uninstall());
    EXPECT_FALSE(tool->isInstalled());
    ASSERT_EQ(prompts().size(), 2u);
    EXPECT_EQ(prompts()[1]["shape"], "unlink");
    // With no link there, uninstalling does nothing at all.
    const auto removals = plain("remove");
    finish(tool->uninstall());
    EXPECT_EQ(prompts().size(), 2u);
    EXPECT_EQ(plain("remove"), removals);
}

TEST_F(LinkTest, PathsWithQuotesAndBackslashesAreLinkedUnchanged) {
    // Two layers of quoting. For the shell, the path is put in single quotes and the quote in it's
    // becomes '\''. Then each backslash and double quote gets a backslash before it, as text
    // inside a double-quoted literal needs, so '\'' turns into '\\'' and "x"\y into \"x\"\\y.
    EXPECT_EQ(LumarenctlInstaller::privilegedInstallCommand("/A/it's \"x\"\\y/lumarenctl"),
              "mkdir -p /usr/local/bin && ln -sfn '/A/it'\\\\''s \\\"x\\\"\\\\y/lumarenctl' "
              "/usr/local/bin/lumarenctl");
    // The link is not removed between rounds, so each install must also replace the one from the
    // round before.
    for (const std::string folder :
         {"Bob's Apps", "the \"best\" apps", "back\\slash", "a'b\"c\\d"}) {
        SCOPED_TRACE(folder);
        auto tool = installer(bundle(folder));
        finish(tool->install());
        EXPECT_EQ(linkTarget(), tool->bundledPath());
        EXPECT_TRUE(tool->isInstalled());
        EXPECT_EQ(prompts().back()["answer"], "approve");
    }
}

TEST_F(LinkTest, AFileOrAnotherCopysLinkIsReplaced) {
    auto tool = installer(bundle("mine"));
    auto other = installer(bundle("other"));
    ASSERT_TRUE(machine.setFault("writableSystemPaths=on"));
    finish(other->install());
    EXPECT_TRUE(other->isInstalled());
    // A link counts as installed only for the copy it points at.
    EXPECT_FALSE(tool->isInstalled());
    finish(tool->install());
    EXPECT_TRUE(tool->isInstalled());
    EXPECT_FALSE(other->isInstalled());
    EXPECT_TRUE(prompts().empty());
    machine.clearFault("writableSystemPaths");

    // A plain file: not ours to remove as the user; the privileged command replaces it.
    fs::remove(linkFile);
    // The old link is removed first, since writing through it would change the bundle's tool
    // rather than leave a plain file here.
    lumaren::testing::writeFile(linkFile, "someone's script\n");
    EXPECT_FALSE(tool->isInstalled());
    finish(tool->uninstall());  // only a link is removed
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linkFile)));
    EXPECT_TRUE(prompts().empty());
    const auto removals = plain("remove");
    finish(tool->install());
    EXPECT_EQ(plain("remove"), removals);
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_TRUE(tool->isInstalled());
}

TEST_F(LinkTest, AMissingFolderIsMadeByThePrivilegedCommand) {
    fs::remove_all(root / "usr");
    // With user writes allowed, the plain attempt can fail only because the folder is missing,
    // which the mkdir -p in the privileged command then makes.
    ASSERT_TRUE(machine.setFault("writableSystemPaths=on"));
    auto tool = installer(bundle("fresh"));
    finish(tool->install());
    EXPECT_EQ(plain("symlink"), 1u);  // tried as the user first
    EXPECT_EQ(prompts().size(), 1u);
    EXPECT_TRUE(tool->isInstalled());
}

TEST_F(LinkTest, ATranslocatedOrNonExecutableToolIsNotAvailable) {
    EXPECT_TRUE(installer(bundle("x/ok"))->isAvailable());
    // This tool is executable like the one above; only its path differs.
    EXPECT_FALSE(installer(bundle("x/AppTranslocation/1234/d"))->isAvailable());
    EXPECT_FALSE(installer(bundle("x/plain-file", false))->isAvailable());
    EXPECT_FALSE(installer(sandbox / "apps" / "missing" / "Lumaren.app")->isAvailable());
}

TEST_F(LinkTest, AFailedAdministratorCommandIsLoggedAndNothingChanges) {
    auto tool = installer(bundle("denied"));
    struct Case {
        std::string answer;
        std::string logged;
    };
    for (const Case& c : std::vector<Case>{
             {"admin.answer=cancel", "lumarenctl install failed: User canceled authorization"},
             {"admin.answer=deny",
              "lumarenctl install failed: Administrator authorization failed: The administrator "
              "user name or password was incorrect."},
             {"admin.answer=fail",
              "lumarenctl install failed: Administrator authorization failed: sim admin shell: "
              "the command failed"},
         }) {
        SCOPED_TRACE(c.answer);
        ASSERT_TRUE(machine.setFault(c.answer));
        // A refused command must be handled inside install: an exception leaving the task would
        // keep the flag in finish unset.
        finish(tool->install());
        EXPECT_FALSE(tool->isInstalled());
        // Each case expects a different text, so a line logged by an earlier case cannot satisfy a
        // later one.
        EXPECT_TRUE(logged(c.logged));
    }

    // The removal's failure is logged under its own words.
    machine.clearFault("admin.answer");
    // A real link is needed first, as uninstalling without one asks for nothing and so could not
    // fail.
    finish(tool->install());
    ASSERT_TRUE(tool->isInstalled());
    ASSERT_TRUE(machine.setFault("admin.answer=cancel"));
    finish(tool->uninstall());
    EXPECT_TRUE(tool->isInstalled());
    EXPECT_TRUE(logged("lumarenctl uninstall failed: User canceled authorization"));
}
