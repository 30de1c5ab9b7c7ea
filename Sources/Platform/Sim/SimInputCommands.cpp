/*
 * Turns the words of one command into input events or changes to the simulated world, and answers
 * with a status and a line of text. The run methods check their words before they act, so a
 * mistyped command injects nothing. Key and media presses are built here and go through inject
 * into the hub at its hid tap, while pointer work is handed to the machine's mouse methods. Trust
 * and the default output change the world in a commit instead, and the change is recorded there as
 * an event.
 */
#include <cmath>

#include "Platform/Sim/CommandWords.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Platform/Sim/MachineCore.hpp"
#include "Platform/Sim/SimAudio.hpp"
#include "Platform/Sim/SimInput.hpp"
#include "Platform/Sim/WorldInteger.hpp"

// lumaren-sim's keyboard, pointer, audio and trust commands, and what the OS does for them.
namespace lumaren::sim {

namespace {

// "shift+option" → flags; none for a word that is no modifier.
std::optional<std::uint64_t> modifiers(const std::string& text) {
    // Splits at each "+" and wants a known word in every piece. For "shift+option" the pieces
    // start at 0 and 6, and start ends at 13, past the size of 12. Empty text and a trailing "+"
    // leave an empty last piece, which the <= in the loop still visits and which is then refused.
    std::uint64_t flags = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        // With no further "+", find gives npos; the min turns that into the end of the text, so
        // start = end + 1 ends the loop and can't wrap to 0.
        const auto end = std::min(text.find('+', start), text.size());
        const auto word = text.substr(start, end - start);
        if (word == "shift")
            flags |= platform::kFlagShift;
        else if (word == "control" || word == "ctrl")
            flags |= platform::kFlagControl;
        else if (word == "option" || word == "alt")
            flags |= platform::kFlagOption;
        else if (word == "command" || word == "cmd")
            flags |= platform::kFlagCommand;
        else
            return std::nullopt;
        start = end + 1;
    }
    return flags;
}

// What may follow the place in a button command. Flags add up as options are read, a repeated
// --item keeps the last name, and item stays empty when none was given.
struct ButtonOptions {
    bool right = false;
    std::uint64_t flags = 0;
    std::string item;
};

// "--right", "--command", "--control" and "--item <name>" from `from` on.
tl::expected<ButtonOptions, std::string> buttonOptions(const std::vector<std::string>& args,
                                                       std::size_t from) {
    ButtonOptions o;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--right")
            o.right = true;
        else if (args[i] == "--command")
            o.flags |= platform::kFlagCommand;
        else if (args[i] == "--control")
            o.flags |= platform::kFlagControl;
        else if (args[i] == "--item" && i + 1 < args.size())
            o.item = args[++i];
        else
            return tl::unexpected("not an option: " + args[i]);
    }
    return o;
}

// A keyboard repeats no sooner and no faster than this, whatever the world says: a hold of at
// most 60 s then ends in its time with a bounded number of presses.
constexpr double kShortestRepeat = 0.01;

// Zero, negative and NaN times all become 0.01 s, so the repeat loop in pressKey always moves
// forward: a 60 s hold makes some 6000 repeats at the very most.
double repeatTime(double seconds) {
    return std::isnan(seconds) ? kShortestRepeat : std::max(kShortestRepeat, seconds);
}

// The most notches one `mouse wheel` turns, either way.
constexpr int kMostNotches = 100;

constexpr const char* kHoldCut = ", let go early: the app quit";

}  // namespace

// Presses one key and, for a hold above zero, keeps it down on the simulated clock. A hot key gets
// one press, the wait and a release; another key gets its press and then repeats.
std::string Machine::pressKey(const std::string& chord, const platform::InputEvent& e,
                              double hold) {
    // The press is routed before the hub is asked about the hot key, as the answer must reflect
    // this press.
    inject(e, true);
    // The key goes up early when the app's way out begins: the app's socket server waits
    // for this command before the app can end.
    const auto letGo = [this] { return core_->appWaitsReleased(); };
    if (inputHub_->holdsHotKey(e.keyCode)) {
        // A hot key hears its key go up; the OS sends it no repeats.
        const bool cut = hold > 0 && core_->clock.waitFor(hold, letGo);
        // Releases the hot key after a full wait, a cut one or none, so it isn't left held for the
        // next command.
        inputHub_->releaseKey(e.keyCode);
        return "key " + chord + " pressed (hot key)" + (cut ? kHoldCut : "") + "\n";
    }
    // Held: the keyboard repeats after the world's delay, at its interval.
    const auto [delay, interval] = core_->read([](const World& w, const Layout&) {
        // Both times are copied out here, so a change to the world during the hold doesn't alter
        // the rhythm of this one.
        return std::pair{repeatTime(w.input.keyRepeatDelay), repeatTime(w.input.keyRepeatInterval)};
    });
    // Counts the press already injected above, so the reply gives a number only once there was a
    // repeat.
    int presses = 1;
    bool cut = false;
    // t is the moment of the next repeat, counted from the first press. With a delay of 0.5, an
    // interval of 0.1 and a hold of 0.75, repeats come at 0.5, 0.6 and 0.7, and the reply says 4
    // times. A hold shorter than the delay gives the single press.
    for (double t = delay; hold > 0 && t <= hold; t += interval) {
        // The first wait is the delay, later ones the interval. The wait comes before the press,
        // so a cut adds no further repeat.
        if ((cut = core_->clock.waitFor(presses == 1 ? delay : interval, letGo))) break;
        inject(e, true);
        ++presses;
    }
    return "key " + chord + " pressed" +
           (presses > 1 ? " " + std::to_string(presses) + " times" : "") + (cut ? kHoldCut : "") +
           "\n";
}

// Parses all chords before pressing the first, so a typo in the last one leaves nothing half
// typed. args[0] is the command word and must be there, or count - 1 would wrap.
Machine::CommandResult Machine::runKey(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // The chords, then an optional hold of the one key given.
    std::size_t chords = count - 1;
    double hold = 0;
    // "key 12 --hold 2" has four words, which leaves 4 - 3 = 1 chord. "key --hold 2" leaves none
    // and gets the usage text below.
    if (count >= 3 && args[count - 2] == "--hold") {
        chords = count - 3;
        auto h = commandNumber(args[count - 1]);
        if (!h || *h < 0 || *h > 60) return usage("not a hold time: " + args[count - 1]);
        hold = *h;
    }
    if (chords == 0) return usage("key needs [modifiers+]<code>... [--hold <seconds>]");
    // A hold of 0 is the same as no hold, so it may stand after several chords.
    if (hold > 0 && chords != 1) return usage("--hold holds one key");
    std::vector<platform::InputEvent> presses;
    for (std::size_t i = 1; i <= chords; ++i) {
        const auto& chord = args[i];
        // The last "+" parts the code from its modifiers: "shift+option+12" gives "shift+option"
        // and "12". In "+12" the modifiers are empty, which is refused.
        const auto plus = chord.rfind('+');
        std::uint64_t flags = 0;
        if (plus != std::string::npos) {
            auto mods = modifiers(chord.substr(0, plus));
            if (!mods) return usage("not modifiers: " + chord.substr(0, plus));
            flags = *mods;
        }
        const auto code = commandNumber(chord.substr(plus == std::string::npos ? 0 : plus + 1));
        // The floor test turns away fractions such as 12.5, so the cast below loses nothing.
        if (!code || *code < 0 || *code > 255 || std::floor(*code) != *code)
            return usage("not a key code: " + chord);
        platform::InputEvent e;
        e.type = platform::kEventKeyDown;
        e.keyCode = static_cast<std::int64_t>(*code);
        e.flags = flags;
        presses.push_back(e);
    }
    // Typed in turn, each let go before the next.
    std::string said;
    // presses[i] came from args[i + 1], since the command word takes the first place.
    for (std::size_t i = 0; i < presses.size(); ++i)
        said += pressKey(args[i + 1], presses[i], hold);
    return Machine::CommandResult{0, said, {}};
}

Machine::CommandResult Machine::runMedia(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    static const std::vector<std::pair<std::string, int>> kinds = {{"volume-up", 0},
                                                                   {"volume-down", 1},
                                                                   {"brightness-up", 2},
                                                                   {"brightness-down", 3},
                                                                   {"mute", 7}};
    if (count != 2 && !(count == 4 && args[2] == "--mods"))
        return usage("media needs <key> [--mods <modifiers>]");
    // -1 marks an unknown name, because 0 is a real type in the table.
    int type = -1;
    for (const auto& [name, t] : kinds)
        if (name == args[1]) type = t;
    if (type < 0) return usage("not a media key: " + args[1]);
    std::uint64_t flags = 0;
    if (count == 4) {
        auto mods = modifiers(args[3]);
        if (!mods) return usage("not modifiers: " + args[3]);
        flags = *mods;
    }
    // One media press is two events, down and then up, both with the same modifiers.
    for (auto state : {platform::kMediaKeyStateDown, platform::kMediaKeyStateUp}) {
        platform::InputEvent e;
        e.type = platform::kEventSystemDefined;
        e.subtype = platform::kMediaKeySubtype;
        // The key type sits from bit 16 up and the state from bit 8: mute, type 7, gives 0x70000
        // with the state added below it. The flags carry the state at bit 8 too, beside the
        // modifiers.
        e.data1 = static_cast<std::int64_t>(type) << 16 | state << 8;
        e.data2 = -1;
        e.flags = flags | static_cast<std::uint64_t>(state) << 8;
        inject(e, true);
    }
    return Machine::CommandResult{0, "media " + args[1] + " pressed\n", {}};
}

Machine::CommandResult Machine::runMouse(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    // Asking for four words first keeps the reads of args[1] to args[3] in range. Buttons and the
    // wheel may have more words, which their own branches check.
    const bool button = count >= 4 && (args[1] == "down" || args[1] == "up");
    const bool wheel = count >= 4 && args[1] == "wheel";
    if (!(count == 4 && args[1] == "move") && !button && !wheel)
        return usage("mouse needs move|down|up|wheel <x> <y>");
    auto x = commandNumber(args[2]);
    auto y = commandNumber(args[3]);
    // A button puts the pointer there, and the world keeps it: no farther than it may hold.
    const auto reachable = [](std::optional<double> v) {
        return v && std::abs(*v) <= kLargestWorldNumber;
    };
    if (!reachable(x) || !reachable(y)) return usage("not a point: " + args[2] + " " + args[3]);
    if (wheel) {
        // The wheel takes five words, or six when the last is --horizontal; any other sixth word
        // is refused.
        const bool horizontal = count == 6 && args[5] == "--horizontal";
        if (count != 5 && !horizontal)
            return usage("mouse wheel takes <x> <y> <notches> [--horizontal]");
        // A person turns a wheel some notches at a time; past a hundred is no turn but a typo.
        const auto notches = commandNumber(args[4]);
        // Both limits are allowed, and so is 0. The floor test refuses part notches such as 1.5.
        if (!notches || std::floor(*notches) != *notches || std::abs(*notches) > kMostNotches)
            return Machine::CommandResult{
                2,
                {},
                "<notches> takes <a whole number from -" + std::to_string(kMostNotches) + " to " +
                    std::to_string(kMostNotches) + ">, not \"" + args[4] + "\"\n"};
        // Only one axis turns: -3 with --horizontal becomes dx -3 and dy 0, without it dx 0 and dy
        // -3.
        mouseWheel({*x, *y}, horizontal ? *notches : 0, horizontal ? 0 : *notches, true);
        return Machine::CommandResult{0,
                                      "mouse wheel at " + args[2] + " " + args[3] + ": " + args[4] +
                                          (horizontal ? " across" : "") + "\n",
                                      {}};
    }
    if (!button) {
        if (count != 4) return usage("mouse move takes <x> <y>");
        movePointer({*x, *y}, true, true);
        return Machine::CommandResult{0, "pointer at " + args[2] + " " + args[3] + "\n", {}};
    }
    auto options = buttonOptions(args, 4);
    if (!options) return usage(options.error());
    mouseButton({*x, *y}, args[1] == "down", options->right, options->flags, true);
    return Machine::CommandResult{
        0, "mouse " + args[1] + " at " + args[2] + " " + args[3] + "\n", {}};
}

Machine::CommandResult Machine::runClickItem(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count < 2) return usage("click-item needs <display> [--item <name>]");
    auto options = buttonOptions(args, 2);
    if (!options) return usage(options.error());
    // Words that parse but can't be carried out, such as an unknown display or item, end with
    // status 1 and the reason from clickItem.
    if (auto ok = clickItem(args[1], options->item, options->right, options->flags, true); !ok)
        return Machine::CommandResult{1, {}, ok.error() + "\n"};
    return Machine::CommandResult{
        0,
        "clicked " + (options->item.empty() ? std::string("the item") : options->item) +
            " on display " + args[1] + "\n",
        {}};
}

Machine::CommandResult Machine::runAudio(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count < 3 || args[1] != "default") return usage("audio needs default <name>");
    std::string name = args[2];
    // A device name may hold spaces but arrives split into words, so the words are joined again
    // with one space between each.
    for (std::size_t i = 3; i < count; ++i) name += " " + args[i];
    if (auto ok = setDefaultOutput(name); !ok)
        return Machine::CommandResult{1, {}, ok.error() + "\n"};
    return Machine::CommandResult{0, "default output " + name + "\n", {}};
}

Machine::CommandResult Machine::runTrust(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 2 || (args[1] != "on" && args[1] != "off")) return usage("trust needs on or off");
    setTrusted(args[1] == "on");
    return Machine::CommandResult{0, "trust " + args[1] + "\n", {}};
}

Machine::CommandResult Machine::runActivate(const std::vector<std::string>& args) {
    const std::size_t count = args.size();
    if (count != 1) return usage("activate takes no arguments");
    activate();
    return Machine::CommandResult{0, "activated\n", {}};
}

// --- the OS acting ---

void Machine::inject(const platform::InputEvent& event, bool wait) {
    inputHub_->route(event, platform::TapLocation::hid, "injected", wait);
}

void Machine::keyUp(std::int64_t keyCode) {
    inputHub_->releaseKey(keyCode);
}

std::size_t Machine::liveTaps() const {
    return inputHub_->liveTaps();
}

void Machine::setTrusted(bool trusted) {
    core_->commit([&](World& w, Core::Change& c) {
        // Compared before the assignment below, which would make the two equal. Setting the same
        // value again asks for no save, yet the event is still recorded.
        c.save = w.input.trusted != trusted;
        w.input.trusted = trusted;
        c.record("trust.set", {{"trusted", trusted}});
    });
}

void Machine::activate() {
    // The hub counts the app as active before the workspace event is posted, so whoever hears that
    // event finds the hub already switched.
    inputHub_->setAppActive(true);
    core_->postWorkspace(platform::WorkspaceEvent::appDidBecomeActive);
}

tl::expected<void, std::string> Machine::setDefaultOutput(const std::string& nameOrUid) {
    // Starts out as success; only the path without a match replaces it. The return inside the
    // lambda leaves the commit, not this method.
    tl::expected<void, std::string> result;
    core_->commit([&](World& w, Core::Change& c) {
        for (const auto& d : audioDevices(w))
            if (d.name == nameOrUid || d.uid == nameOrUid) {
                // The uid is stored even when the name was given. If two devices share a name, the
                // first in the list wins.
                w.audio.defaultOutput = d.uid;
                c.record("audio.default", {{"uid", d.uid}, {"name", d.name}});
                return;
            }
        // Nothing in the world changed, so this commit asks for no save.
        c.save = false;
        result = tl::unexpected("no audio output named \"" + nameOrUid + "\"");
    });
    return result;
}

}  // namespace lumaren::sim
