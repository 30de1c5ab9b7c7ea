/*
 * Writes out the display records of the simulated machine in full: a built-in panel and three
 * kinds of monitor. Each record starts in `physical`, which fills identity, registry and size,
 * then gets its mode table from a TableBuilder and its brightness, DDC or panel traits by hand.
 * The default mode is looked up in the finished table before that table is moved into the record.
 * `defaultWorld` and `displayFromTemplate` complete the external monitors with a uuid, and give
 * displays their factory profiles last, once the identity is settled.
 */
#include "Platform/Sim/DefaultWorld.hpp"

#include "Platform/Sim/ProfileFiles.hpp"

#include <cstdio>
#include <stdexcept>

namespace lumaren::sim {

namespace {

using platform::ModeRecord::kFixedRateHalfFlag;
using platform::ModeRecord::kNotForListingFlag;
constexpr std::uint32_t kNativeFlag = platform::WindowServerMode::kNativeFlag;

struct Rate {
    std::uint16_t hz;
    bool adaptivePair = false;  // listed twice: the adaptive entry and its fixed-rate half
};

// What one `add` call stamps on its entries alike, whatever their rate; only `listTwiceAt` singles
// out one rate. The default is a listed, usable mode without flags.
struct Marks {
    bool listed = true;
    bool lowResDup = false;
    bool usable = true;
    std::uint32_t flags = 0;
    std::optional<std::uint16_t> listTwiceAt;  // the rate whose entry is listed twice
};

Marks hidden(std::uint32_t flags = 0) {
    Marks m;
    m.listed = false;
    m.flags = flags;
    return m;
}

Marks lowResDuplicate() {
    Marks m;
    m.lowResDup = true;
    return m;
}

// Such a mode keeps `listed` true: it is offered like the others, and only `usable` tells it
// apart.
Marks unusable() {
    Marks m;
    m.usable = false;
    return m;
}

Marks native(std::optional<std::uint16_t> listTwiceAt = std::nullopt) {
    Marks m;
    m.flags = kNativeFlag;
    m.listTwiceAt = listTwiceAt;
    return m;
}

// Builds a private mode table entry by entry, with sequential ids from a base.
class TableBuilder {
public:
    explicit TableBuilder(std::int32_t firstId) : next_(firstId) {}

    // Rates are the inner loop, so a size's entries have neighbouring ids, and an adaptive pair
    // takes two with the fixed-rate half second. From id 100, the rates {120, true}, 60, 50 give
    // 100 and 101 for 120 Hz, 102 for 60 and 103 for 50; the next size starts at 104.
    void add(std::uint32_t w, std::uint32_t h, float density, const std::vector<Rate>& rates,
             const Marks& marks = {}) {
        for (const auto& rate : rates) {
            entry(w, h, density, rate.hz, marks, 0);
            if (rate.adaptivePair) entry(w, h, density, rate.hz, marks, kFixedRateHalfFlag);
        }
    }

    // The id of the first entry of that size, density and rate without the fixed-rate flag.
    std::int32_t find(std::uint32_t w, std::uint32_t h, float density, std::uint16_t hz) const {
        // Comparing floats with == works here because the tables and the lookups pass the same
        // density literals. The low-resolution check matters where a size is in the table twice at
        // density 1, once as a real mode and once as a duplicate.
        for (const auto& m : modes)
            if (m.width == w && m.height == h && m.density == density && m.refresh == hz &&
                !(m.flags & kFixedRateHalfFlag) && !m.lowResDup)
                return m.id;
        // Only a default mode that doesn't match its own table gets here, so a wrong edit of the
        // sizes or rates shows at construction, not as a bad id later.
        throw std::logic_error("default world: no such mode");
    }

    std::vector<ModeEntry> modes;

private:
    void entry(std::uint32_t w, std::uint32_t h, float density, std::uint16_t hz,
               const Marks& marks, std::uint32_t extraFlags) {
        ModeEntry m;
        // Ids count on from the builder's base, so the order of the `add` calls decides them:
        // inserting a size shifts the ids of all entries after it. Two monitors of the same
        // template have the same ids.
        m.id = next_++;
        m.flags = marks.flags | extraFlags;
        m.width = w;
        m.height = h;
        m.refresh = hz;
        m.density = density;
        m.listed = marks.listed;
        m.lowResDup = marks.lowResDup;
        m.usable = marks.usable;
        // With `native(60)` only the 60 Hz entry is marked, not 50 or 30. The fixed-rate half is
        // left out by its extra flag, as it has the same rate as its adaptive entry.
        m.listTwice = marks.listTwiceAt && *marks.listTwiceAt == hz && !extraFlags;
        modes.push_back(m);
    }

    std::int32_t next_;
};

struct WH {
    std::uint32_t w, h;
};

// Spreads the numbers over a uuid of version 4 form, the fixed 4 and 8 being its version and
// variant digits. The salt is what keeps two monitors of equal vendor, model and serial apart.
// Vendor 0x31A1, model 0x3422, serial 0x3A7F and salt 4 give 5EED0004-31A1-4422-8003-00003A7F0004.
std::string makeUuid(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial,
                     std::uint32_t salt) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-8%03X-%04X%08X",
                  0x5EED0000u | (salt & 0xFFFF), vendor & 0xFFFF, model & 0xFFF,
                  (model >> 12) & 0xFFF, serial >> 16, (serial & 0xFFFF) << 16 | (salt & 0xFFFF));
    return text;
}

// The model goes in low byte first: vendor 0x31A1, model 0x4B27 and serial 0x3A7F give
// 31A1274B-0000-1000-8000-000000003A7F. There is no salt, so monitors with equal numbers share
// this string, unlike their `makeUuid` one.
std::string edidUuid(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) {
    char text[40];
    std::snprintf(text, sizeof text, "%04X%02X%02X-0000-1000-8000-%012X", vendor & 0xFFFF,
                  model & 0xFF, (model >> 8) & 0xFF, serial);
    return text;
}

// A monitor answering DDC/CI on `bus` of its framebuffer's eight.
I2CTraits monitorOnBus(std::uint32_t bus, std::map<std::uint8_t, VcpFeature> vcp,
                       std::vector<std::uint16_t> inputs, std::uint16_t machineInput) {
    MonitorRecord m;
    m.bus = bus;
    m.vcp = std::move(vcp);
    m.inputs = std::move(inputs);
    m.machineInput = machineInput;
    I2CTraits t;
    t.monitor = std::move(m);
    return t;
}

// The part that all displays share. The uuid, modes, default mode and profiles are left for the
// callers; `registry` is always set, which is why they can write through `d.registry->` without a
// check.
DisplayRecord physical(std::string key, platform::DisplayID number, DisplayKind kind,
                       std::uint32_t vendor, std::uint32_t model, std::uint32_t serial,
                       std::string name, double wMM, double hMM, WH native) {
    DisplayRecord d;
    d.key = std::move(key);
    d.number = number;
    d.kind = kind;
    d.rotatable = kind != DisplayKind::builtin;
    d.identity.vendor = vendor;
    d.identity.model = model;
    d.identity.serial = serial;
    // A copy, because the registry's product name takes the string by move further down.
    d.identity.name = name;
    d.identity.widthMM = wMM;
    d.identity.heightMM = hMM;
    d.nativeWidth = native.w;
    d.nativeHeight = native.h;
    RegistryTraits reg;
    reg.productName = std::move(name);
    reg.edidUUID = edidUuid(vendor, model, serial);
    reg.location = kind == DisplayKind::builtin ? "Embedded" : "External";
    d.registry = reg;
    d.i2c = I2CTraits{};  // no monitor on any bus until one is attached
    return d;
}

DisplayRecord builtinPanel() {
    auto d = physical("int", 1, DisplayKind::builtin, 0x0610, 0xA050, 0, "Built-in Display", 302,
                      196, {3024, 1964});
    d.identity.uuid = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0001";
    const std::vector<Rate> rates{{120, true}, {60}, {50}};
    // Sizes in points: 1512 x 982 at density 2 fills the panel's 3024 x 1964 pixels. Its
    // notch-free twin is 37 points shorter, just the height of `notchMenuBar`, and fills 3024 x
    // 1890.
    const std::vector<WH> hidpi{{1800, 1169},
                                {1512, 982},
                                {1352, 878},
                                {1147, 745},
                                // notch-free: the picture sits below the notch
                                {1512, 945},
                                {1352, 845},
                                {1147, 717}};
    TableBuilder t(100);
    for (auto s : hidpi) t.add(s.w, s.h, 2.0f, rates);
    t.add(3024, 1964, 1.0f, rates, native());
    t.add(3024, 1890, 1.0f, rates);
    // The same sizes once more at density 1, marked so that `find` passes over them.
    for (auto s : hidpi) t.add(s.w, s.h, 1.0f, rates, lowResDuplicate());
    for (auto s : std::vector<WH>{{1600, 1039}, {1280, 831}})
        t.add(s.w, s.h, 2.0f, {{120, true}, {60}}, hidden());
    // Entries the app's hidden-mode pass must leave out: too low a density, the wrong shape,
    // and one marked not for listing.
    t.add(1440, 935, 1.49f, {{60}}, hidden());
    // 1440 / 900 is 1.6, while the panel's 3024 / 1964 is about 1.54. The entries before and after
    // keep the 1.54, so each of the three has one reason of its own to be left out.
    t.add(1440, 900, 2.0f, {{60}}, hidden());
    t.add(1664, 1080, 2.0f, {{60}}, hidden(kNotForListingFlag));
    // Must come before the move below, which empties the builder's table. This is the second size
    // added, so the id is 104.
    d.defaultMode = t.find(1512, 982, 2.0f, 120);
    d.modes = std::move(t.modes);
    d.config.permanent.origin = Origin{0, 0};
    d.screen.menuBar = 24;
    d.screen.notchMenuBar = 37;
    d.screen.edrPotential = 3.2;
    d.registry->variableRefresh = std::make_pair(24, 120);
    d.info = {{"NonReferencePeakSDRLuminance", 500}, {"ReferencePeakSDRLuminance", 100}};
    // Its brightness follows the room: 200 lux, and the user's offset on top.
    d.native = NativeBrightnessState{0.60, AmbientSensor{true, 200, 0.22}};
    // Reference presets; the last one is not valid.
    nlohmann::json presets = nlohmann::json::array();
    const char* names[] = {"Standard", "Cinema", "Photo", "Print", "Web"};
    // The bound and the `i != 4` both count `names` by hand; a preset added there needs both
    // changed.
    for (int i = 0; i < 5; ++i)
        presets.push_back({{"index", i}, {"name", names[i]}, {"valid", i != 4}});
    d.panel = nlohmann::json{{"hasPresets", true}, {"presets", presets}, {"activePreset", 0}};
    return d;
}

// Leaves the uuid and profiles unset; `defaultWorld` and `displayFromTemplate` each fill them
// their own way.
DisplayRecord monitor4k(std::string key, platform::DisplayID number, std::uint32_t serial) {
    auto d = physical(std::move(key), number, DisplayKind::external, 0x31A1, 0x4B27, serial,
                      "SIM-27U4K", 597, 336, {3840, 2160});
    const std::vector<Rate> rates{{60}, {50}, {30}};
    const std::vector<WH> hidpi{{3008, 1692}, {2560, 1440}, {1920, 1080}, {1280, 720}};
    TableBuilder t(200);
    t.add(3840, 2160, 1.0f, rates, native(60));
    for (auto s : std::vector<WH>{{3008, 1692}, {2560, 1440}, {1920, 1080}, {1280, 720}})
        t.add(s.w, s.h, 1.0f, rates);
    t.add(1024, 576, 1.0f, rates, unusable());
    for (auto s : hidpi) t.add(s.w, s.h, 2.0f, rates);
    // These sizes are also real density 1 modes above, so 1920 x 1080 at 60 Hz has id 209 as a
    // real mode and id 236 as a duplicate, alike but for the mark.
    for (auto s : hidpi) t.add(s.w, s.h, 1.0f, rates, lowResDuplicate());
    for (auto s : std::vector<WH>{{3200, 1800}, {2304, 1296}})
        t.add(s.w, s.h, 2.0f, rates, hidden());
    // The HiDPI entry, id 224: 1920 x 1080 at density 2 is drawn with the panel's full 3840 x 2160
    // pixels.
    d.defaultMode = t.find(1920, 1080, 2.0f, 60);
    d.modes = std::move(t.modes);
    d.registry->luminanceMax = 350;
    d.registry->luminanceFixedPoint = true;
    // On USB-C; its input maximum reads 0, as many monitors report it.
    d.i2c = monitorOnBus(1,
                         {{Vcp::brightness, {70, 100}},
                          {Vcp::contrast, {75, 100}},
                          {Vcp::inputSource, {0x1B, 0}},
                          {Vcp::speakerVolume, {30, 100}}},
                         {0x0F, 0x11, 0x12, 0x1B}, 0x1B);
    d.colorModes = ColorModeState{{{"RGB_FullRange", 10},
                                   {"RGB_FullRange", 8},
                                   {"RGB_LimitedRange", 8},
                                   {"YCbCr444_LimitedRange", 10},
                                   {"YCbCr422_LimitedRange", 10},
                                   {"YCbCr420_LimitedRange", 8}},
                                  0,
                                  std::nullopt};
    // HDR modes, off; the screen's headroom potential while HDR is on.
    d.panel = nlohmann::json{{"hasHDRModes", true}, {"prefersHDR", false}, {"hdrPotential", 2.5}};
    return d;
}

DisplayRecord monitor1080(std::string key, platform::DisplayID number, std::uint32_t serial) {
    auto d = physical(std::move(key), number, DisplayKind::external, 0x31A1, 0x2418, serial,
                      "SIM-24FHD", 527, 296, {1920, 1080});
    const std::vector<Rate> rates{{60}, {50}};
    TableBuilder t(300);
    t.add(1920, 1080, 1.0f, rates, native());
    for (auto s : std::vector<WH>{{1680, 945}, {1280, 720}, {1024, 576}})
        t.add(s.w, s.h, 1.0f, rates);
    // The only listed HiDPI size: at density 2 it needs just the panel's 1920 x 1080 pixels, while
    // the hidden 1600 x 900 would need 3200 x 1800.
    t.add(960, 540, 2.0f, rates);
    t.add(960, 540, 1.0f, rates, lowResDuplicate());
    t.add(1600, 900, 2.0f, rates, hidden());
    d.defaultMode = t.find(1920, 1080, 1.0f, 60);
    d.modes = std::move(t.modes);
    d.registry->luminanceMax = 250;
    // On HDMI 1, with a high byte in the input it reports; no speakers.
    d.i2c = monitorOnBus(1,
                         {{Vcp::brightness, {50, 100}},
                          {Vcp::contrast, {50, 100}},
                          {Vcp::inputSource, {0x0111, 0x0012}},
                          {Vcp::speakerVolume, {0, 0, 0, false}}},
                         {0x0F, 0x11}, 0x11);
    d.colorModes = ColorModeState{
        {{"RGB_FullRange", 8}, {"RGB_LimitedRange", 8}, {"YCbCr444_LimitedRange", 8}},
        0,
        std::nullopt};
    return d;
}

DisplayRecord monitorUltraWide(std::string key, platform::DisplayID number, std::uint32_t serial) {
    auto d = physical(std::move(key), number, DisplayKind::external, 0x31A1, 0x3422, serial,
                      "SIM-34UW", 797, 333, {3440, 1440});
    const std::vector<Rate> rates{{100}, {60}, {50}};
    TableBuilder t(400);
    t.add(3440, 1440, 1.0f, rates, native());
    for (auto s : std::vector<WH>{{2560, 1080}, {1720, 720}}) t.add(s.w, s.h, 1.0f, rates);
    t.add(1720, 720, 2.0f, rates);
    t.add(1720, 720, 1.0f, rates, lowResDuplicate());
    d.defaultMode = t.find(3440, 1440, 1.0f, 100);
    d.modes = std::move(t.modes);
    d.registry->luminanceMax = 300;
    // On bus 0, where the other two monitors answer on bus 1, so code that tries a single fixed
    // bus misses one of them.
    d.i2c = monitorOnBus(0,
                         {{Vcp::brightness, {60, 100}},
                          {Vcp::contrast, {50, 100}},
                          {Vcp::inputSource, {0x0F, 0x12}},
                          {Vcp::speakerVolume, {40, 100}}},
                         {0x0F, 0x11, 0x12}, 0x0F);
    return d;
}

// The profile a display comes with, as its default.
DisplayProfiles factoryProfiles(const DisplayIdentity& identity) {
    DisplayProfiles p;
    p.factory["1"] = factoryProfilePath(identity);
    return p;
}

}  // namespace

World defaultWorld() {
    World w;
    w.displays.push_back(builtinPanel());
    auto ext4k = monitor4k("ext4k", 2, 0x3A7F);
    ext4k.identity.uuid = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0002";
    // 1512 is the width of the built-in panel's default mode, so this monitor touches its right
    // edge. The 1080p one starts at -1920, its own width, and ends at the panel's left edge.
    // Changing a default mode means moving these origins too.
    ext4k.config.permanent.origin = Origin{1512, 0};
    w.displays.push_back(std::move(ext4k));
    auto ext1080 = monitor1080("ext1080", 3, 0);
    ext1080.identity.uuid = "37D8832A-2D66-4A4E-9C61-0C1F5B3E0003";
    ext1080.config.permanent.origin = Origin{-1920, 0};
    w.displays.push_back(std::move(ext1080));
    w.mainDisplay = "int";
    // Runs after the uuids are set, so the profile path is made from the finished identity, and by
    // reference, so the stored records change.
    for (auto& d : w.displays) d.profiles = factoryProfiles(d.identity);
    return w;
}

// Each name needs its branch in `displayFromTemplate`; one without it would be offered here and
// then yield no display.
std::vector<std::string> displayTemplates() {
    return {"uw34", "4k", "1080"};
}

// An unknown template name gives none. The number also salts the uuid, so plugging the same
// template with the same serial under another number makes a different display.
std::optional<DisplayRecord> displayFromTemplate(const std::string& templateName,
                                                 const std::string& key, platform::DisplayID number,
                                                 std::uint32_t serial) {
    std::optional<DisplayRecord> d;
    if (templateName == "uw34")
        d = monitorUltraWide(key, number, serial);
    else if (templateName == "4k")
        d = monitor4k(key, number, serial);
    else if (templateName == "1080")
        d = monitor1080(key, number, serial);
    // Before the profiles, which are made from the identity this completes.
    if (d) d->identity.uuid = makeUuid(d->identity.vendor, d->identity.model, serial, number);
    if (d) d->profiles = factoryProfiles(d->identity);
    return d;
}

}  // namespace lumaren::sim
