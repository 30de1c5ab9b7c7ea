/*
 * Holds the agent skill document for lumarenctl and writes it into an agent's skill folder under a
 * home directory. The document is compiled into the tool, so the installed copy comes from the
 * same build as the command that wrote it. installPath() works out the target, and install()
 * creates the folders and writes the file there. text() hands out the same constant that install()
 * writes, so what a caller shows and what lands on disk agree.
 */
#include "lumarenctl/AgentSkill.hpp"

#include <system_error>

#include "Platform/Runtime/FileIO.hpp"
#include "lumarenctl/LumarenControlCLIModel.hpp"

namespace lumarenctl::AgentSkill {

namespace {

// The text begins right after the opening parenthesis so that the front matter's `---` is the
// first line of the installed file; a line break there would push it down. The SKILL delimiter
// lets quotes, parentheses and backslashes stand unescaped, and the text must not contain the
// closing sequence itself. A source comment placed inside would be shipped to the agent. Commands,
// ranges and exit codes are restated here by hand, so a change to the tool's interface needs the
// same change in this text. The front matter's name matches the folder name used in installPath().
constexpr std::string_view skill = R"SKILL(---
name: lumarenctl
description: Control displays on a Mac that runs Lumaren through its lumarenctl command line tool. Use when the user wants to read or set display brightness, switch Extra Brightness or HDR, list displays, disconnect and reconnect a display, switch a monitor's input, rotate a display, change Image Adjustment (contrast, color temperature, gamma), list and apply saved presets, or create, change, remove and turn on and off the app's virtual displays, from a script, a shortcut or an agent.
---

# lumarenctl

lumarenctl drives Lumaren, a macOS menu bar app for external monitors, over a local socket. Lumaren must be running for the same user that runs the tool; lumarenctl never launches it.

## Find the tool

This skill is installed by `lumarenctl skill install claude` (or `codex`), which writes the copy that matches the installed tool; run it again after Lumaren is updated. Check which version you have with `lumarenctl version`. If the shell cannot find `lumarenctl`, use the copy inside the app bundle, `/Applications/Lumaren.app/Contents/MacOS/lumarenctl`. The packaged install and the Command Line Tool switch in Lumaren's Advanced Settings both link it into `/usr/local/bin`. Exit code 1 ("Lumaren unreachable") means the app is not running: ask the user to open Lumaren, and do not start it yourself unless they ask you to.

## Start here

1. Run `lumarenctl help` once. It is the reference for the installed version, and `lumarenctl <command> --help` gives the detail of one command. Trust it over this file where they differ.
2. Run `lumarenctl display list --json` and pick displays by `uuid`. Runtime ids change after an unplug or a wake; uuids do not.

## The contract

Always add `--json`. Without it the output is text for people and can change between releases. With it every call prints exactly one JSON object: `{"ok":true,...}` on success, or `{"ok":false,"error":"..."}` when it fails. Exit codes: 0 ok, 1 Lumaren unreachable, 2 bad arguments, 3 Lumaren refused the request. Code 3 includes the error "display not found".

`display list` gives, for every display, `id` (the runtime id), `uuid` (the stable identity), `name`, `isBuiltin`, `resolution` (logical and pixel size, refresh rate, HiDPI), `brightness`, `maxBrightness`, `brightnessBackend` and `connected`. The backend says how brightness is set: `builtin` is the display's own brightness control (also Apple displays such as the Studio Display), `ddc` is the monitor's own backlight over DDC/CI, `software` is dimming in the picture (also used while a display shows HDR), and `unknown` means Lumaren has not yet settled whether DDC/CI works on that monitor.

## Commands and their rules

**brightness get / set** - `lumarenctl brightness get <display> --json`, `lumarenctl brightness set <display> <percent> --json`. The value is 0 to 100. Above 100 is accepted only while Extra Brightness is on and eligible for that display, up to its live `maxBrightness`; a value past it is refused, not clamped. A set is a manual change, like moving the slider, and clears the active preset. The reply means Lumaren took the request, not that the panel was read back.

**brightness boost get / set** - `lumarenctl brightness boost get <display> --json`, `lumarenctl brightness boost set <display> on|off --json`. Extra Brightness uses the HDR headroom of XDR MacBooks and of HDR monitors. Get returns `eligible` and `enabled`, which can disagree for a moment while the state settles. Turning it on is refused when the display is not eligible; turning it off always works on a connected display. Turning it on for an external display can take a few seconds.

**hdr get / set** - `lumarenctl hdr get <display> --json`, `lumarenctl hdr set <display> on|off --json`. Only external displays that show Lumaren's HDR toggle take part; the built-in panel and externals without HDR modes are refused. Set reads the state back after the switch and says so when it cannot tell.

**display disconnect / connect / toggle** - `lumarenctl display disconnect <display> --json` and the same with `connect` or `toggle`. These are Disconnect Display and Reconnect in the menu, on Apple Silicon only. A disconnect that would leave no active display is refused. A display held disconnected is gone from every macOS list, so `display list` shows it with `connected` false and its last known id; address it by its uuid. Asking for the state a display is already in succeeds and changes nothing. The reply can take a few seconds.

**display input list / set** - `lumarenctl display input list <display> --json`, `lumarenctl display input set <display> <input> --json`. This is DDC/CI input select, the Input row of the menu. List gives `inputs` (each with `value` and `name`, from the monitor or from a standard list) and `current` (null when the monitor does not report it). The first list for a monitor can take half a minute. Set takes a name (HDMI 1, hdmi1, dp2, usb-c) or a decimal or hexadecimal number. After the switch the display is disconnected so macOS frees its space (not when it is the last active display), and the reply's `connected` tells whether it was; `display connect` switches the monitor back to this Mac. Set is refused while this Mac's own input is unknown and nobody has chosen it in the menu.

**display rotation get / set** - `lumarenctl display rotation get <display> --json`, `lumarenctl display rotation set <display> 0|90|180|270 --json`. The Rotation row of the menu, the built-in panel included; virtual displays and Intel Macs are refused. Only that display turns: the others keep their mode and rotation, and a display beside it moves to stay beside it. The reply comes after the window server has answered, with the rotation read back.

**image get / set / reset** - `lumarenctl image get <display> --json`, `lumarenctl image set <display> <setting> <value> --json`, `lumarenctl image reset <display> --json`. The twelve settings are contrast, gamma, gain, temperature, red-gamma, green-gamma, blue-gamma, red-gain, green-gain and blue-gain (-100 to 100, 0 is neutral; temperature 100 is a warm 2000 K and -100 a cool 12000 K), quantization (2 to 256, 256 is off) and invert (on or off). Values out of range are refused, not clamped. A set clears the active preset; reset is Reset All in the menu. Every reply names the display and returns all values; get also returns `paused`. The display must be connected.

**preset list / apply** - `lumarenctl preset list --json`, `lumarenctl preset apply <preset> --json`. Each preset has `id`, `name`, `captures`, `displays` (the uuids it has settings for) and `active`. The capture words are `resolution`, `brightness`, `arrangement`, `imageAdjustment`, `hdr`, `connection` and `color`. Apply takes an id or a name in any letter case; a name two presets share is refused, so use the id. The reply comes after the preset is applied, and `skippedDisplays` lists its displays that were not connected. A preset with `connection` turns displays on and off first, and a display it turns off is not listed as skipped. An apply while another one runs is refused.

**virtual list / on / off** - `lumarenctl virtual list --json`, `lumarenctl virtual on <virtual> --json`, `lumarenctl virtual off <virtual> --json`. Each virtual display has `id`, `name`, `width`, `height`, `refreshRate`, `hiDPI`, `active` and, while it is on, `displayID`. On and off take an id or a name, matched like `preset apply`; they are Activate and Deactivate in the menu. Off removes the screen and keeps it saved.

**virtual create / reconfigure / remove** - `lumarenctl virtual create --width <px> --height <px> [--refresh 50|60|75|120|144] [--hidpi|--no-hidpi] [--name <name>] --json`, `lumarenctl virtual reconfigure <virtual> <options> --json`, `lumarenctl virtual remove <virtual> --json`. Sizes are 640 to 8192 by 480 to 8192; the refresh rate is 50, 60, 75, 120 or 144, 60 by default; HiDPI needs an even width and height. Create saves the display and turns it on; the reply carries its `id` and `displayID`. Reconfigure keeps what you leave out, and a display that is on is created again at the new size with the same identity. Remove deletes it. Displays a script creates stay saved until they are removed, so a script removes its own.

## Safety

Do not retry a command that changes state when its reply is lost or times out. It may have been applied. Read the state first with the read commands (`display list`, `brightness boost get`, `hdr get`, `image get`, `preset list`, `virtual list`), then decide.

A preset can change resolution, arrangement, HDR and the color profile as well as brightness, and it can turn displays off. Only apply a preset the user named.

Disconnect a display, switch an input, turn off, remove or reconfigure a running virtual display, or rotate a display only when the user asked for that display. Never disconnect the last display the user is looking at.

## Examples

```sh
# Dim every connected external display to 40 %.
lumarenctl display list --json \
  | jq -r '.displays[] | select(.isBuiltin | not) | select(.connected != false) | .uuid' \
  | while read -r uuid; do lumarenctl brightness set "$uuid" 40 --json; done

# Toggle one monitor by its uuid, for example from a KVM switch or a hardware button.
lumarenctl display toggle 37D8832A-2D66-02CA-B9F7-8F30A301B230 --json

# Apply the preset named Night, from a Shortcuts automation or a timed job at 21:00.
lumarenctl preset apply Night --json
```)SKILL";

}  // namespace

// The view points at a string literal, which lives as long as the process, so callers may keep it
// without copying the text.
std::string_view text() {
    return skill;
}

// Works out the path without touching the disk, so it can be called to show or test the location
// before anything is installed. `home` should be an absolute path: with an empty one the result is
// relative and would depend on the current directory.
std::filesystem::path installPath(const std::filesystem::path& home, const std::string& agent) {
    // `agent` must be a key of skillFolders(): at() is a checked lookup that, in the standard
    // maps, throws for an unknown key, and nothing here turns that into a failure value. The
    // folder entries have to be relative, because joining an absolute path with `/` discards
    // `home`. With home /Users/me and an entry of x/skills, the result would be
    // /Users/me/x/skills/lumarenctl/SKILL.md.
    return home / LumarenControlCLIModel::skillFolders().at(agent) / "lumarenctl" / "SKILL.md";
}

// Returns the path of the written file, or a failure with a readable reason. It does not look for
// an earlier copy first, so running it again after an update writes the current text to the same
// place. A failed write leaves the folders made before it in place.
tl::expected<std::filesystem::path, ClientFailure> install(const std::filesystem::path& home,
                                                           const std::string& agent) {
    // The path is worked out before anything is created, so a failed agent lookup leaves the disk
    // unchanged.
    const auto file = installPath(home, agent);
    // Both steps that can fail share this wording, so an error names the skill file even when
    // creating its folder was what went wrong. It captures `file` by reference, which is fine
    // while it is called only inside this function.
    auto failed = [&](const std::string& reason) {
        // For a folder that cannot be created the message reads like "could not write
        // /Users/me/x/skills/lumarenctl/SKILL.md: Permission denied". The unexpected value
        // converts to the function's return type, so callers can return it directly.
        return tl::unexpected(ClientFailure{"could not write " + file.string() + ": " + reason});
    };
    // Passing an error code selects the overload that reports file system errors through `ec`
    // instead of throwing, so they can be returned as a ClientFailure.
    std::error_code ec;
    // Creates each missing level, since an agent's folder may not exist yet. The parent path is
    // used because `file` itself ends in SKILL.md, and without this step that name would become a
    // directory.
    std::filesystem::create_directories(file.parent_path(), ec);
    // The error code is tested and not the return value: create_directories() also returns false
    // when the folders already exist, which is the normal case on a second install.
    if (ec) return failed(ec.message());
    // Others may read the skill; it holds nothing private.
    if (auto written = lumaren::platform::FileIO::writeAtomically(file, skill, 0644); !written)
        return failed(written.error());
    // Reached only after the write has reported success, so a returned path means that the skill
    // was written there.
    return file;
}

}  // namespace lumarenctl::AgentSkill
