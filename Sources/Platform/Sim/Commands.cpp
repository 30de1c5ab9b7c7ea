/*
 * Turns the words of one command into a call on the Machine and the call's result into a status,
 * an output and an error text. Machine::run finds the handler by the first word. A handler checks
 * its words before it changes anything, answers 2 when they make no sense, 1 when the machine
 * refuses, and 0 with a line of text when it is done. The wait command is the long one: it blocks
 * while the app comes to rest, compares the window with what was asked, and looks again after each
 * further rest until the deadline.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>

#include "Platform/Sim/CommandWords.hpp"
#include "Platform/Sim/Facets.hpp"
#include "Platform/Sim/Faults.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/Monitor.hpp"
#include "Platform/Sim/SimAdminShell.hpp"
#include "Platform/Sim/SimColorSampler.hpp"
#include "Platform/Sim/SimShortcuts.hpp"
#include "Platform/Sim/SimStatusItems.hpp"
#include "Platform/Sim/SimWindowList.hpp"

// The lumaren-sim commands that change or show the world, run the same way for the tool's own
// edit and for a request over sim.sock.
namespace lumaren::sim {

namespace {

// How long a wait waits unless told otherwise, in seconds of real time.
constexpr double kWaitSeconds = 30;

// An element's line as `elements` and `wait` print it: its frame in global space, then its name.
std::string elementLine(const platform::Rect& window, const platform::WindowElement& e) {
    // An element's frame is relative to its window, so the window's origin is added: a window at
    // 100, 50 with an element at 10, 20 prints 110 70. The buffer holds only the four numbers,
    // which %g keeps short; the name is appended as a string and may have any length.
    char line[96];
    std::snprintf(line, sizeof line, "%g %g %g %g ", window.origin.x + e.frame.origin.x,
                  window.origin.y + e.frame.origin.y, e.frame.size.width, e.frame.size.height);
    return line + e.name;
}

// lumaren-sim wait <window> ...: after the app has come to rest behind everything asked of it
// before and everything the machine still owed it, each time it comes to rest again, until the
// window is as asked or the time is up.
Machine::CommandResult waitForWindow(SimWindowList& list, Scheduler& scheduler, SimEventLog& events,
                                     const std::vector<std::string>& args);

// Writes a window's picture to a new file; an error when it can't.
std::optional<std::string> writeCapture(SimWindowList& list, std::uint32_t number,
                                        const std::string& name, const std::string& path);

// One of the app's windows, by number or by name ("panel"); 0 for none.
std::uint32_t appWindowNumber(SimWindowList& list, const std::string& text) {
    // Only a text that is a number from end to end counts as one; "12a", or a number too large for
    // 32 bits, is looked up as a name. A number is returned without asking whether such a window
    // exists, so callers have to find that out.
    std::uint32_t number = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec == std::errc() && p == text.data() + text.size() && !text.empty()) return number;
    return list.numberForTitle(text);
}

// Printed as it stands by help, with status 0, and after the message of a usage error, with status
// 2. Neither way goes through done(), so the text ends with its own line feed.
constexpr const char* kUsage =
    "usage: lumaren-sim <command>\n"
    "  show                          print the world as JSON, with the surfaces, headroom,\n"
    "                                backdrop layers and menu-bar items of the running app\n"
    "                                under \"live\" (the items' frames in screen space: origin\n"
    "                                at the first screen's bottom-left, y up)\n"
    "  events [--since <n>] [--follow]\n"
    "                                print the event log\n"
    "  plug <display or template>    attach a display of the world again, or a new one from a\n"
    "                                template (uw34, 4k, 1080)\n"
    "  unplug <display>              detach a display (by key or number)\n"
    "  sleep                         put the machine to sleep\n"
    "  wake [--late <display>=<seconds>]... [--mode-reset <display>]...\n"
    "                                wake it up\n"
    "  screens sleep|wake            the screens alone sleep or wake\n"
    "  idle <seconds>                the user has been idle that long\n"
    "  logout                        end the login session\n"
    "  monitor <display> set <code> <value>\n"
    "                                change a VCP value from the monitor's own menu\n"
    "  monitor <display> input <code>\n"
    "                                pick an input on the monitor\n"
    "  ambient <lux>                 the light sensor's reading\n"
    "  brightness <display> <value>  the system's own brightness control, 0 to 1\n"
    "  effects nightshift|truetone|dark on|off\n"
    "                                the system's Night Shift, True Tone or dark appearance\n"
    "  preset <display> <index>      pick the display's reference preset with that index\n"
    "  profile <display> <path>      make a colour profile (a system path) the display's own\n"
    "  hdr <display> on|off          switch the display's HDR mode in the system's settings\n"
    "  key [shift+option+...]<code>... [--hold <seconds>]\n"
    "                                press keys in turn (the OS's virtual key codes); a\n"
    "                                held one repeats\n"
    "  media volume-up|volume-down|mute|brightness-up|brightness-down [--mods <m+m>]\n"
    "                                press a media key\n"
    "  mouse move <x> <y>            move the pointer (global space)\n"
    "  audio default <name>          pick the default audio output\n"
    "  trust on|off                  grant or withdraw the app's Accessibility trust\n"
    "  activate                      the app becomes the active application\n"
    "  admin approve|cancel|deny|fail [<text>]\n"
    "                                answer the open administrator prompt\n"
    "  fault set <switch>[=<value>] [count:<n>]\n"
    "  fault clear <switch>|all\n"
    "  fault list\n"
    "  transparency on|off           the system's reduce-transparency setting\n"
    "  fullscreen <display> on|off   a regular app's full-screen window over the display\n"
    "  wallpaper <display> <file>    pick the display's desktop picture\n"
    "  windows                       list the on-screen windows, the app's own among them\n"
    "                                (global space); the panel is listed from the start,\n"
    "                                with alpha 0 while hidden\n"
    "  capture <window> <file.png>   write one of the app's windows as last drawn\n"
    "                                (by number, or by name: the last word of its title in\n"
    "                                windows, as panel, banner, settings)\n"
    "  elements <window>             the named elements of one of the app's windows, one\n"
    "                                per line: x y width height (global space) and name\n"
    "  mouse down|up <x> <y> [--right] [--command] [--control]\n"
    "                                press or release a mouse button (global space)\n"
    "  mouse wheel <x> <y> <notches> [--horizontal]\n"
    "                                turn the wheel with the pointer there (global space);\n"
    "                                positive notches away from you scroll the content up\n"
    "  click-item <display> [--item <name>] [--right] [--command] [--control]\n"
    "                                click the app's menu-bar item (keepAwake: the cup) on a\n"
    "                                display's menu bar; the cup is there only while the\n"
    "                                settings' \"Keep Awake in Menu Bar\" is on (off by default)\n"
    "  shortcuts list                the Shortcuts actions the running app offers\n"
    "  shortcuts suggest display|preset\n"
    "                                the values the app offers for a display or preset\n"
    "  shortcuts run <action> [<name>=<value>]...\n"
    "                                run one of the app's Shortcuts actions\n"
    "  pasteboard                    print the text on the pasteboard, as it is\n"
    "  pick #RRGGBB|cancel           pick a colour with the open colour sampler, or cancel it\n"
    "  wait [<window> [shown|hidden] [element <name> [described <text>]]... [gone <name>]...\n"
    "       [--capture <file.png>]] [--timeout <s>]\n"
    "                                wait until the running app has done what it was asked\n"
    "                                before, has heard what the machine announces later (a\n"
    "                                report, a notification) and has come to rest (no\n"
    "                                animation, nothing left on its loop) with the window so\n"
    "                                (logged as wait.ready once the app has caught up); prints\n"
    "                                \"window <number> <layer> <x> <y> <width> <height>\n"
    "                                <alpha>\" while it is on screen, then the elements' lines,\n"
    "                                and writes its picture then; what changed is in the\n"
    "                                world file when it answers\n"
    "  wait event <kind> [<field>=<value>]... [--since <n>] [--timeout <s>]\n"
    "                                wait for an event-log record of that kind (and fields)\n"
    "                                after record n; prints it\n"
    "A relative <file> is taken from the working directory lumaren-sim runs in; a capture\n"
    "never writes over a file that exists.\n";

// Adds the final line feed, so callers pass text without one; those that build several lines take
// the last line feed off first.
Machine::CommandResult done(std::string output) {
    return {0, std::move(output) + "\n", {}};
}

// Status 1: the words were understood, but the machine would not or could not do it. Nothing goes
// to the output.
Machine::CommandResult refused(std::string message) {
    return {1, {}, std::move(message) + "\n"};
}

// Understood, but not something the machine takes: no help text, just what is wrong.
Machine::CommandResult invalid(std::string message) {
    return {2, {}, std::move(message) + "\n"};
}

// None stands both for a word that is no number and for a negative one, so callers give one
// message for the two.
std::optional<double> nonNegative(const std::string& text) {
    auto v = commandNumber(text);
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// A VCP value as its writer wrote it: in hex when they did.
std::string vcpText(std::uint16_t value, const std::string& writtenAs) {
    // Only the prefix of writtenAs counts, not its digits: 16 comes back as "0x10" when the writer
    // used hex and as "16" otherwise. At least two hex digits are written, so 5 gives "0x05", and
    // the longest value, "0xFFFF", fits the buffer with its terminator.
    if (!writtenAs.starts_with("0x") && !writtenAs.starts_with("0X")) return std::to_string(value);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", value);
    return hex;
}

// The display a switch's "@<display>" names when this world has none such.
std::optional<std::string> unknownTarget(const World& w, const std::string& switchName) {
    // None means there is nothing to object to: the switch has no target, or the target is the key
    // of a display in this world. The exceptions below are tried only after that lookup fails.
    auto target = faultTarget(switchName);
    if (!target || w.findKey(*target)) return std::nullopt;
    // The event monitors are named by their scope, not by a display.
    if (switchName.starts_with("input.monitor@") && (*target == "global" || *target == "local"))
        return std::nullopt;
    // The Spaces switch names the app's window.
    if (switchName == "spaces.strand@panel") return std::nullopt;
    // A target may also be a display's number. It must be digits throughout, so "2" is looked up
    // as display 2 while "2x" is reported as unknown.
    std::uint32_t number = 0;
    auto [p, ec] = std::from_chars(target->data(), target->data() + target->size(), number);
    if (ec == std::errc() && p == target->data() + target->size() && w.find(number))
        return std::nullopt;
    return target;
}

}  // namespace

std::string commandUsage() {
    return kUsage;
}

Machine::CommandResult usage(std::string message) {
    // An empty message gives the help alone, without a blank line in front.
    return {2, {}, message.empty() ? std::string(kUsage) : message + "\n" + kUsage};
}

std::optional<double> commandNumber(const std::string& text) {
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars skips no leading space and accepts no plus sign. It stops at the first character
    // it can't use, so the end pointer shows whether the whole word was read: "0.5s" fails there.
    // It also reads "inf" and "nan", which the finite test keeps out.
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string timeoutPastItsBound(const std::string& text) {
    // The bound is printed from the constant the check uses, so the message follows when the
    // constant changes. The cast drops the decimals.
    return "--timeout takes <seconds from 0 to " +
           std::to_string(static_cast<int>(kLongestWaitSeconds)) + ">, not \"" + text + "\"";
}

Machine::CommandResult Machine::run(const std::vector<std::string>& args) {
    if (args.empty()) return usage({});
    // Every command, by its first word, in the order of the help. docs/simulated-machine.md has
    // a row for each: scripts/check-sim-manual.sh reads the names from this table.
    struct Command {
        // The name is compared whole and with its case, so abbreviations do not match.
        std::string_view name;
        CommandResult (Machine::*handler)(const std::vector<std::string>& args);
    };
    static constexpr Command kCommands[] = {
        {"help", &Machine::runHelp},
        {"--help", &Machine::runHelp},
        {"-h", &Machine::runHelp},
        {"show", &Machine::runShow},
        {"events", &Machine::runEvents},
        {"plug", &Machine::runPlug},
        {"unplug", &Machine::runUnplug},
        {"sleep", &Machine::runSleep},
        {"wake", &Machine::runWake},
        {"screens", &Machine::runScreens},
        {"idle", &Machine::runIdle},
        {"logout", &Machine::runLogout},
        {"monitor", &Machine::runMonitor},
        {"ambient", &Machine::runAmbient},
        {"brightness", &Machine::runBrightness},
        {"effects", &Machine::runEffects},
        {"preset", &Machine::runPreset},
        {"profile", &Machine::runProfile},
        {"hdr", &Machine::runHdr},
        {"key", &Machine::runKey},
        {"media", &Machine::runMedia},
        {"mouse", &Machine::runMouse},
        {"audio", &Machine::runAudio},
        {"trust", &Machine::runTrust},
        {"activate", &Machine::runActivate},
        {"admin", &Machine::runAdmin},
        {"fault", &Machine::runFault},
        {"transparency", &Machine::runTransparency},
        {"fullscreen", &Machine::runFullscreen},
        {"wallpaper", &Machine::runWallpaper},
        {"windows", &Machine::runWindows},
        {"capture", &Machine::runCapture},
        {"elements", &Machine::runElements},
        {"click-item", &Machine::runClickItem},
        {"shortcuts", &Machine::runShortcuts},
        {"pasteboard", &Machine::runPasteboard},
        {"pick", &Machine::runPick},
        {"wait", &Machine::runWait},
    };
    for (const auto& [name, handler] : kCommands)
        if (name == args[0]) return (this->*handler)(args);
    return usage("unknown command: " + args[0]);
}

Machine::CommandResult Machine::runHelp(const std::vector<std::string>&) {
    return {0, kUsage, {}};
}

Machine::CommandResult Machine::runShow(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 1) return usage("show takes no arguments");
    // Beside the world as stored, what lives only in the running process: its
    // extended-range surfaces and the headroom they drive. A world file never reads it.
    auto shown = worldJson();
    shown["live"] = edrJson();
    shown["live"]["backdrops"] = backdropJson();
    // The casts in this file rely on the machine's services being the simulated ones, whose extra
    // methods the platform interfaces lack.
    shown["live"]["statusItems"] = static_cast<SimStatusItems&>(statusItems()).json();
    shown["live"]["activationPolicy"] =
        SimWorkspace::policyName(static_cast<SimWorkspace&>(workspace()).activationPolicy());
    return done(shown.dump(2));
}

Machine::CommandResult Machine::runPlug(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2) return usage("plug needs one display or template");
    // The answer names the number the display was given, which unplug accepts as well as the key.
    auto number = plug(args[1]);
    if (!number) return refused(number.error());
    return done("plugged " + args[1] + " as display " + std::to_string(*number));
}

Machine::CommandResult Machine::runUnplug(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2) return usage("unplug needs one display");
    if (auto ok = unplug(args[1]); !ok) return refused(ok.error());
    return done("unplugged " + args[1]);
}

Machine::CommandResult Machine::runSleep(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 1) return usage("sleep takes no arguments");
    if (auto ok = sleep(); !ok) return refused(ok.error());
    return done("asleep");
}

Machine::CommandResult Machine::runScreens(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2 || (args[1] != "sleep" && args[1] != "wake"))
        return usage("screens needs sleep or wake");
    // The words were checked above, so anything other than "sleep" is "wake" from here on.
    auto ok = args[1] == "sleep" ? screensSleep() : screensWake();
    if (!ok) return refused(ok.error());
    return done(args[1] == "sleep" ? "screens asleep" : "screens awake");
}

Machine::CommandResult Machine::runIdle(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2) return usage("idle needs seconds");
    auto seconds = nonNegative(args[1]);
    if (!seconds) return usage("not seconds: " + args[1]);
    // The result has two layers: no value means the request failed, while a value of false is a
    // success in which the idle time was not enough to put the screens to sleep.
    auto slept = idle(*seconds);
    if (!slept) return refused(slept.error());
    return done(*slept ? "screens asleep" : "screens stay awake");
}

Machine::CommandResult Machine::runWake(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // The options are collected in full before the machine is touched, so a bad word at the end of
    // the line leaves it asleep rather than half woken.
    WakeOptions options;
    for (std::size_t i = 1; i < count; ++i) {
        if (args[i] == "--late") {
            if (i + 1 == count) return usage("--late needs <display>=<seconds>");
            const auto& late = args[++i];
            const auto eq = late.find('=');
            // For "uw34=2.5" the split is at index 4 and the seconds are "2.5". A missing equals
            // sign and a bad number both leave no value; an equals sign in first place means that
            // the display's name is empty.
            auto s = eq == std::string::npos ? std::nullopt : nonNegative(late.substr(eq + 1));
            if (!s || eq == 0)
                return usage("--late needs <display>=<seconds>, not \"" + late + "\"");
            // A number out of range was understood, so it gets the short answer with the limit
            // instead of the whole help.
            if (*s > kLongestFaultSeconds)
                return invalid("--late takes <display>=<seconds from 0 to " +
                               std::to_string(static_cast<int>(kLongestFaultSeconds)) +
                               ">, not \"" + late + "\"");
            // Naming a display twice keeps the last delay, while --mode-reset below adds an entry
            // each time.
            options.late[late.substr(0, eq)] = *s;
        } else if (args[i] == "--mode-reset") {
            if (i + 1 == count) return usage("--mode-reset needs a display");
            options.modeReset.push_back(args[++i]);
        } else {
            return usage("wake does not take " + args[i]);
        }
    }
    if (auto ok = wake(options); !ok) return refused(ok.error());
    return done("awake");
}

Machine::CommandResult Machine::runLogout(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 1) return usage("logout takes no arguments");
    logout();
    return done("logged out");
}

Machine::CommandResult Machine::runMonitor(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // The two forms differ in length as well as in their third word, and the length is tested
    // first so that args[2] exists when it is read.
    const bool isSet = count == 5 && args[2] == "set";
    const bool isInput = count == 4 && args[2] == "input";
    if (!isSet && !isInput)
        return usage("monitor needs <display> set <code> <value> or <display> input <code>");
    const auto code = parseVcpNumber(args[3]);
    // A code to set must fit one byte because it is narrowed to eight bits below: without this
    // test 0x110 would silently become 0x10. An input value is not held to that.
    if (!code || (isSet && *code > 0xFF))
        return usage("not a VCP " + std::string(isSet ? "code" : "input") + ": " + args[3]);
    if (isInput) {
        auto stored = monitorInput(args[1], *code);
        // The monitor's answer is shown, not the request. The fixed "0x" makes the input print in
        // hex however it was typed: 17 is shown as 0x11.
        if (!stored) return refused(stored.error());
        // Only the low byte picks the input.
        return done(args[1] + " shows input " + vcpText(*stored & 0xFF, "0x"));
    }
    const auto value = parseVcpNumber(args[4]);
    if (!value) return usage("not a VCP value: " + args[4]);
    // The code was limited to 0xFF above, so the cast loses nothing.
    auto stored = monitorSet(args[1], static_cast<std::uint8_t>(*code), *value);
    if (!stored) return refused(stored.error());
    // The monitor keeps what it can take, which may not be what was asked.
    std::string text = "set " + args[3] + " of " + args[1] + " to " + vcpText(*stored, args[4]);
    // If 150 is asked for and the monitor keeps 100, the answer reads "to 100 (asked for 150)".
    // The comparison is between numbers, so 0x64 and 100 count as equal.
    if (*stored != *value) text += " (asked for " + args[4] + ")";
    return done(text);
}

Machine::CommandResult Machine::runAmbient(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2) return usage("ambient needs the light in lux");
    auto lux = nonNegative(args[1]);
    if (!lux) return usage("not a light level: " + args[1]);
    if (auto ok = ambient(*lux); !ok) return refused(ok.error());
    // Repeats the word as typed, so 1e2 is answered as 1e2 and not as 100.
    return done("ambient light " + args[1] + " lux");
}

Machine::CommandResult Machine::runBrightness(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 3) return usage("brightness needs <display> <value>");
    auto value = nonNegative(args[2]);
    // Both ends are allowed; negative values were already turned into none.
    if (!value || *value > 1) return usage("not a brightness from 0 to 1: " + args[2]);
    if (auto ok = systemBrightness(args[1], *value); !ok) return refused(ok.error());
    return done("brightness of " + args[1] + " " + args[2]);
}

Machine::CommandResult Machine::runEffects(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // Maps the word typed to the name screenEffect takes. The answer uses the typed word again.
    static const std::map<std::string, std::string> effects = {
        {"nightshift", "nightShift"}, {"truetone", "trueTone"}, {"dark", "dark"}};
    // With a wrong number of words the lookup is skipped and the iterator stays at the end. The
    // test below then stops before it reads args[2].
    auto effect = count == 3 ? effects.find(args[1]) : effects.end();
    if (effect == effects.end() || (args[2] != "on" && args[2] != "off"))
        return usage("effects needs nightshift, truetone or dark, then on or off");
    if (auto ok = screenEffect(effect->second, args[2] == "on"); !ok) return refused(ok.error());
    return done(args[1] + " " + args[2]);
}

Machine::CommandResult Machine::runPreset(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 3) return usage("preset needs <display> <index>");
    // The index is signed, so a negative one parses and it is up to selectPreset to take or refuse
    // it. Text after the digits, as in "3.0", is refused here.
    std::int64_t index = 0;
    const auto& text = args[2];
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty())
        return usage("not a preset index: " + text);
    if (auto ok = selectPreset(args[1], index); !ok) return refused(ok.error());
    return done("preset " + text + " of " + args[1]);
}

Machine::CommandResult Machine::runHdr(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // The count is tested first, which makes reading args[2] valid; the other on|off commands
    // follow the same order.
    if (count != 3 || (args[2] != "on" && args[2] != "off"))
        return usage("hdr needs <display> on|off");
    if (auto ok = switchHDR(args[1], args[2] == "on"); !ok) return refused(ok.error());
    return done("hdr of " + args[1] + " " + args[2]);
}

Machine::CommandResult Machine::runProfile(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 3) return usage("profile needs <display> <path>");
    if (auto ok = assignProfile(args[1], args[2]); !ok) return refused(ok.error());
    return done("profile of " + args[1] + " " + args[2]);
}

Machine::CommandResult Machine::runAdmin(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    static const std::map<std::string, AdminAnswer::Kind> answers = {
        {"approve", AdminAnswer::Kind::approve},
        {"cancel", AdminAnswer::Kind::cancel},
        {"deny", AdminAnswer::Kind::deny},
        {"fail", AdminAnswer::Kind::fail},
    };
    // The end iterator stands both for too few words and for an unknown answer, so one test covers
    // the two. Further words are allowed only after "fail".
    const auto it = count >= 2 ? answers.find(args[1]) : answers.end();
    if (it == answers.end() || (count > 2 && it->first != "fail"))
        return usage("admin needs approve, cancel, deny or fail [text]");
    // The text stays without a value unless words follow, which keeps a plain "fail" distinct from
    // one with a message.
    AdminAnswer answer{it->second, std::nullopt};
    if (count > 2) {
        std::string text;
        // The words are joined with single spaces: fail disk full gives "disk full".
        for (std::size_t i = 2; i < count; ++i) text += (i > 2 ? " " : "") + args[i];
        answer.text = text;
    }
    if (auto ok = answerAdminPrompt(answer); !ok) return refused(ok.error());
    return done("answered " + it->first);
}

// Each verb is matched together with its number of words, so a known verb with the wrong count
// falls through to the usage line at the end.
Machine::CommandResult Machine::runFault(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count < 2) return usage("fault needs set, clear or list");
    const auto& verb = args[1];
    if (verb == "list" && count == 2) {
        // What the machine acts on; anything else the world file holds is pointed out.
        nlohmann::json out = nlohmann::json::object();
        std::string notes;
        for (const auto& [name, setting] : faults()) {
            // Each stored entry is put back into the form a user would type and parsed again. It
            // is listed only if the parser returns the same name; an entry it rejects or would
            // rename becomes a note with the command that removes it.
            auto parsed = parseFaultSwitch(name + "=" + setting.value);
            if (!parsed || parsed->name != name) {
                notes += "the world holds \"" + name + "\", which is no fault switch (" +
                         (parsed ? "the machine reads " + parsed->name : parsed.error()) +
                         "): fault clear " + name + " removes it\n";
                continue;
            }
            nlohmann::json value;
            to_json(value, setting);
            out[name] = value;
        }
        // Status 0 even with notes: the list goes to the output as plain JSON and the notes go to
        // the error text, so a reader of the output can still parse it.
        return {0, out.dump(2) + "\n", notes};
    }
    if (verb == "clear" && count == 3) {
        const auto& name = args[2];
        if (name == "all") {
            clearFault(name);
            return done("cleared all");
        }
        const auto set = faults();
        // As written (a world file may hold anything), or as the machine keeps it.
        std::string key = name;
        // The name as typed is tried first. Normalising first would put entries the parser rejects
        // or renames, the ones list points out, out of reach of clear.
        if (!set.count(key)) {
            auto normalized = normalizeFaultName(name);
            if (!normalized) return invalid(normalized.error());
            key = *normalized;
        }
        if (!set.count(key)) {
            std::string others;
            // The switch without its "@<display>" part; a name without "@" stays whole, because
            // substr then takes everything. If the switch is set for another display only, the
            // message lists it, as in "(set: name@other)".
            const std::string base = key.substr(0, key.find('@'));
            for (const auto& [other, setting] : set)
                if (other.substr(0, other.find('@')) == base)
                    others += (others.empty() ? "" : ", ") + other;
            return invalid("fault switch " + key + " is not set" +
                           (others.empty() ? "" : " (set: " + others + ")"));
        }
        clearFault(key);
        return done("cleared " + key);
    }
    if (verb == "set" && count >= 3) {
        // "set <switch>=<value> [count:<n>]", or "set <switch> <value> [count:<n>]".
        std::string setting = args[2];
        std::string counted;
        // Puts the two spellings into one form: "set s 5 count:2" gives the setting "s=5" and the
        // count "count:2". A loose value is taken only while the setting has no equals sign and no
        // count has been seen, so a second value, or one after the count, is refused.
        for (std::size_t i = 3; i < count; ++i) {
            const auto& word = args[i];
            if (word.starts_with("count:")) {
                if (!counted.empty()) return invalid("count given twice: " + counted + ", " + word);
                counted = word;
            } else if (counted.empty() && setting.find('=') == std::string::npos) {
                setting += "=" + word;
            } else {
                return usage("fault set takes <switch>[=<value>] [count:<n>], not " + word);
            }
        }
        // Parsed here to learn the switch's final name before anything is set: the target check
        // needs it, and an unknown display must leave the faults as they were.
        auto parsed = parseFaultSwitch(setting, counted);
        if (!parsed) return invalid(parsed.error());
        if (auto target = unknownTarget(world(), parsed->name))
            return invalid("no display named \"" + *target + "\"");
        if (auto ok = setFault(setting, counted); !ok) return invalid(ok.error());
        // Shows the name and value as parsed, which may differ from what was typed; the count is
        // repeated as written.
        return done("set " + parsed->name + "=" + parsed->setting.value +
                    (counted.empty() ? "" : " " + counted));
    }
    return usage("fault needs set <switch>[=<value>], clear <switch> or list");
}

Machine::CommandResult Machine::runTransparency(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2 || (args[1] != "on" && args[1] != "off"))
        return usage("transparency needs on or off");
    // There is no result to check here: once the word is on or off, the command succeeds.
    setReduceTransparency(args[1] == "on");
    return done("reduce transparency " + args[1]);
}

Machine::CommandResult Machine::runFullscreen(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 3 || (args[2] != "on" && args[2] != "off"))
        return usage("fullscreen needs <display> on|off");
    if (auto ok = setFullScreen(args[1], args[2] == "on"); !ok) return refused(ok.error());
    return done("full-screen window on " + args[1] + " " + args[2]);
}

Machine::CommandResult Machine::runWallpaper(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 3) return usage("wallpaper needs <display> <file>");
    // Makes a relative name absolute against the current directory of the process that runs this.
    // It does not check that the file exists.
    if (auto ok = setWallpaper(args[1], std::filesystem::absolute(args[2])); !ok)
        return refused(ok.error());
    return done("desktop picture of " + args[1] + " set");
}

Machine::CommandResult Machine::runWindows(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 1) return usage("windows takes nothing more");
    auto& list = static_cast<SimWindowList&>(windowList());
    std::ostringstream out;
    out << "number layer x y width height alpha owner title\n";
    for (const auto& w : list.all()) {
        // On screen is not the same as visible: a window with alpha 0 passes this test and is
        // listed with that alpha.
        if (!w.onScreen) continue;
        const auto& e = w.entry;
        char line[256];
        std::snprintf(line, sizeof line, "%u %d %g %g %g %g %.3f %s %s\n", e.number, e.layer,
                      e.bounds.origin.x, e.bounds.origin.y, e.bounds.size.width,
                      e.bounds.size.height, e.alpha,
                      e.ownerPolicy == platform::WindowOwnerPolicy::regular ? "regular" : "app",
                      w.title.c_str());
        out << line;
    }
    auto text = out.str();
    // done() adds the last line feed again. The heading line means the text is never empty here.
    text.pop_back();
    return done(text);
}

Machine::CommandResult Machine::runElements(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2) return usage("elements needs <window>");
    auto& list = static_cast<SimWindowList&>(windowList());
    const auto number = appWindowNumber(list, args[1]);
    // Stays empty when no such window exists or when it is off screen; both get the same refusal.
    // The origin is needed below to turn the elements' frames into global ones.
    std::optional<platform::Rect> bounds;
    for (const auto& w : list.all())
        if (w.entry.number == number && w.onScreen) bounds = w.entry.bounds;
    if (!bounds) return refused("no window " + args[1] + " of the app on screen");
    std::ostringstream out;
    for (const auto& e : list.windowElements(number)) out << elementLine(*bounds, e) << '\n';
    auto text = out.str();
    // A window may have no named elements, and pop_back on an empty string is undefined. The
    // answer is then a single line feed.
    if (!text.empty()) text.pop_back();
    return done(text);
}

Machine::CommandResult Machine::runCapture(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 3) return usage("capture needs <window> <file.png>");
    const auto& text = args[1];
    auto& list = static_cast<SimWindowList&>(windowList());
    // The number picks the window, while the name goes along only for the error message.
    if (auto error = writeCapture(list, appWindowNumber(list, text), text, args[2]))
        return refused(*error);
    return done("window " + text + " written to " + args[2]);
}

Machine::CommandResult Machine::runShortcuts(const std::vector<std::string>& args) {
    return shortcutsCommand(*shortcuts_, args);
}

Machine::CommandResult Machine::runPick(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2) return usage("pick needs #RRGGBB or cancel");
    const bool cancel = args[1] == "cancel";
    // The colour is checked first, so a typing mistake gets a usage error and leaves the open
    // sampler waiting. The sampler is then given the text, or no value for a cancel.
    if (!cancel && !parseSamplerColor(args[1]))
        return usage("pick needs #RRGGBB or cancel, not " + args[1]);
    auto ok = answerSampler(cancel ? std::nullopt : std::optional(args[1]));
    if (!ok) return refused(ok.error());
    return done(cancel ? "sampler cancelled" : "picked " + args[1]);
}

Machine::CommandResult Machine::runPasteboard(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 1) return usage("pasteboard takes no arguments");
    auto text = pasteboard().text();
    // Only a missing text is refused; an empty one is a success with empty output.
    if (!text) return refused("the pasteboard holds no text");
    // Byte for byte: no line feed added.
    return {0, std::move(*text), {}};
}

Machine::CommandResult Machine::runEvents(const std::vector<std::string>&) {
    // The name stays in the table so that the answer says where the command works instead of
    // calling it unknown.
    return usage("events reads the event log file: run it with lumaren-sim");
}

Machine::CommandResult Machine::runWait(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // Caught before the general wait, which would take "event" for the name of a window.
    if (count >= 2 && args[1] == "event")
        return usage("wait event reads the event log file: run it with lumaren-sim");
    auto waited = waitForWindow(static_cast<SimWindowList&>(windowList()), core_->scheduler(),
                                events(), args);
    // What changed on the way to this rest is written now rather than within the save
    // window, and behind any save under way: when the wait answers, the world file holds it
    // and no save holds the file or its folder open (a count of the app's descriptors
    // would take such a save for a leak). A file left with old values (a full disk, a folder
    // in its place) is no answer to a wait.
    const auto saved = saveWorld();
    // The world is saved whether or not the wait succeeded, but a failed save replaces the answer
    // only of a successful wait. A wait that failed keeps its own reason.
    if (!saved && waited.status == 0) return refused(saved.error());
    return waited;
}

namespace {

std::optional<std::string> writeCapture(SimWindowList& list, std::uint32_t number,
                                        const std::string& name, const std::string& path) {
    platform::WindowImage image;
    // Number 0 means that the lookup found no window, so no capture is tried.
    if (number == 0 || !list.captureWindow(number, image))
        return "no window " + name + " of the app to capture";
    const std::filesystem::path file(path);
    // A relative path would depend on the working directory of whichever process runs the command.
    if (!file.is_absolute()) return std::string("capture needs an absolute path");
    // The x makes fopen fail if the file exists, so the test and the creation are one step and no
    // existing file is overwritten. The b keeps the PNG bytes unchanged on every platform.
    std::FILE* f = std::fopen(file.c_str(), "wbx");
    if (!f) return "cannot create " + path + " (it must not exist yet)";
    const bool ok = std::fwrite(image.png.data(), 1, image.png.size(), f) == image.png.size();
    // fclose stands first so that it runs even after a short write; in the other order the file
    // would stay open. Its result counts too, because buffered bytes may reach the disk only at
    // the close.
    if (std::fclose(f) != 0 || !ok) return "cannot write " + path;
    return std::nullopt;
}

// Reads the words, waits for a first rest and for the deliveries owed, then alternates between a
// look at the window and a wait for the next rest. One deadline covers all the waiting, so several
// short waits can't add up to more than the time asked for.
Machine::CommandResult waitForWindow(SimWindowList& list, Scheduler& scheduler, SimEventLog& events,
                                     const std::vector<std::string>& args) {
    // Without a window: the app at rest is all that is waited for.
    const bool any = args.size() < 2 || args[1].starts_with("--");
    const std::string window = any ? std::string() : args[1];
    std::optional<bool> shown;
    // Each element asked for, with the description it must have (none: any).
    std::vector<std::pair<std::string, std::optional<std::string>>> present;
    std::vector<std::string> gone;
    double seconds = kWaitSeconds;
    std::optional<std::string> capture;
    // Starts behind the window's name if there is one. An option whose argument is missing fails
    // its size test and ends in the last branch, reported as a word wait does not take. Arguments
    // are consumed unread, so an element may itself be called "gone" or "shown".
    for (std::size_t i = any ? 1 : 2; i < args.size(); ++i) {
        const auto& word = args[i];
        if (any && word != "--timeout") return usage("wait needs a window for " + word);
        if (word == "shown" || word == "hidden") {
            // Without either word this stays unset and the window's visibility is not checked. If
            // both are given, the later one counts.
            shown = word == "shown";
        } else if (word == "element" && i + 1 < args.size()) {
            present.emplace_back(args[++i], std::nullopt);
        } else if (word == "described" && i + 1 < args.size() && !present.empty()) {
            // A description belongs to the element named just before it, and a second one replaces
            // the first. With no element yet the word is refused.
            present.back().second = args[++i];
        } else if (word == "gone" && i + 1 < args.size()) {
            gone.push_back(args[++i]);
        } else if (word == "--capture" && i + 1 < args.size()) {
            capture = args[++i];
        } else if (word == "--timeout" && i + 1 < args.size()) {
            const auto value = nonNegative(args[++i]);
            if (!value) return usage("--timeout needs seconds, not " + args[i]);
            if (*value > kLongestWaitSeconds) return invalid(timeoutPastItsBound(args[i]));
            seconds = *value;
        } else {
            return usage("wait does not take " + word);
        }
    }
    // The steady clock is unaffected by changes to the system time. The cast is needed because
    // seconds held in a double do not convert to the clock's whole ticks by themselves.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    const auto left = [&] {
        // Stops at zero once the deadline has passed, so no negative time reaches awaitRest. With
        // 30 s asked for and 12 gone it gives 18.
        return std::max(
            0.0,
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
    };
    // What the machine announces a moment after a change (the look's switch 0.1 s later, a mode
    // that lands, a display that comes back) and what those set off in turn: the app has it
    // all, and has come to rest after it.
    std::string lagging;
    const auto caughtUp = [&] {
        // Asked again after every rest, because the app may cause new deliveries while it handles
        // the last ones. With nothing owed this returns at once without awaiting a rest, so it is
        // called only after one.
        while (scheduler.deliveriesOwed() > 0) {
            if (!scheduler.awaitDeliveries(deadline)) {
                lagging = "the machine still had reports and notifications for the app due after " +
                          std::to_string(int(seconds)) + " s";
                return false;
            }
            if (!list.awaitRest(left())) {
                lagging =
                    "the app did not come to rest within " + std::to_string(int(seconds)) + " s";
                return false;
            }
        }
        return true;
    };
    // What the window lacks as it stands now ("" when it is as asked), with the lines the wait
    // prints of it then.
    const auto lacks = [&](std::string& text) -> std::string {
        // Looked up at every call, since a window asked for by name may appear only after the wait
        // began.
        const auto number = appWindowNumber(list, window);
        std::optional<SimWindowList::Listed> listed;
        for (const auto& w : list.all())
            if (number != 0 && w.entry.number == number) listed = w;
        // Alpha 0 counts as hidden, because a window can be listed as on screen while it is fully
        // transparent.
        const bool onScreen = listed && listed->onScreen && listed->entry.alpha > 0;
        std::ostringstream out;
        if (onScreen) {
            const auto& e = listed->entry;
            char line[160];
            std::snprintf(line, sizeof line, "window %u %d %g %g %g %g %.3f\n", e.number, e.layer,
                          e.bounds.origin.x, e.bounds.origin.y, e.bounds.size.width,
                          e.bounds.size.height, e.alpha);
            out << line;
        }
        std::string missing;
        // Shown means fully faded in and hidden means gone or at alpha 0, so a window halfway
        // through a fade, at 0.5, meets neither. The small margin allows for rounding in the
        // alpha.
        if (shown && *shown && !(onScreen && listed->entry.alpha >= 0.999))
            missing = "the window is not shown";
        if (shown && !*shown && onScreen) missing = "the window is still shown";
        // Elements are looked at only once the window's own state is right, so the message names
        // the more basic difference first.
        if (missing.empty() && (!present.empty() || !gone.empty())) {
            const auto elements =
                onScreen ? list.windowElements(number) : std::vector<platform::WindowElement>{};
            const auto find = [&](const std::string& name) {
                return std::find_if(elements.begin(), elements.end(),
                                    [&](const auto& e) { return e.name == name; });
            };
            for (const auto& [name, description] : present) {
                const auto it = find(name);
                if (it == elements.end()) {
                    missing = "no element \"" + name + "\"";
                    break;
                }
                if (description && it->description != *description) {
                    missing = "\"" + name + "\" is described \"" + it->description + "\"";
                    break;
                }
                // Reached only for an element that was found, which means that the window is on
                // screen and listed has a value. The lines come out in the order the elements were
                // asked for.
                out << elementLine(listed->entry.bounds, *it) << '\n';
            }
            for (const auto& name : gone)
                if (missing.empty() && find(name) != elements.end())
                    missing = "the element \"" + name + "\" is still there";
        }
        // Filled even when something is missing and then possibly incomplete; callers use it only
        // when the returned string is empty.
        text = out.str();
        return missing;
    };
    // The app quit meanwhile: it will neither come to rest again nor change its windows. The
    // way out lets go of the deliveries and of the rest one after the other; a wait that either
    // of them let go of is one the quit ended. A wait for a window says what the window lacked
    // when the quit came, even before the app first came to rest.
    const auto quitting = [&] { return list.waitsReleased() || scheduler.waitsReleased(); };
    const auto quitBeforeRest = [&] {
        if (any) return refused("the app quit while waiting for it to come to rest");
        std::string text;
        auto missing = lacks(text);
        // The window may already look as asked when the app quits before its first rest, so the
        // message still needs a reason.
        if (missing.empty()) missing = "it had not come to rest";
        return refused("the app quit while waiting for " + window + ": " + missing);
    };
    if (!list.awaitRest(seconds)) {
        // awaitRest returns false for a quit as well as for a timeout, so the quit is asked about
        // first; otherwise it would be reported as time running out.
        if (quitting()) return quitBeforeRest();
        return refused("the app did not come to rest within " + std::to_string(int(seconds)) +
                       " s (or no app is running)");
    }
    if (!caughtUp()) return quitting() ? quitBeforeRest() : refused(lagging);
    // Recorded once, before the window is compared: it marks that the app has caught up, not that
    // the window is as asked. The window field is empty when none was named.
    events.record("wait.ready", {{"window", window}});
    if (any) return {0, {}, {}};
    for (;;) {
        // The count is read before the look. awaitNextRest is given this number below, so a rest
        // that happens while the window is being compared is not lost.
        const auto rests = list.rests();
        // The window as it stands at this rest.
        std::string text;
        const auto missing = lacks(text);
        // The picture is taken in the same pass that found the window right, before the answer. If
        // it can't be written, the wait is refused although the window was as asked. Both ways out
        // of this branch end the wait, so at most one picture is written.
        if (missing.empty() && capture) {
            const auto number = appWindowNumber(list, window);
            if (auto error = writeCapture(list, number, window, *capture)) return refused(*error);
        }
        if (missing.empty()) {
            // Takes off one line feed and puts it back below, so a wait for a hidden window, which
            // has no lines, prints nothing at all instead of a blank line.
            if (!text.empty()) text.pop_back();
            return {0, text.empty() ? std::string() : text + "\n", {}};
        }
        // caughtUp runs only after a new rest has come. The next pass then looks at a window that
        // has settled, not at one in the middle of a change.
        if (!list.awaitNextRest(rests, deadline) || !caughtUp()) {
            if (quitting())
                return refused("the app quit while waiting for " + window + ": " + missing);
            // Names what was missing at the last look, which tells more than the timeout alone.
            // The cast shows whole seconds, so 2.5 is reported as 2.
            return refused("waited " + std::to_string(int(seconds)) + " s for " + window + ": " +
                           missing);
        }
    }
}

}  // namespace

}  // namespace lumaren::sim
