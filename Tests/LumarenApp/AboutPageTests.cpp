// The About page's model on the virtual clock: the copy button's states, what reaches the
// pasteboard, and the licence list.
#include <gtest/gtest.h>

#include <ctime>

#include "LumarenApp/settings/AboutPage.hpp"
#include "LumarenApp/settings/PlatformPasteboardWriter.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
namespace fs = std::filesystem;

namespace {

// Keeps the order of calls as well as the last text, so a test can tell that the old contents were
// cleared before the new text was set. clear() empties text but not calls, so calls grows across
// copies in one test: two copies leave four entries.
struct RecordingPasteboard final : PasteboardWriter {
    std::vector<std::string> calls;
    std::string text;
    void clear() override {
        calls.push_back("clear");
        text.clear();
    }
    void setText(const std::string& t) override {
        calls.push_back("setText");
        text = t;
    }
};

// latest is never given a value here, so the page sees no newer version; installs counts how often
// the page hands a request on to the service.
struct FakeUpdates final : UpdateServiceCalls {
    platform::Published<std::optional<std::string>> latest;
    int installs = 0;
    platform::Published<std::optional<std::string>>& latestVersion() override { return latest; }
    std::string currentVersion() const override { return "2.0"; }
    void installUpdate() override { ++installs; }
};

// Answers two control names and gives nullopt for others. The report joins both answers into one
// line, "Mac Mac16,1, Apple M4", so a change here must be repeated in the expected text of the
// first copy test.
struct FakeSystem final : platform::SystemInfo {
    std::optional<std::string> controlString(std::string_view name) override {
        if (name == "hw.model") return "Mac16,1";
        if (name == "machdep.cpu.brand_string") return "Apple M4";
        return std::nullopt;
    }
    std::string operatingSystemVersionString() override { return "Version 26.2 (Build 25C56)"; }
    platform::OSVersion operatingSystemVersion() override { return {26, 2, 0}; }
};

struct About : ::testing::Test {
    platform::ManualMainLoop loop;
    RecordingPasteboard pasteboard;
    FakeUpdates updates;
    FakeSystem system;
    // Each test gets a folder named after itself, so one test's log or licence files don't turn up
    // in another's.
    fs::path root = lumaren::testing::sandbox() /
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::path logFile = root / "log" / "app.log";
    // Log ages are counted from this fixed wall time, which is separate from the loop's virtual
    // clock: loop.advance() runs the button's timing and leaves the age of a log line as it was.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::from_time_t(1765000000);
    std::vector<fs::path> opened;

    // Builds a page on the fixture's fakes, or with another writer in place of the recording one.
    // The lambdas capture this and read logFile and now when they are called, so a test can write
    // the log after making the page, but the page must not outlive the fixture.
    std::unique_ptr<AboutPage> make(PasteboardWriter* writer = nullptr) {
        return std::make_unique<AboutPage>(AboutPage::Dependencies{
            .loop = loop,
            .displays =
                [] {
                    return std::vector<DebugReport::Display>{{"Built-in Retina Display", true, true,
                                                              0x610, 0xa050,
                                                              "1512 \u00D7 982 HiDPI, 120Hz"}};
                },
            .recentLog = [this] { return DebugInfo::recentLog(logFile, now, {}); },
            .systemInfo = &system,
            .updates = &updates,
            .pasteboard = writer ? writer : &pasteboard,
            .openFile =
                [this](const fs::path& f) {
                    opened.push_back(f);
                    return true;
                },
            .resourcesDir = root / "Resources",
        });
    }

    // Writes a line in the log file's long form. The report shortens it: "[42]
    // [com.orlvane.lumaren:app] notice: x" comes out as "[42] app: x", which is why the expected
    // texts below differ from what is written here.
    std::string line(int secondsAgo, const std::string& message) {
        return lumaren::testing::logStampAt(now - std::chrono::seconds(secondsAgo)) +
               " [42] [com.orlvane.lumaren:app] notice: " + message + "\n";
    }
};

}  // namespace

// The version comes from the update front-end; without one (the demonstration) from the bundle,
// the one source the Updates page and the panel read too.
TEST_F(About, TheVersionIsTheUpdatersOrElseTheBundles) {
    EXPECT_EQ(make()->currentVersion(), "2.0");
    const AboutPage withoutUpdates({.loop = loop, .bundleVersion = "1.0.0"});
    EXPECT_EQ(withoutUpdates.currentVersion(), "1.0.0");
    // With neither an updater nor a version given, the page falls back on a value this test does
    // not set, so the expectation has to follow that value when it changes.
    const AboutPage bare({.loop = loop});
    EXPECT_EQ(bare.currentVersion(), "1.2");
}

TEST_F(About, CopiesTheReportWithTheLastHalfHourAndSaysCopiedForTwoSeconds) {
    // The window is 1800 seconds: the line of 2400 seconds ago falls out of the report and the one
    // of 600 seconds ago stays.
    lumaren::testing::writeFile(logFile,
                                line(2400, "forty minutes ago") + line(600, "ten minutes ago"));
    auto page = make();
    EXPECT_EQ(page->copyTitle(), "Copy Debug Info");
    // The press only changes the button's state; the copy finishes when the loop runs. That gap is
    // what lets the next two checks see "Copying…" and a disabled button.
    page->copyDebugInfo();
    EXPECT_EQ(page->copyTitle(), "Copying\u2026");
    EXPECT_FALSE(page->copyEnabled());
    loop.runUntilIdle();
    EXPECT_EQ(pasteboard.calls, (std::vector<std::string>{"clear", "setText"}));
    // The whole report is compared, so this also fixes the order of its sections and that the
    // log's last newline is dropped.
    EXPECT_EQ(pasteboard.text,
              "Lumaren 2.0\nmacOS Version 26.2 (Build 25C56)\nMac Mac16,1, Apple M4\n\n"
              "Displays:\n- Built-in Retina Display (built-in, main), vendor 0x610, model 0xa050, "
              "1512 \u00D7 982 HiDPI, 120Hz\n\nLog, last 30 minutes:\n" +
                  lumaren::testing::logStampAt(now - std::chrono::seconds(600)) +
                  " [42] app: ten minutes ago");
    EXPECT_EQ(page->copyTitle(), "Copied");
    EXPECT_TRUE(page->copyEnabled());
    // 1.9 seconds is still inside the two seconds, and the further 0.1 reaches exactly 2.0, where
    // the title must already be back.
    loop.advance(1.9);
    EXPECT_EQ(page->copyTitle(), "Copied");
    loop.advance(0.1);
    EXPECT_EQ(page->copyTitle(), "Copy Debug Info");
}

TEST_F(About, CopyingPutsTheReportWithTheLastHalfHourOnTheMachinesPasteboard) {
    sim::Machine machine(loop.clock());
    // Another app's text goes in first, so the copy has something to replace; this call is also
    // the first "pasteboard.set" in the events read below.
    ASSERT_TRUE(machine.pasteboard().setText("what another app copied"));
    PlatformPasteboardWriter writer(machine.pasteboard());
    // 1801 and 1799 seconds stand on either side of the 1800-second limit, so a limit off by two
    // seconds would fail.
    lumaren::testing::writeFile(logFile, line(3600, "an hour ago") + line(1801, "just too old") +
                                             line(1799, "just in time") + line(5, "just now"));
    auto page = make(&writer);
    page->copyDebugInfo();
    loop.runUntilIdle();

    auto text = machine.pasteboard().text();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Lumaren 2.0\n")) << *text;
    EXPECT_TRUE(text->ends_with("\n\nLog, last 30 minutes:\n" +
                                lumaren::testing::logStampAt(now - std::chrono::seconds(1799)) +
                                " [42] app: just in time\n" +
                                lumaren::testing::logStampAt(now - std::chrono::seconds(5)) +
                                " [42] app: just now"))
        << *text;
    EXPECT_EQ(text->find("too old"), std::string::npos);
    EXPECT_EQ(text->find("an hour ago"), std::string::npos);
    // Cleared first, then set once.
    std::vector<std::string> kinds;
    // Reading from 0 takes in everything since the machine was made, so three records are
    // expected: the other app's set, then the page's clear and set. Records of other kinds are
    // skipped.
    for (const auto& record : machine.events().since(0)) {
        const auto kind = record["kind"].get<std::string>();
        if (kind.starts_with("pasteboard.")) kinds.push_back(kind);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"pasteboard.set", "pasteboard.clear", "pasteboard.set"}));
    EXPECT_EQ(page->copyTitle(), "Copied");
}

TEST_F(About, AnUnreadableLogGivesThisRunsHeader) {
    auto page = make();  // no log file at all
    // With no file to read, the log section changes its header to name this run, and "(no lines)"
    // stands in for the empty list the fixture passes to recentLog.
    page->copyDebugInfo();
    loop.runUntilIdle();
    EXPECT_TRUE(
        pasteboard.text.ends_with("\n\nLog, last 30 minutes of this run of Lumaren:\n(no lines)"))
        << pasteboard.text;
}

TEST_F(About, APressWhileCopiedCopiesAgainAfterTheEarlierTwoSeconds) {
    auto page = make();
    page->copyDebugInfo();
    loop.runUntilIdle();
    // One second in, the first copy's "Copied" has another second to go when the button is pressed
    // again.
    loop.advance(1.0);
    page->copyDebugInfo();
    // Still "Copied" from the first copy, but pressed: disabled until the new copy is done.
    EXPECT_EQ(page->copyTitle(), "Copied");
    EXPECT_FALSE(page->copyEnabled());
    loop.runUntilIdle();
    // Two copies, each a clear and a setText.
    EXPECT_EQ(pasteboard.calls.size(), 4u);
    EXPECT_EQ(page->copyTitle(), "Copied");
    // The advances now add up to three seconds since the first copy and two since the second, so
    // the title is due back.
    loop.advance(2.0);
    EXPECT_EQ(page->copyTitle(), "Copy Debug Info");
}

TEST_F(About, ListsLicenceFilesInByteOrderAndOpensThem) {
    auto page = make();
    EXPECT_FALSE(page->licenceFiles());  // no folder: no list
    fs::create_directories(root / "Resources" / "licenses");
    EXPECT_EQ(page->licenceFiles(), std::vector<std::string>{});
    // Made out of order, so the sorting shows. By bytes 'A' (0x41) comes before 'a' (0x61) and 'b'
    // (0x62). The two names differing only in case need a file system that tells them apart.
    for (const char* name : {"b.txt", "A.txt", "a.txt"})
        lumaren::testing::writeFile(root / "Resources" / "licenses" / name, "text");
    EXPECT_EQ(page->licenceFiles(), (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
    page->openLicence("a.txt");
    // Not a name from the list, so nothing reaches openFile and opened holds just the first path.
    page->openLicence("../secret");
    EXPECT_EQ(opened, std::vector<fs::path>{root / "Resources" / "licenses" / "a.txt"});
    EXPECT_FALSE(AboutPage::licenceFiles(std::nullopt));

    EXPECT_EQ(page->versionLine(), "Version 2.0");
    page->checkForUpdates();
    EXPECT_EQ(updates.installs, 1);
}
