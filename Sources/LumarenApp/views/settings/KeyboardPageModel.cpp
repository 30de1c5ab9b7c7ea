/*
 * Turns the Accessibility trust, the key-target settings and the display list into the rows the
 * keyboard page shows. Rows are plain values made on request: keyRoutingRows() reads the current
 * state, and isSelected() and setSelected() take such a row back and find its setting by kind and
 * UUID. The choices and the shortcut table are static and need no instance. A row does not follow
 * later changes, so the rows have to be asked for again when a target, the trust or the display
 * list changes.
 */
#include "LumarenApp/views/settings/KeyboardPageModel.hpp"

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {

// isTrusted is declared before d_ and so initialised first: it has to read the parameter, which is
// moved into d_ only afterwards.
KeyboardPageModel::KeyboardPageModel(Dependencies dependencies)
    : isTrusted(dependencies.demo || dependencies.input.isTrusted()), d_(std::move(dependencies)) {}

void KeyboardPageModel::appeared() {
    const bool trusted = d_.demo || d_.input.isTrusted();
    if (trusted != isTrusted.get()) isTrusted = trusted;
}

void KeyboardPageModel::becameActive() {
    // The real permission, also in the demonstration mode: this is how the page notices that
    // the user granted it in the system's settings and came back.
    const bool trusted = d_.input.isTrusted();
    // Without the permission this turns a demonstration page's true into false, until appeared()
    // counts the mode as trusted again.
    if (trusted != isTrusted.get()) isTrusted = trusted;
}

std::string KeyboardPageModel::targetName(BrightnessKeyTarget target) {
    switch (target) {
        case BrightnessKeyTarget::underCursor:
            return "Follow the pointer";
        case BrightnessKeyTarget::allDisplays:
            return "All connected displays";
        case BrightnessKeyTarget::selected:
            return "Selected displays only";
    }
    return {};
}

std::vector<std::pair<BrightnessKeyTarget, std::string>> KeyboardPageModel::brightnessChoices() {
    std::vector<std::pair<BrightnessKeyTarget, std::string>> out;
    // Order and number come from kAllBrightnessKeyTargets; a target without a case in targetName()
    // would be listed with an empty title.
    for (auto target : kAllBrightnessKeyTargets) out.emplace_back(target, targetName(target));
    return out;
}

std::vector<std::pair<VolumeKeyTarget, std::string>> KeyboardPageModel::volumeChoices() {
    return {{VolumeKeyTarget::audioOutput, "Follow the audio output"},
            {VolumeKeyTarget::selected, "Selected displays only"}};
}

const std::vector<KeyboardPageModel::ShortcutRow>& KeyboardPageModel::shortcutRows() {
    using S = SettingsService;
    // Built once. Pointers to members name a setting without an instance, so the table serves
    // whichever SettingsService the page was given.
    static const std::vector<ShortcutRow> rows{
        {"Toggle HiDPI", &S::hidpiShortcut},
        {"Switches the display under the pointer between HiDPI and low resolution."},
        {"Brightness Up", &S::brightnessUpShortcut},
        {"Brightness Down", &S::brightnessDownShortcut},
        {"Steps brightness like the brightness keys, on the same displays. For keyboards without "
         "them."},
        {"Volume Up", &S::volumeUpShortcut},
        {"Volume Down", &S::volumeDownShortcut},
        {"Mute", &S::muteShortcut},
        {"Presses the volume keys for the selected sound output. Needs Accessibility, like the "
         "brightness keys."},
    };
    return rows;
}

DisplayList KeyboardPageModel::volumeDisplays() const {
    DisplayList out;
    for (const auto& d : d_.displays())
        if (!d->isBuiltin.get() && d->volumeSupported.get()) out.push_back(d);
    return out;
}

std::vector<KeyboardPageModel::Row> KeyboardPageModel::keyRoutingRows() const {
    if (!isTrusted.get()) return {{Row::Kind::access, kAccessTitle, platform::kNullDisplay, {}}};
    // Display rows follow their own picker. With two displays, brightness on "selected" and volume
    // on the audio output, the result is four rows: brightness picker, two displays, volume
    // picker.
    std::vector<Row> rows{
        {Row::Kind::brightnessPicker, kBrightnessPicker, platform::kNullDisplay, {}}};
    const auto displayRow = [](Row::Kind kind, const std::shared_ptr<DisplayInfo>& d) {
        return Row{kind, d->name.get(), d->displayID, d->displayUUID()};
    };
    if (d_.settings.brightnessKeyTarget.get() == BrightnessKeyTarget::selected)
        for (const auto& d : d_.displays())
            rows.push_back(displayRow(Row::Kind::brightnessDisplay, d));
    rows.push_back({Row::Kind::volumePicker, kVolumePicker, platform::kNullDisplay, {}});
    if (d_.settings.volumeKeyTarget.get() == VolumeKeyTarget::selected)
        for (const auto& d : volumeDisplays())
            rows.push_back(displayRow(Row::Kind::volumeDisplay, d));
    return rows;
}

// A row of another kind than brightnessDisplay is looked up in the volume set, so pass display
// rows only.
bool KeyboardPageModel::isSelected(const Row& row) const {
    const auto& set = row.kind == Row::Kind::brightnessDisplay
                          ? d_.settings.brightnessKeySelectedDisplayUUIDs.get()
                          : d_.settings.volumeKeySelectedDisplayUUIDs.get();
    return set.count(row.displayUUID) > 0;
}

void KeyboardPageModel::setSelected(const Row& row, bool on) {
    auto& setting = row.kind == Row::Kind::brightnessDisplay
                        ? d_.settings.brightnessKeySelectedDisplayUUIDs
                        : d_.settings.volumeKeySelectedDisplayUUIDs;
    // Edits a copy, so UUIDs of displays not listed at the moment keep their place. Adding a UUID
    // already there, or erasing an absent one, leaves the set as it was.
    auto set = setting.get();
    if (on)
        set.insert(row.displayUUID);
    else
        set.erase(row.displayUUID);
    setting = std::move(set);
}

void KeyboardPageModel::requestAccess() {
    if (d_.requestAccess) d_.requestAccess();
}

}  // namespace lumaren
