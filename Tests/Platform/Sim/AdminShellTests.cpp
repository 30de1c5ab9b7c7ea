/*
 * Checks the simulated administrator shell, first as text and then on a simulated machine.
 * adminCommand() takes the shell command out of a "do shell script" source, matchAdminShape()
 * accepts one of four fixed commands, and isOverridePropertyList() judges the display override
 * that one of them installs. The helpers build the accepted text, and the tests then spoil it one
 * detail at a time. The machine tests send such commands through runPrivileged() into folders
 * under a sandbox root, and look at the files, messages, prompts and display modes that follow.
 */
#include <sys/stat.h>

#include <thread>

#include "Platform/Runtime/Base64.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Sim/AdminScript.hpp"
#include "Platform/Sim/SimAdminShell.hpp"
#include "Platform/Sim/SimTestSupport.hpp"
#include "Support/TestSupport.hpp"

using namespace lumaren;
using namespace lumaren::simtest;
using platform::AdminScriptResult;
using Outcome = platform::AdminScriptResult::Outcome;

namespace {

// Vendor and product numbers are written in lower-case hex without leading zeros; the tests below
// expect 1A2B and 01a2b to be refused.
constexpr const char* kDir = "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1a2b";
constexpr const char* kFile =
    "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1a2b/DisplayProductID-c0";

std::string plist(const std::vector<std::string>& entries) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
        "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
        "version=\"1.0\">\n<dict>\n\t<key>scale-resolutions</key>\n\t<array>\n";
    for (const auto& e : entries) out += "\t\t<data>\n\t\t" + e + "\n\t\t</data>\n";
    return out + "\t</array>\n</dict>\n</plist>\n";
}

std::string base64(const std::string& bytes) {
    return platform::base64Encode(platform::Data(bytes.begin(), bytes.end()));
}

// dir and file are separate so that a test can pair a file with a folder it does not belong to.
// The temporary file is made in the target folder, so the last step is a rename within one file
// system, and set -eu ends the script before it if the lint fails.
std::vector<std::string> scriptLines(const std::string& dir, const std::string& file,
                                     const std::string& data) {
    return {
        "set -eu",
        "/bin/mkdir -p '" + dir + "'",
        "stage=$(/usr/bin/mktemp '" + dir + "/.lumaren-override.XXXXXXXX')",
        "trap '/bin/rm -f \"$stage\"' EXIT",
        "/usr/bin/printf '%s' '" + data + "' | /usr/bin/base64 -D > \"$stage\"",
        "/usr/bin/plutil -lint -s \"$stage\"",
        "/bin/chmod 644 \"$stage\"",
        "# rename(2) replaces a symlink at the destination, it does not follow it.",
        "/bin/mv -f \"$stage\" '" + file + "'",
    };
}

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The source as a careful caller writes it: backslashes, then double quotes, escaped.
std::string source(const std::string& command) {
    // One pass escapes both characters: rm -f "a\b" turns into rm -f \"a\\b\".
    std::string escaped;
    for (char c : command) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

// The explicit length keeps all 8 bytes; a string built from the bare literal would end at its
// first zero byte, which is the very first one.
const std::string kEntry = base64(std::string("\x00\x00\x14\x00\x00\x00\x0B\x40", 8));

std::string overrideScript(const std::string& data = base64(plist({kEntry}))) {
    return join(scriptLines(kDir, kFile, data));
}

}  // namespace

TEST(AdminScript, TakesOnlyTheLiteralWithItsTwoEscapes) {
    EXPECT_EQ(sim::adminCommand(source("rm -f \"a\\b\"")), "rm -f \"a\\b\"");
    // The wording has to match down to the capital letter and the end of the text, and a backslash
    // may stand only before a backslash or a double quote.
    for (const char* bad : {
             "do shell script \"ls\"",                                   // no privileges
             "do shell script \"ls\" with administrator privileges ",    // trailing space
             "do shell script \"a\"b\" with administrator privileges",   // bare quote
             "do shell script \"a\\nb\" with administrator privileges",  // other escape
             "do shell script \"a\\\" with administrator privileges",    // escape at the end
             "Do shell script \"ls\" with administrator privileges",
         })
        EXPECT_EQ(sim::adminCommand(bad), std::nullopt) << bad;
}

TEST(AdminScript, RecognisesTheFourShapesLineByLineAndNothingNear) {
    auto shape = sim::matchAdminShape(overrideScript());
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->kind, sim::AdminShape::Kind::writeOverride);
    EXPECT_EQ(shape->path, kFile);

    shape = sim::matchAdminShape(std::string("rm -f '") + kFile + "'");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->kind, sim::AdminShape::Kind::removeOverride);

    // In shell quoting, '\'' closes the string, adds a quote and opens it again, so the path that
    // comes out is the unquoted one with Bob's.
    shape = sim::matchAdminShape(
        "mkdir -p /usr/local/bin && ln -sfn '/opt/Bob'\\''s "
        "Lumaren.app/ctl' /usr/local/bin/lumarenctl");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->kind, sim::AdminShape::Kind::link);
    EXPECT_EQ(shape->path, "/opt/Bob's Lumaren.app/ctl");
    shape = sim::matchAdminShape("rm -f /usr/local/bin/lumarenctl");
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->kind, sim::AdminShape::Kind::unlink);

    const std::string data = base64(plist({kEntry}));
    const std::string otherDir =
        "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1a2c";
    // Among these are a missing or extra quote, a command appended after the match, an empty link
    // target, a folder in the wrong hex form, and a file whose folder differs from the one the
    // script makes.
    std::vector<std::string> nearMisses = {
        overrideScript() + "\n",
        "rm -f '/etc/passwd'",
        std::string("rm -f '") + kFile + "'; id",
        std::string("rm -f ") + kFile,
        "mkdir -p /usr/local/bin && ln -sfn '/opt/a'b' /usr/local/bin/lumarenctl",
        "mkdir -p /usr/local/bin && ln -sfn '' /usr/local/bin/lumarenctl",
        "rm -rf /usr/local/bin/lumarenctl",
        join(scriptLines("/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1A2B",
                         "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1A2B/"
                         "DisplayProductID-c0",
                         data)),
        join(scriptLines("/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-01a2b",
                         "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-01a2b/"
                         "DisplayProductID-c0",
                         data)),
        join(scriptLines(kDir, otherDir + "/DisplayProductID-c0", data)),
        join(scriptLines(kDir, kFile, data + "'; id; '")),
    };
    // Each line changed by one character, and the pipe written as the table's escape.
    for (std::size_t i = 0; i < 9; ++i) {
        // A trailing blank on any of the nine lines has to spoil the match, the comment line
        // included, though a shell would run the script the same.
        auto lines = scriptLines(kDir, kFile, data);
        lines[i] += " ";
        nearMisses.push_back(join(lines));
    }
    auto piped = scriptLines(kDir, kFile, data);
    piped[4].replace(piped[4].find(" | "), 3, " \\| ");
    nearMisses.push_back(join(piped));
    auto mixed = scriptLines(kDir, kFile, data);
    // The staging file alone goes to another folder; each line is right by itself, so the matcher
    // has to compare the folder across lines.
    mixed[2] = scriptLines(otherDir, kFile, data)[2];
    nearMisses.push_back(join(mixed));
    for (const auto& command : nearMisses)
        EXPECT_EQ(sim::matchAdminShape(command), std::nullopt) << command;
}

TEST(AdminScript, AnOverrideFileIsAnXmlListOfEightByteDataUpToItsLimit) {
    EXPECT_TRUE(sim::isOverridePropertyList(std::span(
        reinterpret_cast<const std::uint8_t*>(plist({kEntry}).data()), plist({kEntry}).size())));
    auto check = [](const std::string& text) {
        return sim::isOverridePropertyList(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    const std::string seven = base64(std::string(7, 'x'));
    std::string extraKey = plist({kEntry});
    extraKey.replace(extraKey.find("</dict>"), 0, "<key>x</key><true/>");
    EXPECT_FALSE(check(plist({seven})));
    EXPECT_FALSE(check(extraKey));
    EXPECT_FALSE(check("bplist00"));
    EXPECT_FALSE(check("<plist version=\"1.0\"><array/></plist>"));
    // The limit is on the file: grow the list until it passes 98,304 bytes.
    const std::size_t base = plist({}).size();
    const std::size_t each = plist({kEntry}).size() - base;
    // As many entries as fit: one takes 34 bytes, and the division rounds down, so this list is
    // within the limit and a single entry more goes past it.
    std::vector<std::string> entries((sim::kMaxOverrideBytes - base) / each, kEntry);
    ASSERT_LE(plist(entries).size(), sim::kMaxOverrideBytes);
    EXPECT_TRUE(check(plist(entries)));
    entries.push_back(kEntry);
    ASSERT_GT(plist(entries).size(), sim::kMaxOverrideBytes);
    EXPECT_FALSE(check(plist(entries)));
}

// Runs commands on a machine whose system folders lie under a root named after the test. shell and
// files are bound during construction, before SetUp() switches the folders, so useSystemFolders()
// must not replace the objects they refer to.
struct AdminShellFacet : MachineTest {
    std::filesystem::path root = lumaren::testing::sandbox() / "admin-root" /
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    platform::AdminShell& shell = machine.adminShell();
    platform::SystemFiles& files = machine.systemFiles();

    void SetUp() override {
        std::filesystem::remove_all(root);
        machine.useSystemFolders(sim::SystemFolders(root, platform::Paths::home()));
    }
    AdminScriptResult run(const std::string& command) {
        return shell.runPrivileged(source(command));
    }
    // Maps a system path to where it lies under root, with the same folders as SetUp() gives the
    // machine. The path must be one that hostPath() can map.
    std::filesystem::path host(const std::string& path) {
        return *sim::SystemFolders(root, platform::Paths::home()).hostPath(path);
    }
};

TEST_F(AdminShellFacet, AnApprovedOverrideIsWrittenReadableAndABadOneKeepsTheOldFile) {
    EXPECT_FALSE(files.exists(kFile));
    auto result = run(overrideScript());
    EXPECT_EQ(result.outcome, Outcome::succeeded);
    EXPECT_EQ(files.readFile(kFile), plist({kEntry}));
    struct stat st {};
    ASSERT_EQ(::stat(host(kFile).c_str(), &st), 0);
    // mktemp creates its file with mode 0600; the script's chmod 644 is what lets other users read
    // the result.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Valid base64 of text that is no property list: the failure has to come before the move, so
    // the first file stays.
    result = run(overrideScript(base64("not a property list")));
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.message, "invalid property list");
    EXPECT_EQ(files.readFile(kFile), plist({kEntry}));

    EXPECT_EQ(run(std::string("rm -f '") + kFile + "'").outcome, Outcome::succeeded);
    EXPECT_FALSE(files.exists(kFile));
}

TEST_F(AdminShellFacet, AnswersAndRefusalsGiveTheSystemsMessages) {
    struct Case {
        const char* setting;  // admin.answer, or admin.create
        Outcome outcome;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"admin.answer=cancel", Outcome::failed, "User canceled."},
        {"admin.answer=deny", Outcome::failed,
         "The administrator user name or password was incorrect."},
        {"admin.answer=fail", Outcome::failed, "sim admin shell: the command failed"},
        {"admin.create=fail", Outcome::notCreated, std::nullopt},
    };
    for (const auto& c : cases) {
        machine.clearFault("all");
        ASSERT_TRUE(machine.setFault(c.setting)) << c.setting;
        const auto result = run(overrideScript());
        EXPECT_EQ(result.outcome, c.outcome) << c.setting;
        EXPECT_EQ(result.message, c.message) << c.setting;
        EXPECT_FALSE(files.exists(kFile)) << c.setting;
    }
    machine.clearFault("all");
    // The source is well formed and no fault is set, so the refusal comes from id not being one of
    // the four commands.
    const auto refused =
        shell.runPrivileged("do shell script \"id\" with administrator privileges");
    EXPECT_EQ(refused.message, "sim admin shell: unsupported command");
}

TEST_F(AdminShellFacet, AHangingPromptWaitsForLumarenSimsAnswerOnePromptAtATime) {
    EXPECT_EQ(machine.run({"admin", "approve"}).status, 1);  // no prompt open
    ASSERT_TRUE(machine.setFault("admin.answer=hang"));
    std::vector<AdminScriptResult> results(2);
    // run() blocks while the prompt hangs, so it needs a thread of its own while this one answers.
    std::thread first([&] { results[0] = run("rm -f /usr/local/bin/lumarenctl"); });
    // Answered once the prompt is up.
    std::uint64_t prompts = 0;
    // Waits for a prompt recorded after the last one answered. Keeping its seq in prompts stops
    // the second call from taking the first prompt for the new one.
    auto answer = [&](std::vector<std::string> args) {
        const auto prompt = machine.events().awaitRecord("admin.prompt", prompts, 20);
        ASSERT_TRUE(prompt) << "no prompt opened";
        prompts = (*prompt)["seq"];
        EXPECT_EQ(machine.run(args).status, 0) << args[1];
    };
    answer({"admin", "fail"});
    first.join();
    std::thread second([&] {
        results[1] =
            run("mkdir -p /usr/local/bin && ln -sfn '/opt/Bob'\\''s app/ctl' "
                "/usr/local/bin/lumarenctl");
    });
    answer({"admin", "approve"});
    second.join();
    EXPECT_EQ(results[0].outcome, Outcome::failed);
    EXPECT_EQ(results[0].message, std::nullopt);  // an error without text
    EXPECT_EQ(results[1].outcome, Outcome::succeeded);
    EXPECT_EQ(std::filesystem::read_symlink(host("/usr/local/bin/lumarenctl")),
              "/opt/Bob's app/ctl");
}

TEST_F(AdminShellFacet, AProbeListsTheModesOfTheFileAsItIsNow) {
    const std::string file =
        "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-31a1/"
        "DisplayProductID-4b27";
    const std::string dir = file.substr(0, file.rfind('/'));
    const auto entry = base64(std::string("\x00\x00\x0E\x00\x00\x00\x07\xE0", 8));  // 3584x2016
    ASSERT_EQ(run(join(scriptLines(dir, file, base64(plist({entry}))))).outcome,
              Outcome::succeeded);
    auto overrideModes = [&] {
        std::size_t n = 0;
        const auto modes = ws.modes(2, true);
        // Counts the modes at half the entry's 3584x2016, which is 1792x1008; the comparison adds
        // 1 or 0.
        for (const auto& m : modes.value()) n += m.width == 1792 && m.height == 1008;
        return n;
    };
    auto& registry = machine.registry();
    // The modes are looked at after a probe, first with the file in place and again once it is
    // removed; the 0.2 advanced gives each probe time to finish.
    ASSERT_TRUE(registry.requestProbe(registry.registryEntry(2)));
    loop.advance(0.2);
    EXPECT_EQ(overrideModes(), 3u);  // at 60, 50 and 30 Hz
    settle();
    EXPECT_EQ(reports.summaries()[2] & 0x1008u, 0x1008u);
    ASSERT_EQ(run("rm -f '" + file + "'").outcome, Outcome::succeeded);
    ASSERT_TRUE(registry.requestProbe(registry.registryEntry(2)));
    loop.advance(0.2);
    EXPECT_EQ(overrideModes(), 0u);
    EXPECT_FALSE(registry.requestProbe(registry.registryEntry(2) + 1));  // not a connect entry
}
