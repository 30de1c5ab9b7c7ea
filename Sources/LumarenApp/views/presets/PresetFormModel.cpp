/*
 * Holds the state and rules behind the preset form. It starts from an edited preset or from what
 * the sources report, answers which rows, details and buttons apply, and writes the result to the
 * preset store. Saving is asynchronous: isSaving_ blocks a second save until the store reports
 * back, and the form closes only after a successful write. After a failure addedID_ lets a retry
 * reuse the preset already added, and failureToken_ ties the message's expiry to the latest
 * failure. Callbacks hold weak pointers, so an instance has to be owned by a shared_ptr, as make()
 * arranges.
 */
#include "LumarenApp/views/presets/PresetFormModel.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <QStringList>
#include <cmath>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/displays/DisplayManagerAccessor.hpp"
#include "LumarenApp/displays/NameLimit.hpp"
#include "LumarenApp/displays/PhysicalDisplayToggleService.hpp"
#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/views/presets/PresetColors.hpp"
#include "VyCore/Digest.hpp"

namespace lumaren {

namespace {

// Without a preset, as when a new one is being made, nothing counts as held.
bool anyEntryHolds(const std::optional<DisplayPreset>& preset, PresetCapture capture) {
    return preset && preset->includes(capture);
}

// A space separator (Zs) or the tab; line breaks are not blank here.
bool isTrimmed(UChar32 c) {
    // The separator category takes in the no-break space as well as the ordinary one.
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

// The closures keep references to the three services, which therefore have to outlive them. Each
// call reads the services again, so the form sees the present state and not a snapshot from when
// it opened.
PresetFormSources presetFormSources(DisplayManagerAccessor& displays,
                                    PhysicalDisplayToggleService& toggle,
                                    VirtualDisplayService& virtualDisplays) {
    return {
        .displays = [&displays] { return displays.displays; },
        .disconnected =
            [&toggle] {
                std::vector<PresetFormSources::Named> out;
                for (const auto& record : toggle.disconnected())
                    out.push_back({record.uuid, record.name});
                return out;
            },
        .virtualConfigs =
            [&virtualDisplays] {
                std::vector<PresetFormSources::VirtualConfig> out;
                for (const auto& config : virtualDisplays.configs.get())
                    out.push_back({config.idString(), config.name, config.displayUUID()});
                return out;
            },
        .activeConfigIDs = [&virtualDisplays] { return virtualDisplays.activeConfigIDs.get(); }};
}

const std::array<PresetFormModel::IconOption, 8>& PresetFormModel::iconOptions() {
    static const std::array<IconOption, 8> options = {{
        {"display", "Display"},
        {"sparkles.rectangle.stack", "HiDPI"},
        {"rectangle.on.rectangle", "Mirror"},
        {"moon.fill", "Night"},
        {"sun.max.fill", "Day"},
        {"gamecontroller.fill", "Gaming"},
        {"person.fill", "Personal"},
        {"briefcase.fill", "Work"},
    }};
    return options;
}

const std::array<PresetFormModel::CaptureRow, 7>& PresetFormModel::captureRows() {
    using C = PresetCapture;
    using T = Theme::Tint;
    static const std::array<CaptureRow, 7> rows = {{
        {C::resolution, "Resolution", "rectangle.on.rectangle", T::blue},
        {C::brightness, "Brightness", "sun.max.fill", T::orange},
        {C::arrangement, "Arrangement", "display.2", T::indigo},
        {C::connection, "Connection", "power", T::green},
        {C::imageAdjustment, "Image Adjustment", "slider.horizontal.3", T::teal},
        {C::color, "Color Profile", "paintpalette.fill", T::pink},
        {C::hdr, "HDR", "tv.fill", T::purple},
    }};
    return rows;
}

std::shared_ptr<PresetFormModel> PresetFormModel::make(Dependencies dependencies,
                                                       std::optional<DisplayPreset> editing,
                                                       std::function<void()> onClose) {
    // weak_from_this() works only under a shared owner. Without one, the callback in save() could
    // never lock its pointer, and isSaving_ would stay set.
    return std::shared_ptr<PresetFormModel>(
        new PresetFormModel(std::move(dependencies), std::move(editing), std::move(onClose)));
}

PresetFormModel::PresetFormModel(Dependencies dependencies, std::optional<DisplayPreset> editing,
                                 std::function<void()> onClose)
    : d_(std::move(dependencies)), editing_(std::move(editing)), onClose_(std::move(onClose)) {
    setInitialState();
}

// Editing copies everything from the preset and returns early. For a new preset only the image
// adjustment and connection switches are worked out here; the other fields keep their initial
// values.
void PresetFormModel::setInitialState() {
    if (editing_) {
        const auto& preset = *editing_;
        presetName = preset.name;
        selectedIcon = preset.icon;
        selectedColor = preset.colorName.value_or("blue");
        for (auto capture : kAllPresetCaptures) include(capture) = preset.includes(capture);
        recordedShortcut = preset.shortcut;
        return;
    }
    includeImageAdjustment = d_.presets.anyImageAdjustment();
    // Connection starts on when something is off at the moment: a disconnected display, or a
    // virtual display whose config isn't active. With configs A and B and only A active, B turns
    // it on. If there is no source of active IDs, the set is empty and any config counts as off.
    bool heldOff = d_.sources.disconnected && !d_.sources.disconnected().empty();
    if (!heldOff && d_.sources.virtualConfigs) {
        const auto active =
            d_.sources.activeConfigIDs ? d_.sources.activeConfigIDs() : std::set<std::string>{};
        for (const auto& config : d_.sources.virtualConfigs())
            if (!active.count(config.id)) {
                heldOff = true;
                break;
            }
    }
    includeConnection = heldOff;
}

// Returns a reference, so one mapping from capture to switch serves both reading and writing. The
// colour case leaves the switch for the last return, which gives every path a result.
bool& PresetFormModel::include(PresetCapture capture) {
    switch (capture) {
        case PresetCapture::resolution:
            return includeResolution;
        case PresetCapture::brightness:
            return includeBrightness;
        case PresetCapture::arrangement:
            return includeArrangement;
        case PresetCapture::imageAdjustment:
            return includeImageAdjustment;
        case PresetCapture::hdr:
            return includeHDR;
        case PresetCapture::connection:
            return includeConnection;
        case PresetCapture::color:
            break;
    }
    return includeColor;
}

bool PresetFormModel::includes(PresetCapture capture) const {
    // The cast is needed because include() isn't const; it changes nothing itself, and the
    // reference is only read here.
    return const_cast<PresetFormModel*>(this)->include(capture);
}

bool PresetFormModel::nothingSelected() const {
    for (auto capture : kAllPresetCaptures)
        if (includes(capture)) return false;
    return true;
}

// Trims both ends by whole code points, so a multi-byte character is never split. A tab, a space,
// "Desk" and a space make 7 bytes: begin stops at 2, end at 6, and the 4 bytes between are kept.
// Blanks inside the name stay.
std::string PresetFormModel::trimmedName(const std::string& name) {
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        // Ill-formed UTF-8 yields a negative value and ends the trimming there, so those bytes are
        // kept.
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Walks back no further than begin. For an all-blank name begin already equals end, the loop
    // doesn't run and the result is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return name.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool PresetFormModel::canSave() const {
    return !isSaving_ && !nothingSelected() && !trimmedName(presetName).empty();
}

Theme::Tint PresetFormModel::selectedSwatch() const {
    return PresetColors::chipColor(std::optional<std::string>(selectedColor));
}

bool PresetFormModel::showsHDRRow() const {
    // A preset that holds HDR keeps its row even when no HDR display is present, so the capture
    // can still be seen and switched off.
    if (anyEntryHolds(editing_, PresetCapture::hdr)) return true;
    return d_.presets.anyHDRDisplay();
}

bool PresetFormModel::showsThumbnail() const {
    // A new preset has no stored places to draw yet, so switching Arrangement on isn't enough by
    // itself.
    return includeArrangement && anyEntryHolds(editing_, PresetCapture::arrangement);
}

std::optional<std::string> PresetFormModel::resolutionDetail() const {
    if (!editing_) return std::nullopt;
    std::vector<std::string> items;
    for (const auto& entry : editing_->displays)
        if (entry.width) items.push_back(entry.resolutionLabel());
    // One line can show only one value, so the detail appears when exactly one entry stores a
    // resolution; two entries give none, even if they are equal.
    if (items.size() != 1) return std::nullopt;
    return items.front();
}

std::optional<std::string> PresetFormModel::percentText(double fraction) {
    if (!std::isfinite(fraction)) return std::nullopt;
    // A stored fraction such as 0.345 is 34.4999… times 100 in binary; the nearest billionth
    // first, so the half it stands for rounds up as written.
    const double percent = std::round(fraction * 100.0 * 1e9) / 1e9;
    // Keeps the value within what a 64-bit long holds. It also catches a huge finite fraction
    // whose product overflowed to infinity.
    if (std::fabs(percent) > 1e15) return std::nullopt;
    return std::to_string(std::lround(percent)) + "%";
}

std::optional<std::string> PresetFormModel::brightnessDetail() const {
    if (!editing_) return std::nullopt;
    std::vector<double> values;
    for (const auto& entry : editing_->displays)
        if (entry.brightness) values.push_back(*entry.brightness);
    // The same rule as for the resolution: only a single stored brightness is shown.
    if (values.size() != 1) return std::nullopt;
    return percentText(values.front());
}

std::optional<std::string> PresetFormModel::connectionDetail() const {
    if (!editing_) return std::nullopt;
    const auto displays = d_.sources.displays ? d_.sources.displays() : DisplayList{};
    const auto disconnected = d_.sources.disconnected ? d_.sources.disconnected()
                                                      : std::vector<PresetFormSources::Named>{};
    const auto configs = d_.sources.virtualConfigs
                             ? d_.sources.virtualConfigs()
                             : std::vector<PresetFormSources::VirtualConfig>{};
    // The first match wins: connected displays, then disconnected ones, then virtual configs. The
    // configs are compared in canonical form on both sides, so two spellings of one UUID still
    // match.
    const auto nameOf = [&](const std::string& uuid) -> std::optional<std::string> {
        for (const auto& display : displays)
            if (display->displayUUID() == uuid) return display->name.get();
        for (const auto& record : disconnected)
            if (record.uuid == uuid) return record.name;
        const auto wanted = canonicalDisplayUUID(uuid);
        for (const auto& config : configs)
            if (canonicalDisplayUUID(config.displayUUID) == wanted) return config.name;
        return std::nullopt;
    };
    QStringList names;
    // Only an entry stored as off is listed; one without a stored connection state says nothing
    // either way and is passed over.
    for (const auto& entry : editing_->displays)
        if (entry.connected && !*entry.connected)
            if (auto name = nameOf(entry.displayUUID))
                names.push_back(QString::fromStdString(*name));
    if (names.isEmpty()) return text("All displays on");
    // The pattern is translated before the names go in, so a translation can put them where its
    // grammar needs them. In an English locale Desk and TV give "Desk and TV off".
    return QString::fromStdString(text("%1 off"))
        .arg(d_.locale.createSeparatedList(names))
        .toStdString();
}

std::optional<std::string> PresetFormModel::detail(PresetCapture capture) const {
    switch (capture) {
        case PresetCapture::resolution:
            return resolutionDetail();
        case PresetCapture::brightness:
            return brightnessDetail();
        case PresetCapture::connection:
            return connectionDetail();
        default:
            return std::nullopt;
    }
}

std::set<PresetCapture> PresetFormModel::captures() const {
    std::set<PresetCapture> out;
    for (auto capture : kAllPresetCaptures)
        if (includes(capture)) out.insert(capture);
    return out;
}

std::string PresetFormModel::text(const std::string& key) const {
    // Without a translator the English key itself is the text.
    return d_.localize ? d_.localize(key) : key;
}

void PresetFormModel::save() {
    const auto name = cappedName(trimmedName(presetName));
    // The checks come before any notification or change, so a refused save leaves no trace. The
    // name is tested after trimming and capping, in the form that would be stored.
    if (name.empty() || nothingSelected() || isSaving_) return;
    d_.notifications.post(PanelOpenGuard::kStopShortcutRecording);
    // Stays set until the store's callback, so a second press in between returns at the check
    // above.
    isSaving_ = true;
    auto& store = d_.presets;
    const auto wanted = captures();
    // An edit, or the preset a failed save already put in the store's memory.
    std::optional<std::string> target = editing_ ? std::optional(editing_->id) : addedID_;
    // On the first save of a new preset there is no target and one is added below. If that write
    // fails, the next save finds addedID_ and edits that preset instead of adding a duplicate.
    if (target) {
        const auto edited = store.editPreset(*target, name, selectedIcon, selectedColor, wanted);
        if (!edited.found && !editing_) target.reset();  // removed meanwhile: add it anew
        // Runs after the edit, so updatePreset() works on the preset as just changed, and only
        // when an edit asked for its values to be taken again.
        if (edited.found && editing_ && recaptureValues) store.updatePreset(*target);
    }
    if (!target) {
        DisplayPreset preset;
        preset.id = vy::randomUUIDString();
        preset.name = name;
        preset.icon = selectedIcon;
        preset.colorName = selectedColor;
        preset.displays = store.captureEntries(wanted);
        const auto added = store.addPreset(std::move(preset));
        // The ID is taken from the preset the store returned, and is kept for a retry in case the
        // write fails.
        addedID_ = added.id;
        target = added.id;
    }
    // The shortcut is attached by ID, so this has to wait until an added preset has one.
    store.commitShortcut(recordedShortcut, *target);
    // Every write puts the whole list in the file, so the last one decides whether the preset
    // is on disk; the form stays, saving, until the file has it.
    store.whenSaved([weak = weak_from_this()](bool written) {
        // The form may be gone before the write ends; then there is nothing left to update. While
        // self is held, the model also survives an onClose_ that drops its owner's pointer.
        auto self = weak.lock();
        if (!self) return;
        // Cleared on failure too, so that the user can try again.
        self->isSaving_ = false;
        if (!written) {
            self->showFailure();
            return;
        }
        // Makes any pending expiry timer outdated, so it no longer touches failure.
        self->failureToken_++;
        self->failure = std::nullopt;
        if (self->onClose_) self->onClose_();
    });
}

void PresetFormModel::cancel() {
    d_.notifications.post(PanelOpenGuard::kStopShortcutRecording);
    if (onClose_) onClose_();
}

void PresetFormModel::showFailure() {
    // Each failure gets its own number, so an earlier timer can't cut a later message short. If a
    // second failure comes before the first timer fires, that timer holds 1, finds 2 and leaves
    // the message for its own timer to clear.
    const int token = ++failureToken_;
    failure = text(kFailureText);
    d_.loop.postAfter(kFailureSeconds, [weak = weak_from_this(), token] {
        auto self = weak.lock();
        if (self && self->failureToken_ == token) self->failure = std::nullopt;
    });
}

}  // namespace lumaren
