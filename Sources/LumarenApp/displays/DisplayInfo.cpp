/*
 * Holds what the app knows about one display and remembers its brightness between runs. make()
 * fills an object from the window server and the stored defaults, while makeDemo() uses fixed
 * sample values. Both set the starting brightness first and only then connect the handler that
 * saves later changes. loadDetails() adds the mode list and the peak brightness afterwards from
 * background work, so until then nativeResolution() has to fall back on the pixel size.
 */
#include "LumarenApp/displays/DisplayInfo.hpp"

#include <atomic>
#include <cmath>

#include "LumarenApp/displays/OnBackground.hpp"
#include "LumarenApp/displays/ScreenLookup.hpp"

namespace lumaren {

namespace {

// Starts at 1 and differs for each object, so two objects made for the same display ID can be told
// apart. The atomic counter keeps that true across threads.
std::uint64_t nextSerial() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

struct DemoEntry {
    int width;
    int height;
    bool hiDPI;
};

// Ids follow the position, starting at 1, and the first entry is the native one. HiDPI entries get
// twice the pixels in each direction: 1512 x 982 becomes 3024 x 1964.
std::vector<DisplayMode> demoModes(const std::vector<DemoEntry>& entries) {
    std::vector<DisplayMode> modes;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        DisplayMode m;
        m.id = static_cast<std::int32_t>(k + 1);
        m.width = e.width;
        m.height = e.height;
        m.pixelWidth = e.hiDPI ? e.width * 2 : e.width;
        m.pixelHeight = e.hiDPI ? e.height * 2 : e.height;
        m.refreshRate = 60.0;
        m.isHiDPI = e.hiDPI;
        m.isNative = k == 0;
        modes.push_back(m);
    }
    return modes;
}

}  // namespace

DisplayInfo::DisplayInfo(Passkey, std::shared_ptr<const Context> context,
                         platform::DisplayID displayID)
    : displayID(displayID), serial(nextSerial()), context_(std::move(context)) {}

std::shared_ptr<DisplayInfo> DisplayInfo::make(std::shared_ptr<const Context> context,
                                               platform::DisplayID displayID) {
    auto& ws = context->windowServer;
    auto info = std::make_shared<DisplayInfo>(Passkey{}, context, displayID);
    info->isBuiltin.set(ws.isBuiltin(displayID));
    info->isMain.set(ws.isMain(displayID));
    info->isOnline.set(ws.isOnline(displayID));
    info->bounds.set(ws.bounds(displayID));
    info->pixelWidth.set(static_cast<int>(ws.pixelsWide(displayID)));
    info->pixelHeight.set(static_cast<int>(ws.pixelsHigh(displayID)));

    // The stored brightness is keyed by the window server's own UUID only.
    if (const auto uuid = ws.uuid(displayID)) {
        const std::string key = kBrightnessKeyPrefix + uuid->toString();
        // Asking whether the key exists keeps a stored 0 apart from no value at all: the first
        // stays 0, the second starts at 50.
        if (context->defaults.objectExists(key))
            info->persistedBrightness = context->defaults.doubleForKey(key);
    }
    // The default of 50 goes into `brightness` only. `persistedBrightness` stays empty, which
    // later tells the save that nothing has been stored yet.
    info->brightness.set(info->persistedBrightness.value_or(50.0));

    info->currentDisplayMode.set(DisplayMode::currentMode(ws, displayID));
    info->vendorNumber = ws.vendorNumber(displayID);
    info->modelNumber = ws.modelNumber(displayID);
    info->serialNumber = ws.serialNumber(displayID);
    info->hasNativeBrightness =
        context->brightness && context->brightness->hasNativeBrightness(displayID);

    if (info->isBuiltin.get())
        info->name.set("Built-in Display");
    else if (const auto screen = screenFor(context->screens, displayID))
        info->name.set(screen->localizedName);
    else
        info->name.set("Display " + std::to_string(displayID));

    // The handler captures a raw pointer because the object holds the connection itself; a shared
    // pointer here would keep the object alive through its own member. Connecting last means the
    // starting brightness is not written back.
    auto* raw = info.get();
    info->persistOnWrite_ = info->brightness.didChange.connect(
        [raw](const double&) { raw->persistBrightnessIfNeeded(); });
    return info;
}

std::shared_ptr<DisplayInfo> DisplayInfo::makeDemo(std::shared_ptr<const Context> context,
                                                   bool builtin) {
    auto info = std::make_shared<DisplayInfo>(Passkey{}, std::move(context),
                                              builtin ? kDemoBuiltinID : kDemoExternalID);
    info->name.set(builtin ? "Built-in Display" : "27-inch QHD Display");
    info->isBuiltin.set(builtin);
    info->isMain.set(builtin);
    info->hasNativeBrightness = builtin;
    info->isOnline.set(true);
    // The external display starts at x = 1512, the built-in one's width, so the two sit side by
    // side without a gap.
    info->bounds.set(builtin ? platform::Rect{{0, 0}, {1512, 982}}
                             : platform::Rect{{1512, 0}, {2560, 1440}});
    info->pixelWidth.set(builtin ? 3024 : 2560);
    info->pixelHeight.set(builtin ? 1964 : 1440);
    info->brightness.set(builtin ? 62.0 : 74.0);
    info->volumeSupported.set(!builtin);
    info->volume.set(45.0);

    auto modes = builtin ? demoModes({{1512, 982, true}, {1800, 1169, true}})
                         : demoModes({{2560, 1440, false}, {1920, 1080, true}, {1280, 720, true}});
    // Id 4 follows the three ids demoModes() hands out for the external display; a longer list
    // there needs a new id here.
    if (!builtin) {
        DisplayMode fast;
        fast.id = 4;
        fast.width = fast.pixelWidth = 2560;
        fast.height = fast.pixelHeight = 1440;
        fast.refreshRate = 144.0;
        fast.isNative = true;
        modes.push_back(fast);
    }
    // Copied before the list is moved away on the next line. The external display therefore starts
    // in its 60 Hz mode, not the 144 Hz one.
    info->currentDisplayMode.set(modes.front());
    info->availableModes.set(std::move(modes));

    auto* raw = info.get();
    info->persistOnWrite_ = info->brightness.didChange.connect(
        [raw](const double&) { raw->persistBrightnessIfNeeded(); });
    return info;
}

// Asks the window server on each call. Without a UUID the text is built from the hardware numbers:
// vendor 10, model 20 and serial 30 give "v10-m20-s30".
std::string DisplayInfo::displayUUID() const {
    if (context_->demoMode) return "demo-" + std::to_string(displayID);
    if (const auto uuid = context_->windowServer.uuid(displayID)) return uuid->toString();
    // Appended one at a time: this compiler's optimiser misreads a chain of string sums.
    std::string fallback = "v";
    fallback += std::to_string(vendorNumber);
    fallback += "-m";
    fallback += std::to_string(modelNumber);
    fallback += "-s";
    fallback += std::to_string(serialNumber);
    return fallback;
}

// Picks the non-HiDPI mode with the largest area, without looking at `isNative`; on a tie the
// first stays. The demo's external display gives 2560 x 1440, while its built-in one has only
// HiDPI modes and falls back to 3024 x 1964 pixels.
DisplayInfo::Resolution DisplayInfo::nativeResolution() const {
    const DisplayMode* best = nullptr;
    // Widened before multiplying, so the product is not computed in int.
    auto area = [](const DisplayMode& m) { return static_cast<std::int64_t>(m.width) * m.height; };
    for (const auto& m : availableModes.get())
        if (!m.isHiDPI && (!best || area(m) > area(*best))) best = &m;
    if (best) return {best->width, best->height};
    return {pixelWidth.get(), pixelHeight.get()};
}

void DisplayInfo::persistBrightnessIfNeeded() {
    if (isBuiltin.get()) return;
    // The negated comparisons here and below also turn away NaN, which compares false with
    // everything.
    const double value = brightness.get();
    // Values above 100 come from Extra Brightness and are never stored.
    if (!(value <= 100)) return;
    // -1 stands for nothing saved yet. It is a full step below 0, so even a first value of 0 is
    // stored.
    const double last = persistedBrightness.value_or(-1);
    // Measured from the last saved value, not the last change, so slow drifts still get stored:
    // after 50, the values 50.4 and 50.8 are skipped and 51 is saved.
    if (!(std::abs(value - last) >= 1)) return;
    persistedBrightness = value;
    context_->defaults.setDouble(kBrightnessKeyPrefix + displayUUID(), value);
}

platform::Task<void> DisplayInfo::loadDetails() {
    // Held for the whole task: the caller may drop the display meanwhile.
    const auto self = shared_from_this();
    // The background work gets its own copies of the context and the ID, so it never reads this
    // object's fields from another thread.
    const auto context = context_;
    const auto id = displayID;

    // Tasks are bound to names before they are awaited: this compiler mishandles temporaries
    // with destructors inside a co_await operand.
    auto modesTask = onBackground<std::vector<DisplayMode>>(
        [context, id] { return DisplayMode::availableModes(context->windowServer, id); });
    std::vector<DisplayMode> modes = co_await std::move(modesTask);
    // Published before the second query starts, so the modes don't wait for the luminance lookup.
    availableModes.set(std::move(modes));

    const bool builtin = isBuiltin.get();
    auto nitsTask = onBackground<std::optional<double>>([context, id, builtin] {
        return context->luminance ? context->luminance->maximumSDRNits(id, builtin) : std::nullopt;
    });
    std::optional<double> nits = co_await std::move(nitsTask);
    // Set even when empty, so a lookup without a result clears an earlier value.
    nominalMaxNits.set(nits);
}

}  // namespace lumaren
