/*
 * Turns a decoded reply into the text a person reads. render() picks the layout from the command
 * that was sent, and hands lists to displayTable(), virtualText(), imageTable() or table(), while
 * short answers are built in place. Strings from the reply go through printable() on the way,
 * either inside table() or where a line is put together by hand. The results carry no final line
 * break, and an empty one means there is nothing to print. No state is kept between calls.
 */
#include "lumarenctl/LumarenControlText.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace lumarenctl::LumarenControlText {

using Command = LumarenControlRequest::Command;
using lumaren::control::toText;

namespace {

// Puts line breaks between the lines only, so no lines give an empty string and the caller decides
// on the last break.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Decodes one UTF-8 scalar at `i`; an invalid sequence yields -1 and consumes one byte.
std::int32_t nextScalar(std::string_view s, std::size_t& i) {
    // The cast keeps bytes from 0x80 up positive where char is signed, so the masks and
    // comparisons below hold. The caller must pass an index inside the text.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // The lead byte gives the length, the top bits of the scalar and the smallest value that
    // length may encode. For C3 A9 the lead leaves 3, and the second byte makes it (3 << 6) | 0x29
    // = 0xE9, which is "é".
    int length = 0;
    std::int32_t c = 0, minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return -1;
    }
    // Checked before the following bytes are read, so a sequence cut off by the end of the text is
    // never read past it.
    if (i + length > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so decoding resumes at the very next byte and a
            // valid character after a broken sequence is kept.
            ++i;
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values above the Unicode range and surrogates. C0 80, for example,
    // decodes to 0, which is below the minimum of 0x80 for two bytes.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += length;
    return c;
}

// The embeddings, overrides and isolates that reorder the text after them: in a name they
// could make a line read otherwise than it is, and the rest of the table with it.
bool isBidiControl(std::int32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// For single lines that do not go through table(): only the name is cleaned, since the suffix is a
// literal of this code.
std::string nameLine(const std::string& name, const char* suffix) {
    return printable(name) + suffix;
}

}  // namespace

// Walks the text scalar by scalar and copies the original bytes of those that may stay. Line
// breaks are replaced too, so "a\nb" becomes "a?b" and a name cannot start a row of its own.
std::string printable(std::string_view text) {
    std::string out;
    // Only a first estimate: an invalid byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const std::int32_t c = nextScalar(text, i);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c))
            out += '?';
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

// Six significant digits with trailing zeros dropped, so 119.8801 gives "119.88" and 1000000 gives
// "1e+06". The buffer has ample room for that form, infinities and NaN included.
std::string general(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// Whole percents: 99.5 gives "100%". The bound lies just under 2^63, about 9.22e18, because
// converting a double outside the range of long long is undefined. Values past it fall back to
// general(), so 1e19 gives "1e+19%".
std::string percent(double value) {
    const double rounded = std::round(value);  // halves away from zero
    // A value no conforming app sends (not finite, or beyond 64 bits) is still shown safely.
    if (std::isfinite(rounded) && std::fabs(rounded) < 9.2e18)
        return std::to_string(static_cast<long long>(rounded)) + "%";
    return general(value) + "%";
}

// Lays rows out in left-aligned columns two spaces apart. A heading, where there is one, is simply
// the first row and is measured like the others.
std::string table(const std::vector<Row>& rows) {
    if (rows.empty()) return {};
    // Works on a copy that is cleaned before anything is measured, because the replacements can
    // change a cell's length.
    std::vector<Row> cells = rows;
    for (auto& row : cells)
        for (auto& cell : row) cell = printable(cell);
    // Widths in characters (scalars), not bytes.
    auto length = [](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < s.size();) {
            nextScalar(s, i);
            ++n;
        }
        return n;
    };
    // The first row sets the number of columns: a shorter row is filled with blank cells, and
    // cells beyond that number are not shown. The empty check above is what makes front() valid.
    const std::size_t columns = cells.front().size();
    std::vector<std::size_t> widths(columns, 0);
    for (const auto& row : cells)
        for (std::size_t c = 0; c < columns && c < row.size(); ++c)
            widths[c] = std::max(widths[c], length(row[c]));
    std::vector<std::string> lines;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t c = 0; c < columns; ++c) {
            if (c) line += "  ";
            const std::string cell = c < row.size() ? row[c] : std::string();
            line += cell;
            // The subtraction cannot wrap, as the width is the largest length found in this
            // column. With "ID" above "12345" the width is 5, so "ID" gets three spaces before the
            // gap.
            line.append(widths[c] - length(cell), ' ');
        }
        while (!line.empty() && (line.back() == ' ')) line.pop_back();
        lines.push_back(std::move(line));
    }
    return joinLines(lines);
}

// One row per display under a fixed heading, with "-" for a value the reply leaves out. A
// disconnected display shows "-" for brightness and "disconnected" for resolution, whatever else
// the reply holds for it.
std::string displayTable(const std::vector<LumarenControlDisplay>& displays) {
    std::vector<Row> rows = {{"ID", "NAME", "BRIGHTNESS", "RESOLUTION", "BACKEND", "UUID"}};
    for (const auto& d : displays) {
        const bool connected = d.isConnected();
        std::string brightness = "-";
        if (connected) {
            brightness = percent(d.brightness);
            // The maximum is named only when it goes above 100: a brightness of 80 with a maximum
            // of 160 reads "80% of 160%", and with a maximum of 100 just "80%".
            if (d.maxBrightness && *d.maxBrightness > 100)
                brightness += " of " + percent(*d.maxBrightness);
        }
        std::string resolution = "disconnected";
        if (connected) {
            if (!d.resolution) {
                resolution = "-";
            } else {
                const auto& r = *d.resolution;
                resolution = std::to_string(r.logicalWidth) + "x" +
                             std::to_string(r.logicalHeight) + " " + general(r.refreshRate) + "Hz" +
                             (r.isHiDPI ? " HiDPI" : "");
            }
        }
        rows.push_back({std::to_string(d.id), d.name, brightness, resolution,
                        d.brightnessBackend ? std::string(toText(*d.brightnessBackend)) : "-",
                        d.uuid.value_or("-")});
    }
    return table(rows);
}

// The content of the reply decides the form: a single display comes before a list, and a reply
// with neither, or with an empty list, gives the fixed sentence. Removal is answered first, since
// its success prints nothing and would otherwise end in that sentence.
std::string virtualText(const LumarenControlResponse& response, Command command) {
    if (command == Command::removeVirtualDisplay) return {};
    auto virtualTable = [](const auto& displays) {
        std::vector<Row> rows = {{"NAME", "RESOLUTION", "STATE", "ID"}};
        for (const auto& v : displays)
            rows.push_back({v.name,
                            std::to_string(v.width) + "x" + std::to_string(v.height) +
                                (v.hiDPI ? " HiDPI" : ""),
                            v.active ? "on" : "off", v.id});
        return table(rows);
    };
    if (response.virtualDisplay) {
        // Switching a display on or off gets one line with its new state; other commands that
        // return a single display show it as a table of one row.
        if (command == Command::setVirtualDisplay)
            return nameLine(response.virtualDisplay->name,
                            response.virtualDisplay->active ? " on" : " off");
        return virtualTable(std::vector{*response.virtualDisplay});
    }
    if (response.virtualDisplays && !response.virtualDisplays->empty())
        return virtualTable(*response.virtualDisplays);
    return "no virtual displays";
}

std::string imageTable(const LumarenControlImageAdjustment& a) {
    // The order here is the order of the printed rows.
    const std::vector<std::pair<const char*, double>> values = {
        {"contrast", a.contrast},       {"gamma", a.gamma},        {"gain", a.gain},
        {"temperature", a.temperature}, {"red-gamma", a.redGamma}, {"green-gamma", a.greenGamma},
        {"blue-gamma", a.blueGamma},    {"red-gain", a.redGain},   {"green-gain", a.greenGain},
        {"blue-gain", a.blueGain},
    };
    std::vector<Row> rows;
    for (const auto& [name, value] : values) rows.push_back({name, general(value)});
    rows.push_back({"quantization", std::to_string(a.quantization)});
    rows.push_back({"invert", a.invert ? "on" : "off"});
    rows.push_back({"paused", a.paused ? "yes" : "no"});
    // The heading line is built outside table(), so the name has to be cleaned here.
    return printable(a.name) + " (" + std::to_string(a.displayID) + ")\n" + table(rows);
}

// Has a case for each known command and no default, so a compiler that warns about unhandled enum
// values can point out a newly added one. The final return covers a value outside the enum.
std::string render(const LumarenControlResponse& r, Command command) {
    switch (command) {
        case Command::list:
            return displayTable(r.displays.value_or(std::vector<LumarenControlDisplay>{}));
        case Command::getBrightness:
            return displayTable(r.display ? std::vector{*r.display}
                                          : std::vector<LumarenControlDisplay>{});
        // These commands succeed silently: the empty text makes the tool print nothing at all.
        case Command::setBrightness:
        case Command::setBrightnessBoost:
        case Command::setHDR:
        case Command::setImage:
        case Command::resetImage:
        case Command::removeVirtualDisplay:
        case Command::setRotation:
            return {};
        case Command::getBrightnessBoost:
            if (!r.brightnessBoost) return {};
            // Tested before the on/off state, so a display that is not eligible reads as off even
            // if the reply says enabled.
            if (!r.brightnessBoost->eligible) return "off (not eligible)";
            return r.brightnessBoost->enabled ? "on" : "off";
        case Command::getHDR:
        case Command::getRotation:
            // Both commands share this code, and the field present in the reply, not the command,
            // picks the answer. The HDR state is looked at first.
            if (r.hdr) return r.hdr->enabled ? "on" : "off";
            if (r.rotation) return std::to_string(r.rotation->degrees);
            return {};
        case Command::connectDisplay:
        case Command::disconnectDisplay:
        case Command::toggleDisplay:
        case Command::setInput:
            if (!r.display) return {};
            return nameLine(r.display->name,
                            r.display->isConnected() ? " connected" : " disconnected");
        case Command::listPresets: {
            if (!r.presets || r.presets->empty()) return "no presets";
            std::vector<Row> rows = {{"", "NAME", "CAPTURES", "ID"}};
            for (const auto& p : *r.presets) {
                std::string captures;
                // The comma goes before each capture but the first, so two captures "a" and "b"
                // give "a,b" and none gives an empty cell.
                for (const auto& c : p.captures) captures += (captures.empty() ? "" : ",") + c;
                rows.push_back({p.active ? "*" : "", p.name, captures, p.id});
            }
            return table(rows);
        }
        case Command::applyPreset: {
            // One line for each display the preset passed over; with none the text is empty and
            // nothing is printed.
            std::vector<std::string> lines;
            for (const auto& uuid : r.skippedDisplays.value_or(std::vector<std::string>{}))
                lines.push_back("skipped " + printable(uuid) + ": not connected");
            return joinLines(lines);
        }
        case Command::getImage:
            return r.image ? imageTable(*r.image) : std::string();
        case Command::listInputs: {
            if (!r.inputs) return {};
            // This table has no heading row. The first column marks the current input with "*",
            // and stays blank in every row when the reply names no current input.
            std::vector<Row> rows;
            for (const auto& input : r.inputs->inputs)
                rows.push_back({r.inputs->current && *r.inputs->current == input.value ? "*" : "",
                                input.name, std::to_string(input.value)});
            return table(rows);
        }
        case Command::listVirtualDisplays:
        case Command::setVirtualDisplay:
        case Command::createVirtualDisplay:
        case Command::reconfigureVirtualDisplay:
            return virtualText(r, command);
    }
    return {};
}

}  // namespace lumarenctl::LumarenControlText
