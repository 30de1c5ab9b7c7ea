/*
 * Registers the app to start at login by way of a desktop entry file in the sandbox's autostart
 * folder, and reads the status back. The first two tests go through the machine's login items,
 * with real files and with fault switches. The others call the functions that judge and build an
 * entry's text directly, on strings, with no file involved.
 */
#include <sys/stat.h>

#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::LoginItemError;
using platform::LoginItemStatus;

using LoginItems = MachineTest;

TEST_F(LoginItems, RegisteringWritesTheAutostartEntryAndUnregisteringRemovesIt) {
    auto& items = machine.loginItems();
    const auto file = sim::SimLoginItems::entryFile();
    EXPECT_EQ(file, lumaren::testing::sandbox() / "config" / "autostart" / "lumaren.desktop");
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(items.registerApp());
    EXPECT_EQ(items.status(), LoginItemStatus::enabled);
    const auto text = lumaren::testing::readFile(file);
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    std::error_code ec;
    // On Linux this link names the running program, which is what the entry has to start.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    EXPECT_NE(text.find("Exec=\"" + program.string() + "\"\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(machine.events().ofKind("login.register").size(), 1u);

    ASSERT_TRUE(items.unregisterApp());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(items.status(), LoginItemStatus::notRegistered);
    // Removing what is not there is no failure.
    EXPECT_TRUE(items.unregisterApp());
}

TEST_F(LoginItems, TheSwitchesRefuseRegistrationOrHoldItForApproval) {
    auto& items = machine.loginItems();
    ASSERT_TRUE(machine.setFault("login.register=refuse"));
    const auto refused = items.registerApp();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, LoginItemError::Kind::refused);
    EXPECT_FALSE(std::filesystem::exists(sim::SimLoginItems::entryFile()));
    machine.clearFault("all");

    ASSERT_TRUE(items.registerApp());
    // The entry was just written and would count as enabled; the switch overrides that answer.
    ASSERT_TRUE(machine.setFault("login.status=requiresApproval"));
    EXPECT_EQ(items.status(), LoginItemStatus::requiresApproval);
}

TEST(LoginItemEntry, OnlyAParsableVisibleEntryCountsAsEnabled) {
    struct Case {
        const char* text;
        bool enabled;
    };
    // Exec counts only inside the [Desktop Entry] group, so one placed before the header does not
    // enable the entry. Comments, blank lines, carriage returns and spaces around = are accepted;
    // a line without = or an unclosed header is not.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"# made by hand\n\n[Desktop Entry]\r\nExec = x\r\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
        // Hidden in another group does not hide the entry.
        {"[Desktop Entry]\nExec=x\n[Desktop Action y]\nHidden=true\n", true},
        {"[Other]\nExec=x\n", false},
        {"Exec=x\n[Desktop Entry]\n", false},
        {"[Desktop Entry]\nthis line is no key\n", false},
        {"[Desktop Entry\nExec=x\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::SimLoginItems::entryEnabled(c.text), c.enabled) << c.text;
}

TEST(LoginItemEntry, TheProgramPathIsQuotedAndEscaped) {
    const auto text = sim::SimLoginItems::entryText("/opt/my apps/a\"b$c\\d%e/Lumaren");
    ASSERT_TRUE(text);
    // Escaped twice: quoting puts a backslash before a quote, dollar or backslash, and the entry's
    // string format then doubles each backslash. One backslash in the path therefore becomes four,
    // and % becomes %% because a single one starts a field code.
    EXPECT_NE(text->find(R"(Exec="/opt/my apps/a\\"b\\$c\\\\d%%e/Lumaren")"), std::string::npos)
        << *text;
    // A line break would end the Exec line early, so such a path gets no entry text at all.
    EXPECT_FALSE(sim::SimLoginItems::entryText("/opt/line\nbreak/Lumaren"));
}
