/*
 * Turns the words of a command line into a ParseResult: help text, the version, a skill action, a
 * control request or a usage error. parse tries helpRequest, skillRequest and matchedRequest in
 * that order and falls back to usageMessage. The entries table feeds the help and the usage lines,
 * while requests are matched separately by fixedCommands and the builder functions, so a new
 * command needs both sides. For the reply, classify sorts it, receiveTimeout says how long to wait
 * and lostReplyMessage what to tell the user if it never comes.
 */
#include "lumarenctl/LumarenControlCLIModel.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ControlProtocol/LumarenControlResponse.hpp"

namespace lumarenctl::LumarenControlCLIModel {

using Command = LumarenControlRequest::Command;
using lumaren::control::LumarenControlImageSetting;
using lumaren::control::LumarenControlResponse;

namespace {

// raw is the word typed on the command line, which groupNamed compares; heading titles the group
// in the full help, and description opens the group's own help.
struct GroupText {
    std::string_view raw;
    std::string_view heading;
    std::string_view description;
};

// Indexed by the numeric value of Group, so the rows must stand in the order in which that enum
// declares its members. A swapped row would give a group the word and heading of another.
constexpr std::array<GroupText, 6> groupTexts = {{
    {"display", "Display commands",
     "List, connect and disconnect the displays Lumaren controls, switch their inputs and rotate "
     "them."},
    {"brightness", "Brightness commands", "Read and set brightness and Extra Brightness."},
    {"hdr", "HDR commands", "Read and switch HDR on external displays."},
    {"image", "Image Adjustment commands",
     "Read and set Image Adjustment: contrast, gamma, color temperature and the other sliders."},
    {"preset", "Preset commands", "List and apply the presets saved in Lumaren."},
    {"virtual", "Virtual display commands",
     "Create, change and remove Lumaren's virtual displays, and turn them on or off."},
}};

// The index is not range-checked, so g must be one of the groups that have a row in groupTexts.
const GroupText& textOf(Group g) {
    return groupTexts[static_cast<std::size_t>(g)];
}

// Splits at spaces only and drops empty pieces, so runs of spaces count as one. Callers rely on no
// piece being empty: Entry::words and Entry::columns read piece.front() without a check.
Words split(std::string_view text) {
    Words pieces;
    std::string piece;
    for (char c : text) {
        if (c != ' ') {
            piece += c;
        } else if (!piece.empty()) {
            pieces.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is collected.
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::string join(const Words& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += separator;
        out += words[i];
    }
    return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
    return join(lines, "\n");
}

// The size test must come first: std::equal reads as many elements from words as prefix has. An
// empty prefix matches everything.
bool isPrefix(const Words& prefix, const Words& words) {
    return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

bool isHelpWord(std::string_view w) {
    return w == "help" || w == "-h" || w == "--help";
}

// Text already at or past the width is returned whole, never cut. The size counts bytes, which
// equals the printed width for the ASCII text of these tables.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Lays out one help line per command. The two vectors run in parallel, so summaries needs an
// element for each element of columns. Widths come from the rows passed in, which is why the full
// help and a group's help align differently.
std::vector<std::string> rows(const std::vector<std::pair<std::string, std::string>>& columns,
                              const std::vector<std::string>& summaries) {
    const auto [c, a] = columnWidths(columns);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < columns.size(); ++i)
        lines.push_back("  " + padded(columns[i].first, c) + padded(columns[i].second, a) +
                        summaries[i]);
    return lines;
}

// The entry of `group` whose words are the longest prefix of `words`, first on ties.
const Entry* longestPrefixEntry(Group group, const Words& words) {
    // The pointer leads into the static table of entries(), so it stays valid after the return.
    // Null means that no command of the group matches the start of the words.
    const Entry* best = nullptr;
    for (const auto& entry : entries()) {
        if (entry.group != group) continue;
        const auto w = entry.words();
        if (isPrefix(w, words) && (!best || w.size() > best->words().size())) best = &entry;
    }
    return best;
}

// Matches the exact lower-case words; "ON" or "true" gives nullopt, which the callers turn into a
// usage error.
std::optional<bool> onOff(std::string_view word) {
    if (word == "on") return true;
    if (word == "off") return false;
    return std::nullopt;
}

// Sets just the command and the selector; a builder then fills in the fields its own command
// carries.
LumarenControlRequest make(Command command, std::optional<std::string> selector = {}) {
    LumarenControlRequest r;
    r.command = command;
    r.selector = std::move(selector);
    return r;
}

}  // namespace

std::string_view rawValue(Group group) {
    return textOf(group).raw;
}

// The comparison is exact, so "Display" is not a group and ends up as an unknown command.
std::optional<Group> groupNamed(std::string_view word) {
    for (auto g : allGroups)
        if (rawValue(g) == word) return g;
    return std::nullopt;
}

// The fixed words of the command, up to the first placeholder. "brightness boost set <display>
// on|off" gives brightness, boost, set; the trailing on|off is left out because the loop stops at
// <display>. Every literal word that names the command must therefore come before the first '<' in
// usage.
Words Entry::words() const {
    Words out;
    for (auto& piece : split(usage)) {
        if (piece.front() == '<') break;
        out.push_back(piece);
    }
    return out;
}

// Splits usage into the command and argument columns of the help. Once a placeholder is seen, the
// rest counts as arguments, so "display rotation set <display> 0|90|180|270" gives "display
// rotation set" and "<display> 0|90|180|270".
std::pair<std::string, std::string> Entry::columns() const {
    const auto pieces = split(usage);
    Words command, arguments;
    bool inArguments = false;
    for (const auto& piece : pieces) {
        if (piece.front() == '<') inArguments = true;
        (inArguments ? arguments : command).push_back(piece);
    }
    return {join(command, " "), join(arguments, " ")};
}

// Each row holds the group, usage, summary and detail. usage is more than display text:
// Entry::words takes the fixed words from it. Rows of one group must stay together, and the groups
// must follow the order of allGroups, because help() hands out its finished lines by a running
// count. detail is printed as it stands, so its line breaks are set by hand. Built on first use
// and then constant.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {Group::display, "display list", "List displays",
         "Each display carries id, uuid, name, resolution, brightness, maxBrightness,\n"
         "brightnessBackend and connected, which is false while Lumaren holds it off."},
        {Group::display, "display connect <display>", "Put a disconnected display back",
         "Asking for the state a display is already in succeeds and changes nothing.\n"
         "The reply comes after the window server has answered."},
        {Group::display, "display disconnect <display>", "Take a display out of the layout",
         "The same as Disconnect Display in the menu; refused if it would leave no\n"
         "active display. Apple Silicon only. Asking for the state a display is\n"
         "already in succeeds and changes nothing. The reply comes after the window\n"
         "server has answered."},
        {Group::display, "display toggle <display>", "Disconnect if connected, connect if not",
         "The reply comes after the window server has answered. If it is lost, run\n"
         "'display list' before retrying: the display may already have changed state."},
        {Group::display, "display input list <display>", "List a monitor's inputs",
         "Each input carries value and name, from the list the monitor reports, or a\n"
         "standard list when it reports none. current is the input this Mac is on, or\n"
         "null when Lumaren cannot read it. The first call for a monitor reads its list,\n"
         "which can take half a minute."},
        {Group::display, "display input set <display> <input>", "Switch a monitor to another input",
         "<input> is a name (HDMI 1, hdmi1, dp2, usb-c) or a number, decimal (17) or\n"
         "hex (0x11). The same as choosing it in the menu: the display is then\n"
         "disconnected, and 'display connect' switches it back to this Mac. On the last\n"
         "active display it switches without the disconnect. The reply comes after the\n"
         "window server has answered."},
        {Group::display, "display rotation get <display>", "Read a display's rotation",
         "The rotation in degrees: 0, 90, 180 or 270."},
        {Group::display, "display rotation set <display> 0|90|180|270", "Rotate a display",
         "The same as the Rotation row in the menu: only this display turns, and the\n"
         "ones beside it move to stay beside it. Asking for the rotation it is already\n"
         "at succeeds and changes nothing. The reply comes after the window server has\n"
         "answered."},
        {Group::brightness, "brightness get <display>", "Read brightness and its live maximum", ""},
        {Group::brightness, "brightness set <display> <percent>", "Set brightness",
         "<percent> is 0-100, or up to maxBrightness while Extra Brightness is enabled\n"
         "and eligible; boosted values past the live maximum are refused, not clamped.\n"
         "A set is a manual change like the slider and clears the active preset. The\n"
         "reply means Lumaren accepted the request, not that the panel was read back."},
        {Group::brightness, "brightness boost get <display>", "Read Extra Brightness state",
         "Whether the display is eligible for Extra Brightness and whether it is on."},
        {Group::brightness, "brightness boost set <display> on|off", "Switch Extra Brightness", ""},
        {Group::hdr, "hdr get <display>", "Read HDR state",
         "The live state of an eligible external display."},
        {Group::hdr, "hdr set <display> on|off", "Switch HDR on an eligible external",
         "Verified against the live state after the switch. If the reply is lost, do not\n"
         "retry automatically: run 'hdr get' first."},
        {Group::image, "image get <display>", "Read Image Adjustment",
         "The display's id, uuid and name, the values of every setting 'image set' takes,\n"
         "and paused, which is true while Pause in the menu shows the display without its\n"
         "adjustment. 'image set' and 'image reset' reply with the same object."},
        {Group::image, "image set <display> <setting> <value>", "Set one Image Adjustment value",
         "The same as moving that slider in the menu: applied, saved, and it clears the\n"
         "active preset. <setting> is contrast, gamma, gain, temperature, red-gamma,\n"
         "green-gamma, blue-gamma, red-gain, green-gain or blue-gain (-100 to 100, 0 is\n"
         "neutral; temperature 100 is 2000 K, -100 is 12000 K), quantization (2 to 256,\n"
         "256 is off) or invert (on or off). Values out of range are refused, not\n"
         "clamped. The display must be connected."},
        {Group::image, "image reset <display>", "Reset Image Adjustment to neutral",
         "The same as Reset All in the menu."},
        {Group::preset, "preset list", "List presets",
         "Each preset carries id, name, captures (what applying it changes: resolution,\n"
         "brightness, arrangement, imageAdjustment, hdr, connection, color), displays (the\n"
         "uuids it has settings for) and active, which is true for the preset last applied\n"
         "until a manual change."},
        {Group::preset, "preset apply <preset>", "Apply a preset",
         "<preset> is an id or a name from 'preset list'. Names match in any case; a name\n"
         "two presets share is refused, so use the id. The same as clicking the preset in\n"
         "the menu. The reply comes after it is applied; skippedDisplays lists the\n"
         "preset's displays that were not connected. Refused while another preset is\n"
         "being applied."},
        {Group::virtual_, "virtual list", "List virtual displays",
         "Each virtual display carries id, name, width, height, refreshRate, hiDPI (Start\n"
         "in HiDPI) and active, which is true while it is on, and displayID while it is on."},
        {Group::virtual_, "virtual create <options>", "Create a virtual display",
         "Options: --width and --height in pixels (required, 640 to 8192 by 480 to 8192),\n"
         "--refresh 50|60|75|120|144 (60), --hidpi or --no-hidpi (start at half size, even\n"
         "sizes only; off), --name <name>. The same as + in Advanced Settings > Virtual\n"
         "Displays: saved and turned on. The reply carries its id and displayID."},
        {Group::virtual_, "virtual reconfigure <virtual> <options>", "Change a virtual display",
         "The options of 'virtual create'; what you leave out stays. It keeps its identity,\n"
         "so macOS keeps its arrangement. One that is on is created again at the new size."},
        {Group::virtual_, "virtual remove <virtual>", "Delete a virtual display",
         "The same as - in Advanced Settings > Virtual Displays: the screen goes away and\n"
         "its settings are deleted."},
        {Group::virtual_, "virtual on <virtual>", "Turn a virtual display on",
         "<virtual> is an id or a name from 'virtual list', matched as 'preset apply'\n"
         "matches. The same as Activate in the menu. Asking for the state it is already\n"
         "in succeeds and changes nothing. The reply comes after the window server has\n"
         "answered."},
        {Group::virtual_, "virtual off <virtual>", "Turn a virtual display off",
         "The same as Deactivate in the menu: the screen goes away and its settings stay\n"
         "saved. Asking for the state it is already in succeeds and changes nothing."},
    };
    return table;
}

// Rows for the full help alone; the commands themselves are recognized in helpRequest and
// skillRequest. The argument text of "skill install" repeats the keys of skillFolders and has to
// change with them.
const std::vector<OtherRow>& otherRows() {
    static const std::vector<OtherRow> table = {
        {"help", "", "Show this help (also -h, --help)"},
        {"version", "", "Show the Lumaren version this tool ships with (also --version)"},
        {"skill show", "", "Print the agent skill for lumarenctl"},
        {"skill install", "claude|codex", "Install that skill for Claude Code or Codex"},
    };
    return table;
}

// The keys are the agent names that skillRequest accepts after "skill install"; the values are
// folders relative to the home folder.
const std::map<std::string, std::string>& skillFolders() {
    static const std::map<std::string, std::string> folders = {
        {"claude", ".claude/skills"},
        {"codex", ".agents/skills"},
    };
    return folders;
}

// Adds the gap to each column: one space after the longest command, two after the longest
// arguments. If no row has arguments, that column gets width 0 and vanishes. For the preset group,
// "apply" and "<preset>" give 5 + 1 = 6 and 8 + 2 = 10.
std::pair<std::size_t, std::size_t> columnWidths(
    const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t command = 0, arguments = 0;
    for (const auto& [c, a] : rows) {
        command = std::max(command, c.size());
        arguments = std::max(arguments, a.size());
    }
    return {command + 1, arguments == 0 ? 0 : arguments + 2};
}

// The full help, built once on the first call and then shared by reference. The lines are laid out
// for all commands together, so the columns line up across the groups, and are then dealt out
// under the headings.
const std::string& help() {
    static const std::string text = [] {
        std::vector<std::pair<std::string, std::string>> columns;
        std::vector<std::string> summaries;
        for (const auto& e : entries()) {
            columns.push_back(e.columns());
            summaries.push_back(e.summary);
        }
        for (const auto& o : otherRows()) {
            columns.emplace_back(o.usage, o.arguments);
            summaries.push_back(o.summary);
        }
        const auto lines = rows(columns, summaries);

        std::vector<std::string> out = {
            "Control a running Lumaren from the command line. Lumaren must be running for the",
            "same user; lumarenctl talks to it over a local socket and never launches it.",
            "",
            "Usage:  lumarenctl <command> <subcommand> [<args>]",
            "",
        };
        // Counts through lines, which has the entries first, in table order, and the other rows
        // after them. The inner loop only tests whether an entry belongs to the group and takes
        // the next line, so an entry out of group order would put a line under the wrong heading.
        // When the groups are done, row stands at the first of the other rows.
        std::size_t row = 0;
        for (auto g : allGroups) {
            out.push_back(std::string(textOf(g).heading) + ":");
            for (const auto& e : entries())
                if (e.group == g) out.push_back(lines[row++]);
            out.push_back("");
        }
        out.push_back("Other commands:");
        while (row < lines.size()) out.push_back(lines[row++]);
        for (const char* line : {
                 "",
                 "<display> is a runtime id or a uuid from 'display list'. Ids can change after",
                 "an unplug or a wake; uuids do not. A disconnected display is gone from every",
                 "macOS display list, so use its uuid.",
                 "",
                 "Output is text for people and can change between releases. Scripts and agents",
                 "add --json to any command: one JSON object per call, {\"ok\":true,...} or",
                 "{\"ok\":false,\"error\":\"...\"}, which is what the field names in each "
                 "command's help",
                 "describe.",
                 "Exit codes: 0 ok, 1 Lumaren unreachable, 2 bad arguments, 3 Lumaren refused.",
                 "",
                 "Run 'lumarenctl <command> --help' for more information on a command.",
             })
            out.push_back(line);
        return joinLines(out);
    }();
    return text;
}

// The help of one group, with the group word left off each command because the usage line already
// shows it. The widths are taken from this group's rows alone, after that cut.
std::string help(Group group) {
    const std::string raw(rawValue(group));
    std::vector<std::pair<std::string, std::string>> columns;
    std::vector<std::string> summaries;
    for (const auto& e : entries()) {
        if (e.group != group) continue;
        auto [command, arguments] = e.columns();
        // Removes the group word and the space after it: "display input list" loses 8 characters
        // and becomes "input list". The min keeps the start within the string, since substr throws
        // when it lies past the end.
        command = command.substr(std::min(command.size(), raw.size() + 1));
        columns.emplace_back(command, arguments);
        summaries.push_back(e.summary);
    }
    std::vector<std::string> out = {
        std::string(textOf(group).description),
        "",
        "Usage:  lumarenctl " + raw + " <subcommand> [<args>]",
        "",
        "Commands:",
    };
    for (auto& line : rows(columns, summaries)) out.push_back(std::move(line));
    out.push_back("");
    out.push_back("Run 'lumarenctl " + raw +
                  " <subcommand> --help' for more information on a command.");
    return joinLines(out);
}

// The help of a single command. The full stop is added here, so summaries in the table go without
// one; an empty detail also drops the blank line before it.
std::string help(const Entry& entry) {
    std::vector<std::string> out = {"Usage:  lumarenctl " + entry.usage, "", entry.summary + "."};
    if (!entry.detail.empty()) {
        out.push_back("");
        out.push_back(entry.detail);
    }
    return joinLines(out);
}

// Answers the lines that ask for help or the version, and returns nullopt for the rest so that
// parse can go on. An empty command line counts as a request for the full help. The size tests
// guard the accesses to words[0] and words[1].
std::optional<ParseResult> helpRequest(const Words& words) {
    if (words.empty() || (words.size() == 1 && isHelpWord(words[0])))
        return ParseResult::makeHelp(help());
    if (words.size() == 1 && (words[0] == "version" || words[0] == "--version"))
        return ParseResult{ParseResult::Kind::version, {}, {}};
    const auto group = groupNamed(words[0]);
    if (!group) return std::nullopt;
    if (words.size() == 1) return ParseResult::makeHelp(help(*group));
    // The bare word "help" is accepted here but not at the end of longer lines, so "preset apply
    // help" stays a request with the selector "help".
    if (words.size() == 2 && isHelpWord(words[1])) return ParseResult::makeHelp(help(*group));
    // A trailing flag asks about the command before it: "display input list --help" finds that
    // entry. "display input --help" stops short of a whole command, so it gets the help of the
    // display group.
    if (words.back() == "--help" || words.back() == "-h") {
        if (const Entry* entry = longestPrefixEntry(*group, words))
            return ParseResult::makeHelp(help(*entry));
        return ParseResult::makeHelp(help(*group));
    }
    return std::nullopt;
}

// Takes every line that starts with "skill". A form it does not know becomes a usage error here
// instead of nullopt, so parse never goes on to the request matchers with it. The agent name is
// checked against skillFolders, and the accepted name travels in the result.
std::optional<ParseResult> skillRequest(const Words& words) {
    if (words.empty() || words[0] != "skill") return std::nullopt;
    if (words.size() == 2 && words[1] == "show")
        return ParseResult{ParseResult::Kind::showSkill, {}, {}};
    if (words.size() == 3 && words[1] == "install" && skillFolders().count(words[2]))
        return ParseResult{ParseResult::Kind::installSkill, {}, words[2]};
    return ParseResult::makeUsageError(skillUsage);
}

// Reads a finite number or gives nullopt. Fractions and exponents pass, so "1e2" is 100, while
// "50%" fails because strtod stops before the percent sign. Limits such as a maximum brightness
// are not checked here.
std::optional<double> number(std::string_view word) {
    // strtod would skip leading blanks; the whole word must be the number.
    if (word.empty() || std::isspace(static_cast<unsigned char>(word.front()))) return std::nullopt;
    const std::string text(word);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the word, so trailing characters are refused. strtod
    // also accepts "inf" and "nan" and returns infinity on overflow; isfinite turns all of these
    // away.
    if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Whole numbers for sizes and degrees: "+90" and "90" both give 90, while "90.0" and "0x5A" are
// refused because characters are left over.
std::optional<std::int64_t> integer(std::string_view word) {
    // An optional sign, then decimal digits only.
    const bool plus = !word.empty() && word.front() == '+';
    if (plus) word.remove_prefix(1);
    // Without the second test "+-5" would pass as -5 once the plus is gone.
    if (word.empty() || (plus && word.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // ec also reports a value too large for 64 bits, so overflow is refused instead of wrapped.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    return value;
}

namespace {

// The commands of fixed words, then the selector when they take one, then "on" or "off" when
// they switch something.
struct FixedCommand {
    // Split at spaces and compared with the start of the command line.
    std::string_view words;
    Command command;
    // True unless a row says otherwise; the list commands that act on no single item pass false.
    bool selector = true;
    // Has an effect only together with selector, because fixedRequest returns a command without a
    // selector before it looks at this.
    bool onOff = false;
};

// The array size must equal the number of rows. One row too many does not compile, but a size too
// large leaves an element with empty words and selector true, which would match any single
// non-empty word.
constexpr std::array<FixedCommand, 17> fixedCommands = {{
    {"display list", Command::list, false},
    {"display connect", Command::connectDisplay},
    {"display disconnect", Command::disconnectDisplay},
    {"display toggle", Command::toggleDisplay},
    {"display input list", Command::listInputs},
    {"display rotation get", Command::getRotation},
    {"brightness get", Command::getBrightness},
    {"brightness boost get", Command::getBrightnessBoost},
    {"brightness boost set", Command::setBrightnessBoost, true, true},
    {"hdr get", Command::getHDR},
    {"hdr set", Command::setHDR, true, true},
    {"image get", Command::getImage},
    {"image reset", Command::resetImage},
    {"preset list", Command::listPresets, false},
    {"preset apply", Command::applyPreset},
    {"virtual list", Command::listVirtualDisplays, false},
    {"virtual remove", Command::removeVirtualDisplay},
}};

// Matches by exact word count and fixed words. "hdr set" has two words, a selector and a switch,
// so it needs four: "hdr set 1 on" fits and "hdr set 1" does not. Since the count is exact, extra
// words are refused too.
std::optional<LumarenControlRequest> fixedRequest(const Words& w) {
    for (const auto& fixed : fixedCommands) {
        const Words words = split(fixed.words);
        const std::size_t n = words.size() + (fixed.selector ? 1 : 0) + (fixed.onOff ? 1 : 0);
        // The count is settled before any word is read, so the selector access and w.back() below
        // are within range.
        if (w.size() != n || !isPrefix(words, w)) continue;
        if (!fixed.selector) return make(fixed.command);
        const auto& selector = w[words.size()];
        if (selector.empty()) continue;
        auto r = make(fixed.command, selector);
        if (fixed.onOff) {
            r.enabled = onOff(w.back());
            // A word other than on or off is no match, so the line ends as a usage error instead
            // of a request without a state.
            if (!r.enabled) continue;
        }
        return r;
    }
    return std::nullopt;
}

}  // namespace

// Builds the request for a command line or returns nullopt, which parse answers with a usage
// message. The fixed commands go first; brightness and the builders then handle the commands that
// carry a value or options.
std::optional<LumarenControlRequest> matchedRequest(const Words& w) {
    if (auto r = fixedRequest(w)) return r;
    if (w.size() == 4 && w[0] == "brightness" && w[1] == "set" && !w[2].empty()) {
        // A negative percentage fails here and becomes a usage error. No upper limit is applied,
        // as the highest value depends on the display's live maximum.
        if (auto percent = number(w[3]); percent && *percent >= 0) {
            auto r = make(Command::setBrightness, w[2]);
            r.brightness = *percent + 0.0;  // a negative zero is sent as zero
            return r;
        }
    }
    // The builders must share one signature to stand in this list. Each tests the leading words
    // itself, and no two accept the same ones, so their order does not matter.
    for (auto builder : {imageRequest, virtualRequest, connectionRequest, rotationRequest})
        if (auto r = builder(w)) return r;
    return std::nullopt;
}

// Handles "image set" only; get and reset are rows of fixedCommands. The setting name must be
// known, but the range of the value is not checked here.
std::optional<LumarenControlRequest> imageRequest(const Words& w) {
    if (w.size() < 3 || w[0] != "image" || w[2].empty()) return std::nullopt;
    if (w.size() == 5 && w[1] == "set") {
        const auto setting = lumaren::control::imageSettingFromText(w[3]);
        if (!setting) return std::nullopt;
        std::optional<double> value;
        // The request carries the value as a number, so on becomes 1 and off becomes 0. Typing 1
        // or 0 for invert is refused, as onOff does not know those words.
        if (*setting == LumarenControlImageSetting::invert) {
            if (auto state = onOff(w[4])) value = *state ? 1.0 : 0.0;
        } else {
            value = number(w[4]);
        }
        if (!value) return std::nullopt;
        auto r = make(Command::setImage, w[2]);
        r.setting = setting;
        r.value = value;
        return r;
    }
    return std::nullopt;
}

// Handles create, reconfigure, on and off; list and remove are rows of fixedCommands. Only create
// has no selector, so its options start at the third word, while those of reconfigure start at the
// fourth.
std::optional<LumarenControlRequest> virtualRequest(const Words& w) {
    if (w.size() < 2 || w[0] != "virtual") return std::nullopt;
    if (w[1] == "create")
        return virtualOptions(Words(w.begin() + 2, w.end()), Command::createVirtualDisplay, {});
    // create has already returned, so from here on the third word must be there and name a virtual
    // display.
    if (w.size() < 3 || w[2].empty()) return std::nullopt;
    if (w[1] == "reconfigure")
        return virtualOptions(Words(w.begin() + 3, w.end()), Command::reconfigureVirtualDisplay,
                              w[2]);
    if (w.size() != 3) return std::nullopt;
    // The switch word stands before the selector here, "virtual on <virtual>", unlike "hdr set
    // <display> on", so the row format of fixedCommands does not fit it.
    if (auto state = onOff(w[1])) {
        auto r = make(Command::setVirtualDisplay, w[2]);
        r.enabled = state;
        return r;
    }
    return std::nullopt;
}

// Reads options in any order into one request. An option given twice keeps its last value, so
// "--width 800 --width 1024" gives 1024. One left out leaves its field unset, which reconfigure
// needs to tell "unchanged" from a new value. An unknown option or an unreadable value refuses the
// whole line.
std::optional<LumarenControlRequest> virtualOptions(const Words& options, Command command,
                                                    std::optional<std::string> selector) {
    auto r = make(command, std::move(selector));
    for (std::size_t i = 0; i < options.size(); ++i) {
        const auto& option = options[i];
        if (option == "--hidpi") {
            r.hiDPI = true;
            continue;
        }
        if (option == "--no-hidpi") {
            r.hiDPI = false;
            continue;
        }
        if (option != "--width" && option != "--height" && option != "--refresh" &&
            option != "--name")
            return std::nullopt;
        // The next word is the value, whatever it looks like.
        if (i + 1 >= options.size() || options[i + 1].empty()) return std::nullopt;
        // Moves i onto the value so that the loop does not read it as an option. In "--name
        // --hidpi" the name becomes "--hidpi" and hiDPI stays unset. option refers to the vector's
        // element, so it still names the option after the step.
        const auto& value = options[++i];
        if (option == "--name") {
            r.name = value;
        } else if (option == "--refresh") {
            r.refreshRate = number(value);
            if (!r.refreshRate) return std::nullopt;
        } else {
            // A reference, so that one parse and one check serve both sizes; width and height must
            // have the same type for this.
            auto& field = option == "--width" ? r.width : r.height;
            field = integer(value);
            if (!field) return std::nullopt;
        }
    }
    return r;
}

// Handles "display input set"; "display input list" is a row of fixedCommands. The first test also
// makes sure that w[3] exists before it is read.
std::optional<LumarenControlRequest> connectionRequest(const Words& w) {
    if (w.size() < 4 || w[0] != "display" || w[1] != "input" || w[3].empty()) return std::nullopt;
    // The input goes as typed: which names and numbers a monitor takes is the app's to say.
    if (w.size() == 5 && w[2] == "set" && !w[4].empty()) {
        auto r = make(Command::setInput, w[3]);
        r.input = w[4];
        return r;
    }
    return std::nullopt;
}

// Handles "display rotation set"; the get form is a row of fixedCommands. Unlike an input, the
// value is checked in full here, because just four angles exist.
std::optional<LumarenControlRequest> rotationRequest(const Words& w) {
    if (w.size() < 4 || w[0] != "display" || w[1] != "rotation" || w[3].empty())
        return std::nullopt;
    if (w.size() == 5 && w[2] == "set") {
        const auto degrees = integer(w[4]);
        // 45, -90 and 360 are whole numbers but still refused; nothing is rounded or wrapped to a
        // quarter turn.
        if (!degrees || (*degrees != 0 && *degrees != 90 && *degrees != 180 && *degrees != 270))
            return std::nullopt;
        auto r = make(Command::setRotation, w[3]);
        r.rotation = degrees;
        return r;
    }
    return std::nullopt;
}

// The order matters: "display toggle --help" has the shape of a toggle with the selector "--help",
// so matchedRequest would build a request from it if helpRequest did not take it first.
// skillRequest ends every line that begins with "skill", and what nobody accepts becomes a usage
// error.
ParseResult parse(const Words& words) {
    if (auto result = helpRequest(words)) return *result;
    if (auto result = skillRequest(words)) return *result;
    if (auto request = matchedRequest(words)) return ParseResult::makeRequest(*request);
    return ParseResult::makeUsageError(usageMessage(words));
}

// Picks the most specific hint for a line that did not parse: the usage of the command it names,
// else the commands it could be the start of, else a pointer to the help of the group or the tool.
std::string usageMessage(const Words& words) {
    const std::string first = words.empty() ? std::string() : words[0];
    const auto group = groupNamed(first);
    if (!group) return "unknown command '" + first + "'; run 'lumarenctl help' for the commands";
    // All fixed words of a command were typed, so the fault lies in its arguments: "hdr set 1
    // maybe" gets the usage of "hdr set".
    if (const Entry* entry = longestPrefixEntry(*group, words))
        return "usage: lumarenctl " + entry->usage;
    std::vector<std::string> usages;
    // The prefix test runs the other way round here: the typed words must begin the command.
    // "brightness boost" therefore lists the get and set forms, joined by "or".
    for (const auto& entry : entries())
        if (entry.group == *group && isPrefix(words, entry.words()))
            usages.push_back("lumarenctl " + entry.usage);
    if (!usages.empty()) return "usage: " + join(usages, " or ");
    const std::string raw(rawValue(*group));
    // Names no more than two words, enough to show which subcommand was not found: "display spin
    // 1" is reported as "display spin".
    const std::string two = words.size() > 1 ? first + " " + words[1] : first;
    return "unknown command '" + two + "'; run 'lumarenctl " + raw + "' for the " + raw +
           " commands";
}

// Sorts a reply line into three kinds. A refusal counts as a failure only if it carries an error
// text; one without it is invalid, like a line that cannot be decoded, so a failure has a message
// to show.
ResponseResult classify(std::string_view line) {
    const auto response = LumarenControlResponse::decode(line);
    if (!response) return ResponseResult::invalid;
    if (response->ok) return ResponseResult::success;
    return response->error ? ResponseResult::failure : ResponseResult::invalid;
}

// Seconds to wait for a reply, the unit connectToLumaren takes. Commands that reply only after
// displays have changed get more than the 2 seconds of the default. A new slow command needs its
// own case, or its reply is given up too early.
int receiveTimeout(Command command) {
    switch (command) {
        case Command::setBrightnessBoost:
            return 5;
        case Command::setHDR:
            return 6;
        case Command::connectDisplay:
        case Command::disconnectDisplay:
        case Command::toggleDisplay:
        case Command::applyPreset:
        case Command::setInput:
            return 30;
        // The longest wait, because the first call for a monitor reads its input list, which can
        // take half a minute.
        case Command::listInputs:
            return 60;
        case Command::setVirtualDisplay:
        case Command::createVirtualDisplay:
        case Command::removeVirtualDisplay:
            return 15;
        case Command::reconfigureVirtualDisplay:
            return 20;
        case Command::setRotation:
            return 10;
        default:
            return 2;
    }
}

// Extra advice for when the reply is lost and the command may still have taken effect. nullopt
// means that the command has no text of its own here.
std::optional<std::string> lostReplyMessage(Command command) {
    switch (command) {
        case Command::setVirtualDisplay:
        case Command::createVirtualDisplay:
        case Command::reconfigureVirtualDisplay:
        case Command::removeVirtualDisplay:
            return "virtual display response timed out or was lost; it may already have changed "
                   "state, run 'virtual list' before retrying";
        case Command::setHDR:
            return "HDR response timed out or was lost; outcome is uncertain; do not retry "
                   "automatically\u2014run 'lumarenctl hdr get <display>' before deciding whether "
                   "to retry";
        // Toggle depends on the current state, so a blind second try could undo the first.
        case Command::toggleDisplay:
            return "toggle response timed out or was lost; the display may already have changed "
                   "state, run 'display list' before retrying";
        default:
            return std::nullopt;
    }
}

}  // namespace lumarenctl::LumarenControlCLIModel
