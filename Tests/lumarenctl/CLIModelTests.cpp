/*
 * Passes words, reply lines and commands to the command-line model as plain values and compares
 * what comes back. parse() turns words into a request, a help text, a usage error or another
 * action, and the large table fixes that choice. The remaining tests cover the table of commands,
 * the column layout of the help built from it, the reading of replies, the time limits and the
 * exact texts. Texts are matched character for character, so a change of wording or spacing in the
 * model needs the same change here.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lumarenctl/LumarenControlCLIModel.hpp"

using namespace lumarenctl::LumarenControlCLIModel;
using Kind = ParseResult::Kind;

namespace {

// One command line without the program name, and the outcome it must have. The meaning of expected
// depends on kind, so the two have to be changed together.
struct ParseCase {
    Words words;
    Kind kind;
    // For the other kinds it is the result's text: empty for version and showSkill, the chosen
    // target for installSkill, as in "codex".
    std::string expected;  // request: its encoding; usage error: the message; help: a first line
};

// A text without a line break comes back whole, because find() then gives npos and substr() takes
// everything up to the end.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Looks an entry up by its full usage text, arguments included, so "display list" matches but
// "display rotation set" alone does not. The result refers into the table that entries() gives,
// which must therefore outlive the call.
const Entry& entryWithUsage(const std::string& usage) {
    for (const auto& e : entries())
        if (e.usage == usage) return e;
    // A misspelt usage in a test, or one changed in the model, ends that test with this message,
    // as there is no entry to refer to.
    throw std::logic_error("no entry " + usage);
}

}  // namespace

// Requests are compared in encoded form, so the order of keys and the look of numbers count too: a
// brightness of 150 must appear as 150.0, a rotation of 90 without a fraction. The keys stand in
// alphabetical order whatever the order of the words. Switch words become values here as well:
// "on" gives true for hdr, but 1.0 for the invert setting, and "virtual on" becomes
// setVirtualDisplay with enabled true.
TEST(CLIModel, ParsesWordsIntoOneResult) {
    // Brightness takes floating-point notation, so 0x1p3 is 1 times 2 to the 3rd, or 8.0, and -0
    // becomes 0.0; a leading space, a trailing %, inf and negative values are refused. Rotation
    // takes +90 and 090 as 90 but not +-90. In "virtual create" a later option overrides an
    // earlier one, so width ends as 1920 and hiDPI as false, and --name takes the next word even
    // when it looks like an option. A bare "help" works after a group such as hdr, but after a
    // full command it is a surplus word.
    const ParseCase cases[] = {
        {{"display", "list"}, Kind::request, R"({"command":"list"})"},
        {{"brightness", "set", "2", "150"},
         Kind::request,
         R"({"brightness":150.0,"command":"setBrightness","selector":"2"})"},
        {{"brightness", "set", "2", "-0"},
         Kind::request,
         R"({"brightness":0.0,"command":"setBrightness","selector":"2"})"},
        {{"brightness", "set", "2", "0x1p3"},
         Kind::request,
         R"({"brightness":8.0,"command":"setBrightness","selector":"2"})"},
        {{"brightness", "boost", "set", "U", "on"},
         Kind::request,
         R"({"command":"setBrightnessBoost","enabled":true,"selector":"U"})"},
        {{"brightness", "boost", "get", "U"},
         Kind::request,
         R"({"command":"getBrightnessBoost","selector":"U"})"},
        {{"hdr", "set", "2", "off"},
         Kind::request,
         R"({"command":"setHDR","enabled":false,"selector":"2"})"},
        {{"image", "set", "2", "invert", "on"},
         Kind::request,
         R"({"command":"setImage","selector":"2","setting":"invert","value":1.0})"},
        {{"image", "set", "2", "contrast", "-100"},
         Kind::request,
         R"({"command":"setImage","selector":"2","setting":"contrast","value":-100.0})"},
        {{"image", "reset", "2"}, Kind::request, R"({"command":"resetImage","selector":"2"})"},
        {{"preset", "apply", "Night"},
         Kind::request,
         R"({"command":"applyPreset","selector":"Night"})"},
        {{"display", "input", "set", "2", "HDMI 1"},
         Kind::request,
         R"({"command":"setInput","input":"HDMI 1","selector":"2"})"},
        {{"display", "input", "set", "2", "0XFF"},
         Kind::request,
         R"({"command":"setInput","input":"0XFF","selector":"2"})"},
        {{"display", "input", "set", "2", "usb_c"},
         Kind::request,
         R"({"command":"setInput","input":"usb_c","selector":"2"})"},
        // Whatever the input word, it goes as typed: the app says which inputs there are.
        {{"display", "input", "set", "2", "-1"},
         Kind::request,
         R"({"command":"setInput","input":"-1","selector":"2"})"},
        {{"display", "input", "set", "2", "0x1FF"},
         Kind::request,
         R"({"command":"setInput","input":"0x1FF","selector":"2"})"},
        {{"display", "input", "set", "2", "hdmi3"},
         Kind::request,
         R"({"command":"setInput","input":"hdmi3","selector":"2"})"},
        {{"display", "input", "set", "2", "0"},
         Kind::request,
         R"({"command":"setInput","input":"0","selector":"2"})"},
        {{"display", "input", "set", "2", ""},
         Kind::usageError,
         "usage: lumarenctl display input set <display> <input>"},
        {{"display", "toggle", "U"},
         Kind::request,
         R"({"command":"toggleDisplay","selector":"U"})"},
        {{"display", "rotation", "set", "2", "+90"},
         Kind::request,
         R"({"command":"setRotation","rotation":90,"selector":"2"})"},
        {{"display", "rotation", "set", "2", "090"},
         Kind::request,
         R"({"command":"setRotation","rotation":90,"selector":"2"})"},
        {{"virtual", "on", "Desk"},
         Kind::request,
         R"({"command":"setVirtualDisplay","enabled":true,"selector":"Desk"})"},
        {{"virtual", "create"}, Kind::request, R"({"command":"createVirtualDisplay"})"},
        {{"virtual", "create", "--width", "100", "--width", "1920", "--name", "--hidpi",
          "--refresh", "75", "--no-hidpi", "--height", "1080"},
         Kind::request,
         R"({"command":"createVirtualDisplay","height":1080,"hiDPI":false,"name":"--hidpi",)"
         R"("refreshRate":75.0,"width":1920})"},
        {{"virtual", "reconfigure", "Desk", "--hidpi"},
         Kind::request,
         R"({"command":"reconfigureVirtualDisplay","hiDPI":true,"selector":"Desk"})"},
        // Usage errors.
        {{"help", "display"},
         Kind::usageError,
         "unknown command 'help'; run 'lumarenctl help' for the commands"},
        {{"display", "list", "help"}, Kind::usageError, "usage: lumarenctl display list"},
        {{"brightness", "set", "2", "50%"},
         Kind::usageError,
         "usage: lumarenctl brightness set <display> <percent>"},
        {{"brightness", "set", "2", "-1"},
         Kind::usageError,
         "usage: lumarenctl brightness set <display> <percent>"},
        {{"brightness", "set", "2", "inf"},
         Kind::usageError,
         "usage: lumarenctl brightness set <display> <percent>"},
        {{"brightness", "set", "2", " 5"},
         Kind::usageError,
         "usage: lumarenctl brightness set <display> <percent>"},
        {{"brightness", "get", ""}, Kind::usageError, "usage: lumarenctl brightness get <display>"},
        {{"image", "set", "2", "invert", "1"},
         Kind::usageError,
         "usage: lumarenctl image set <display> <setting> <value>"},
        {{"image", "set", "2", "redGamma", "1"},
         Kind::usageError,
         "usage: lumarenctl image set <display> <setting> <value>"},
        {{"display", "rotation", "set", "2", "45"},
         Kind::usageError,
         "usage: lumarenctl display rotation set <display> 0|90|180|270"},
        {{"display", "rotation", "set", "2", "+-90"},
         Kind::usageError,
         "usage: lumarenctl display rotation set <display> 0|90|180|270"},
        {{"virtual", "create", "--width"},
         Kind::usageError,
         "usage: lumarenctl virtual create <options>"},
        {{"virtual", "create", "--width", "wide"},
         Kind::usageError,
         "usage: lumarenctl virtual create <options>"},
        {{"virtual", "create", "--depth", "3"},
         Kind::usageError,
         "usage: lumarenctl virtual create <options>"},
        {{"brightness", "boost"},
         Kind::usageError,
         "usage: lumarenctl brightness boost get <display> or lumarenctl brightness boost set "
         "<display> on|off"},
        {{"display", "input"},
         Kind::usageError,
         "usage: lumarenctl display input list <display> or lumarenctl display input set <display> "
         "<input>"},
        {{"image", "foo"},
         Kind::usageError,
         "unknown command 'image foo'; run 'lumarenctl image' for the image commands"},
        {{"hdr", "set", "2", "yes"},
         Kind::usageError,
         "usage: lumarenctl hdr set <display> on|off"},
        {{"version", "now"},
         Kind::usageError,
         "unknown command 'version'; run 'lumarenctl help' for the commands"},
        {{"skill", "--help"}, Kind::usageError, skillUsage},
        {{"skill", "install", "CLAUDE"}, Kind::usageError, skillUsage},
        {{"skill", "show", "now"}, Kind::usageError, skillUsage},
        // Not requests.
        {{"skill", "show"}, Kind::showSkill, ""},
        {{"skill", "install", "codex"}, Kind::installSkill, "codex"},
        {{"version"}, Kind::version, ""},
        {{"--version"}, Kind::version, ""},
        {{},
         Kind::help,
         "Control a running Lumaren from the command line. Lumaren must be running for the"},
        {{"-h"},
         Kind::help,
         "Control a running Lumaren from the command line. Lumaren must be running for the"},
        {{"display"},
         Kind::help,
         "List, connect and disconnect the displays Lumaren controls, switch their inputs and "
         "rotate them."},
        {{"hdr", "help"}, Kind::help, "Read and switch HDR on external displays."},
        {{"display", "rotation", "--help"},
         Kind::help,
         "List, connect and disconnect the displays Lumaren controls, switch their inputs and "
         "rotate them."},
        {{"display", "input", "-h"},
         Kind::help,
         "List, connect and disconnect the displays Lumaren controls, switch their inputs and "
         "rotate them."},
        {{"display", "input", "list", "-h"},
         Kind::help,
         "Usage:  lumarenctl display input list <display>"},
        {{"brightness", "boost", "set", "2", "on", "--help"},
         Kind::help,
         "Usage:  lumarenctl brightness boost set <display> on|off"},
    };
    for (const auto& c : cases) {
        std::string words;
        // Brackets keep empty words and inner spaces visible in a failure message: brightness, get
        // and an empty word print as [brightness][get][].
        for (const auto& w : c.words) words += "[" + w + "]";
        const auto result = parse(c.words);
        // An ASSERT, because the switch below reads the field that belongs to the expected kind;
        // with another kind that field would say nothing useful. It also ends the test, so later
        // rows are not tried after a wrong kind.
        ASSERT_EQ(result.kind, c.kind) << words;
        switch (c.kind) {
            case Kind::request:
                // value() throws when the request has no encoding, which fails the test instead of
                // comparing nothing.
                EXPECT_EQ(result.request.encoded().value(), c.expected) << words;
                break;
            case Kind::help:
                // The opening line is enough to tell which help was chosen: a group's description,
                // the whole help's introduction or the "Usage:" line of one command. The bodies
                // are compared in the tests further down.
                EXPECT_EQ(firstLine(result.text), c.expected) << words;
                break;
            // Usage errors come here along with version, showSkill and installSkill, since their
            // outcome is held in text.
            default:
                EXPECT_EQ(result.text, c.expected) << words;
        }
    }
}

TEST(CLIModel, CommandTable) {
    // Counts the commands that lead to a request: 8 for display, 4 for brightness, 2 for hdr, 3
    // for image, 2 for preset and 6 for virtual. Help, version and skill are not among them; they
    // come from otherRows(). A new command has to raise this number.
    EXPECT_EQ(entries().size(), 25u);
    const auto& rotate = entryWithUsage("display rotation set <display> 0|90|180|270");
    // words() gives the command part split into single words, while columns() keeps it as one text
    // beside the arguments. Both must stop before <display>.
    EXPECT_EQ(rotate.words(), (Words{"display", "rotation", "set"}));
    EXPECT_EQ(rotate.columns(), (std::pair<std::string, std::string>{"display rotation set",
                                                                     "<display> 0|90|180|270"}));
    // A command without arguments has an empty second column, which the layout relies on below.
    EXPECT_EQ(entryWithUsage("display list").columns().second, "");
}

// Each width is the longest text in its column plus a gap. "display rotation set" has 20
// characters and a gap of 1, giving 21; "<display> <setting> <value>" has 27 and a gap of 2,
// giving 29. Rows from both sources go into one calculation, so the descriptions line up across
// the whole help.
TEST(CLIModel, WholeHelpUsesTheWidestColumnsOfAllRows) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& e : entries()) rows.push_back(e.columns());
    for (const auto& o : otherRows()) rows.emplace_back(o.usage, o.arguments);
    EXPECT_EQ(columnWidths(rows), (std::pair<std::size_t, std::size_t>{21, 29}));
    // With no arguments in any row the second width is 0, not a bare gap of 2, while "list" still
    // gets its 4 plus 1.
    EXPECT_EQ(columnWidths({{"list", ""}}), (std::pair<std::size_t, std::size_t>{5, 0}));

    const std::string& text = help();
    // The arguments here take 22 characters, so 7 spaces fill the column of 29 before the
    // description.
    EXPECT_NE(text.find("\n  display rotation set <display> 0|90|180|270       Rotate a display\n"),
              std::string::npos);
    // A row from otherRows() must follow the same widths: 13 characters plus 8 spaces make 21,
    // then 12 plus 17 make 29.
    EXPECT_NE(text.find("\n  skill install        claude|codex                 Install that skill "
                        "for Claude Code or Codex\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n\nVirtual display commands:\n  virtual list "), std::string::npos);
    // Taking what follows the last line break also shows that the help ends without one; otherwise
    // this part would be empty.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1),
              "Run 'lumarenctl <command> --help' for more information on a command.");
    std::istringstream lines(text);
    // Padding must not leave spaces at the end of a line. The test for an empty line comes first
    // because back() on an empty string is undefined.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
}

// Group help leaves the group's name out of its rows and measures them on their own, so it is
// narrower than the whole help. For hdr, "get" and "set" give a first width of 4, and "<display>
// on|off" gives 16 plus 2, or 18; "<display>" is therefore followed by 9 spaces.
TEST(CLIModel, GroupAndEntryHelp) {
    EXPECT_EQ(help(Group::hdr),
              "Read and switch HDR on external displays.\n"
              "\n"
              "Usage:  lumarenctl hdr <subcommand> [<args>]\n"
              "\n"
              "Commands:\n"
              "  get <display>         Read HDR state\n"
              "  set <display> on|off  Switch HDR on an eligible external\n"
              "\n"
              "Run 'lumarenctl hdr <subcommand> --help' for more information on a command.");
    // The summary is the one shown in the table of commands, here with a full stop added. With no
    // further details the text ends there.
    EXPECT_EQ(
        help(entryWithUsage("brightness get <display>")),
        "Usage:  lumarenctl brightness get <display>\n\nRead brightness and its live maximum.");
    // Details, where a command has them, follow the summary after a blank line.
    EXPECT_EQ(help(entryWithUsage("image reset <display>")),
              "Usage:  lumarenctl image reset <display>\n\nReset Image Adjustment to neutral.\n\n"
              "The same as Reset All in the menu.");
    // A row without arguments is still padded when its neighbours have some: "list" is filled to
    // 6, then 10 blanks stand for the argument column.
    EXPECT_NE(help(Group::preset)
                  .find("\n  list            List presets\n  apply <preset>  Apply a preset\n"),
              std::string::npos);
}

// A reply counts as success when ok is the boolean true, and as failure when ok is false and an
// error text comes with it. A false without an error, a number in place of the boolean and a line
// that is not JSON are invalid, which keeps a malformed reply apart from a refusal. The line break
// at the end of a reply is accepted.
TEST(CLIModel, RepliesAndTimeOuts) {
    EXPECT_EQ(classify("{\"ok\":true}\n"), ResponseResult::success);
    EXPECT_EQ(classify("{\"ok\":false,\"error\":\"display not found\"}\n"),
              ResponseResult::failure);
    EXPECT_EQ(classify("{\"ok\":false}\n"), ResponseResult::invalid);
    EXPECT_EQ(classify("{\"ok\":1}\n"), ResponseResult::invalid);
    EXPECT_EQ(classify("ok\n"), ResponseResult::invalid);

    using Command = LumarenControlRequest::Command;
    // The limit depends on the command: listing inputs gets 60, thirty times what a plain list
    // gets. Four commands are sampled here, so a changed limit for another one would not show in
    // this test.
    EXPECT_EQ(receiveTimeout(Command::list), 2);
    EXPECT_EQ(receiveTimeout(Command::listInputs), 60);
    EXPECT_EQ(receiveTimeout(Command::reconfigureVirtualDisplay), 20);
    EXPECT_EQ(receiveTimeout(Command::setHDR), 6);
}

// What the tool says in words: its help and what it prints when a reply is lost. Each text is
// given here in full, so a sentence added to one of them shows.
TEST(CLIModel, TextsWordForWord) {
    using Command = LumarenControlRequest::Command;
    // One text shared by the four commands that set, create, reconfigure or remove a virtual
    // display. The adjacent literals join into one line, so the space after "run" has to stay.
    const std::string lostVirtual =
        "virtual display response timed out or was lost; it may already have changed state, run "
        "'virtual list' before retrying";
    struct Case {
        const char* what;
        // Optional, so that help texts, which are always present, and lost-reply messages, which
        // may be absent, fit in one table. An absent message differs from an empty one in the
        // comparison.
        std::optional<std::string> text;
        std::optional<std::string> expected;  // none: nothing of its own, the transport's message
    };
    // The line breaks inside the raw string belong to the expected help, so its lines start at the
    // margin; indenting them with the code would break the comparison. Among the lost replies,
    // setHDR, toggleDisplay and the four virtual display changes have a text that sends the user
    // to look at the state first. A toggle shows why that matters: if the first one took effect,
    // repeating it turns the display back. The other commands listed must give no text.
    const Case cases[] = {
        {"whole help", help(),
         R"HELP(Control a running Lumaren from the command line. Lumaren must be running for the
same user; lumarenctl talks to it over a local socket and never launches it.

Usage:  lumarenctl <command> <subcommand> [<args>]

Display commands:
  display list                                      List displays
  display connect      <display>                    Put a disconnected display back
  display disconnect   <display>                    Take a display out of the layout
  display toggle       <display>                    Disconnect if connected, connect if not
  display input list   <display>                    List a monitor's inputs
  display input set    <display> <input>            Switch a monitor to another input
  display rotation get <display>                    Read a display's rotation
  display rotation set <display> 0|90|180|270       Rotate a display

Brightness commands:
  brightness get       <display>                    Read brightness and its live maximum
  brightness set       <display> <percent>          Set brightness
  brightness boost get <display>                    Read Extra Brightness state
  brightness boost set <display> on|off             Switch Extra Brightness

HDR commands:
  hdr get              <display>                    Read HDR state
  hdr set              <display> on|off             Switch HDR on an eligible external

Image Adjustment commands:
  image get            <display>                    Read Image Adjustment
  image set            <display> <setting> <value>  Set one Image Adjustment value
  image reset          <display>                    Reset Image Adjustment to neutral

Preset commands:
  preset list                                       List presets
  preset apply         <preset>                     Apply a preset

Virtual display commands:
  virtual list                                      List virtual displays
  virtual create       <options>                    Create a virtual display
  virtual reconfigure  <virtual> <options>          Change a virtual display
  virtual remove       <virtual>                    Delete a virtual display
  virtual on           <virtual>                    Turn a virtual display on
  virtual off          <virtual>                    Turn a virtual display off

Other commands:
  help                                              Show this help (also -h, --help)
  version                                           Show the Lumaren version this tool ships with (also --version)
  skill show                                        Print the agent skill for lumarenctl
  skill install        claude|codex                 Install that skill for Claude Code or Codex

<display> is a runtime id or a uuid from 'display list'. Ids can change after
an unplug or a wake; uuids do not. A disconnected display is gone from every
macOS display list, so use its uuid.

Output is text for people and can change between releases. Scripts and agents
add --json to any command: one JSON object per call, {"ok":true,...} or
{"ok":false,"error":"..."}, which is what the field names in each command's help
describe.
Exit codes: 0 ok, 1 Lumaren unreachable, 2 bad arguments, 3 Lumaren refused.

Run 'lumarenctl <command> --help' for more information on a command.)HELP"},
        {"help of display input set", help(entryWithUsage("display input set <display> <input>")),
         "Usage:  lumarenctl display input set <display> <input>\n"
         "\n"
         "Switch a monitor to another input.\n"
         "\n"
         "<input> is a name (HDMI 1, hdmi1, dp2, usb-c) or a number, decimal (17) or\n"
         "hex (0x11). The same as choosing it in the menu: the display is then\n"
         "disconnected, and 'display connect' switches it back to this Mac. On the last\n"
         "active display it switches without the disconnect. The reply comes after the\n"
         "window server has answered."},
        {"help of brightness set", help(entryWithUsage("brightness set <display> <percent>")),
         "Usage:  lumarenctl brightness set <display> <percent>\n"
         "\n"
         "Set brightness.\n"
         "\n"
         "<percent> is 0-100, or up to maxBrightness while Extra Brightness is enabled\n"
         "and eligible; boosted values past the live maximum are refused, not clamped.\n"
         "A set is a manual change like the slider and clears the active preset. The\n"
         "reply means Lumaren accepted the request, not that the panel was read back."},
        // Temperature as the app applies it: 100 is the warm end.
        {"help of image set", help(entryWithUsage("image set <display> <setting> <value>")),
         "Usage:  lumarenctl image set <display> <setting> <value>\n"
         "\n"
         "Set one Image Adjustment value.\n"
         "\n"
         "The same as moving that slider in the menu: applied, saved, and it clears the\n"
         "active preset. <setting> is contrast, gamma, gain, temperature, red-gamma,\n"
         "green-gamma, blue-gamma, red-gain, green-gain or blue-gain (-100 to 100, 0 is\n"
         "neutral; temperature 100 is 2000 K, -100 is 12000 K), quantization (2 to 256,\n"
         "256 is off) or invert (on or off). Values out of range are refused, not\n"
         "clamped. The display must be connected."},
        {"help of preset apply", help(entryWithUsage("preset apply <preset>")),
         "Usage:  lumarenctl preset apply <preset>\n"
         "\n"
         "Apply a preset.\n"
         "\n"
         "<preset> is an id or a name from 'preset list'. Names match in any case; a name\n"
         "two presets share is refused, so use the id. The same as clicking the preset in\n"
         "the menu. The reply comes after it is applied; skippedDisplays lists the\n"
         "preset's displays that were not connected. Refused while another preset is\n"
         "being applied."},
        {"lost setHDR", lostReplyMessage(Command::setHDR),
         "HDR response timed out or was lost; outcome is uncertain; do not retry "
         "automatically\u2014run 'lumarenctl hdr get <display>' before deciding whether to retry"},
        {"lost toggleDisplay", lostReplyMessage(Command::toggleDisplay),
         "toggle response timed out or was lost; the display may already have changed state, run "
         "'display list' before retrying"},
        {"lost setVirtualDisplay", lostReplyMessage(Command::setVirtualDisplay), lostVirtual},
        {"lost createVirtualDisplay", lostReplyMessage(Command::createVirtualDisplay), lostVirtual},
        {"lost reconfigureVirtualDisplay", lostReplyMessage(Command::reconfigureVirtualDisplay),
         lostVirtual},
        {"lost removeVirtualDisplay", lostReplyMessage(Command::removeVirtualDisplay), lostVirtual},
        {"lost applyPreset", lostReplyMessage(Command::applyPreset), std::nullopt},
        {"lost setBrightness", lostReplyMessage(Command::setBrightness), std::nullopt},
        {"lost setBrightnessBoost", lostReplyMessage(Command::setBrightnessBoost), std::nullopt},
        {"lost connectDisplay", lostReplyMessage(Command::connectDisplay), std::nullopt},
        {"lost disconnectDisplay", lostReplyMessage(Command::disconnectDisplay), std::nullopt},
        {"lost setImage", lostReplyMessage(Command::setImage), std::nullopt},
        {"lost resetImage", lostReplyMessage(Command::resetImage), std::nullopt},
        {"lost setInput", lostReplyMessage(Command::setInput), std::nullopt},
        {"lost setRotation", lostReplyMessage(Command::setRotation), std::nullopt},
        {"lost list", lostReplyMessage(Command::list), std::nullopt},
        {"lost listInputs", lostReplyMessage(Command::listInputs), std::nullopt},
    };
    // EXPECT rather than ASSERT, so one run reports each text that differs, named by what.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}
