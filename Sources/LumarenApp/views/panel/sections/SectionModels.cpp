/*
 * Decides what the panel's header, settings, keep-awake, effects and connection rows show and what
 * a click on them does, without touching a widget. Free functions turn plain values into texts and
 * flags; the model classes act on services or hold state between clicks, and those with a
 * `changed` member report through it. Slow work comes back in two ways: a connection attempt runs
 * as a coroutine that ends in a finisher, and an ambient-light call returns as a numbered answer.
 * Both check a weak reference first, so a result that arrives after its model is gone is dropped.
 */
#include "LumarenApp/views/panel/sections/SectionModels.hpp"

#include <QDateTime>
#include <QRegularExpression>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/panel/sections/ConnectionErrors.hpp"
#include "Platform/Runtime/CGHelpers.hpp"

namespace lumaren {

namespace {
// The pattern is taken by value because replace() edits in place. Each "%s" in it is replaced, so
// a translation may put the value wherever its grammar needs it.
QString substituted(QString text, const QString& value) {
    return text.replace(QStringLiteral("%s"), value);
}
}  // namespace

// ---- Header ----

QString header::sizeText(const std::optional<DisplayMode>& mode) {
    if (!mode) return {};
    return QString::number(mode->width) + QChar(0x00D7) + QString::number(mode->height);
}

QString header::accessibilityLabel(const RowContext& context, const std::string& name, bool isMain,
                                   bool isExpanded) {
    // The commas and spaces belong to the translated keys, so the parts join without separators:
    // an expanded main display "A" reads "Display: A, main display, expanded" in English.
    QString out = substituted(context.text("Display: %s"), QString::fromStdString(name));
    if (isMain) out += context.text(", main display");
    out += context.text(isExpanded ? ", expanded" : ", collapsed");
    return out;
}

int header::topInset(const std::optional<std::string>& firstDisplayUUID, const std::string& uuid) {
    // Parses as (recorded && equal) ? 0 : 8; the test for a recorded display comes first so that
    // an empty optional is not dereferenced.
    return firstDisplayUUID && *firstDisplayUUID == uuid ? 0 : 8;
}

bool header::volumeShown(bool showVolumeSliders, bool volumeSupported) {
    return showVolumeSliders && volumeSupported;
}

bool header::chevronShown(bool disconnectSupported, bool showConnectionSwitches) {
    return !(disconnectSupported && showConnectionSwitches);
}

void header::toggleExpanded(PanelSectionState& state, std::uint32_t displayID) {
    auto set = state.expandedDisplayIDs.get();
    // erase() returns how many entries it removed, so 0 means the display was collapsed and has to
    // be added: from {1, 2}, toggling 2 gives {1} and toggling 3 gives {1, 2, 3}.
    if (!set.erase(displayID)) set.insert(displayID);
    state.expandedDisplayIDs = std::move(set);
}

// ---- Settings ----

SettingsRows settingsRows(const std::vector<SettingsDisplay>& displays, bool showVolumeSliders,
                          bool isTrusted) {
    // A combined slider needs at least two displays to combine. The built-in display counts for
    // brightness but not for volume: a built-in panel plus one external display with volume gives
    // 2 and 1, so the brightness row shows and the volume row does not.
    int physical = 0;
    int externalWithVolume = 0;
    for (const auto& d : displays) {
        if (d.ownVirtual) continue;
        ++physical;
        if (!d.builtin && d.volumeSupported) ++externalWithVolume;
    }
    // The order must match the fields of SettingsRows: brightness, volume, prompt. All three are
    // bools, so a swap would still compile.
    return {physical >= 2, showVolumeSliders && externalWithVolume >= 2, !isTrusted};
}

SettingsTrust::SettingsTrust(Dependencies d) : d_(std::move(d)) {
    // Reads through d_, since `d` has been moved from. An empty isTrusted counts as no trust. Not
    // done through recheck(), so construction neither starts the keys nor emits.
    trusted_ = d_.isTrusted && d_.isTrusted();
    panelOpened_ = d_.notifications.addObserver(
        kPanelDidOpen, [this](const platform::Notification&) { recheck(); });
    activated_ =
        d_.workspace.observe(platform::WorkspaceEvent::appDidBecomeActive, d_.loop, [this] {
            // Has to come first: the test below needs the trust as it stands after the return to
            // the app.
            recheck();
            // Back from the system's prompt without the trust: the prompt's switch goes off again.
            if (!trusted_ && requesting_) {
                // Cleared directly, because setRequesting(false) would also call stopKeys.
                requesting_ = false;
                changed.emit();
            }
        });
}

// The new trust is stored before startKeys and the signal run, so both see the current value.
// startKeys is called on each recheck that finds the trust, not only when it is newly granted, so
// it must tolerate repeated calls; `changed` is emitted only on a difference.
void SettingsTrust::recheck() {
    const bool now = d_.isTrusted && d_.isTrusted();
    const bool differs = now != trusted_;
    trusted_ = now;
    if (trusted_ && d_.startKeys) d_.startKeys();
    if (differs) changed.emit();
}

void SettingsTrust::setRequesting(bool on) {
    // Setting the value it already has does nothing, so access is requested once for each time the
    // switch goes on.
    if (on == requesting_) return;
    requesting_ = on;
    if (on) {
        if (d_.requestAccess) d_.requestAccess();
    } else if (d_.stopKeys) {
        d_.stopKeys();
    }
    changed.emit();
}

// ---- Keep-awake ----

QString keepawake::caption(const RowContext& context, std::optional<double> until,
                           const QLocale& locale) {
    if (!until) return {};
    // `until` is in seconds since the epoch and Qt wants milliseconds: 1.5 becomes 1500. The
    // resulting time is local.
    const auto end = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*until * 1000.0));
    // The short style is hours and minutes; the C locale's "short" format carries seconds.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Takes out the seconds together with the separator before them: "HH:mm:ss" becomes "HH:mm"
    // and "h:mm:ss AP" becomes "h:mm AP". The later trimmed() drops a space left at either end.
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return context.text("Until ") + locale.toString(end.time(), format.trimmed());
}

bool keepawake::isSelected(bool isActive, KeepAwakeDuration current, KeepAwakeDuration row) {
    return isActive && current == row;
}

QString KeepAwakeModel::label(KeepAwakeDuration d) const {
    // Only the language part of the locale name is used, so "pt_BR" looks up "pt". If that gives
    // an empty label, the English one is used, including its text for the open-ended entry.
    const std::string language = QLocale().name().left(2).toStdString();
    auto text = keepAwakeLabel(d, language, context_.text("Until turned off").toStdString());
    if (text.empty()) text = keepAwakeLabel(d, "en", "Until turned off");
    return QString::fromStdString(text);
}

// The tap guard is not asked here, unlike in chevronTap() and pick(). Turning the switch on leaves
// the list as it was.
void KeepAwakeModel::setSwitch(bool on) {
    service_.setActive(on);
    if (!on) state_.showKeepAwakeTimes = false;
}

void KeepAwakeModel::chevronTap() {
    if (!context_.tapAllowed()) return;
    state_.showKeepAwakeTimes = !state_.showKeepAwakeTimes.get();
}

void KeepAwakeModel::pick(KeepAwakeDuration d) {
    // No entry counts as selected while keep-awake is off, so picking the last used duration then
    // starts it again. Picking the running one returns here and leaves the list open.
    if (isSelected(d)) return;
    if (!context_.tapAllowed()) return;
    service_.start(d);
    state_.showKeepAwakeTimes = false;
}

// ---- Effects ----

std::vector<EffectButtonLook> effectButtons(const EffectsState& s) {
    // The order of the push_backs is the order on screen. Colours are fixed for each glyph, so
    // EffectButtonLook's comparison can leave them out.
    std::vector<EffectButtonLook> out;
    if (s.darkModeSwitchable)
        out.push_back(
            {EffectGlyph::darkMode, "Dark Mode", s.darkMode, QColor(Qt::white), QColor(Qt::black)});
    if (s.nightShiftAvailable)
        out.push_back({EffectGlyph::nightShift, "Night Shift", s.nightShift, Theme::Tint::orange,
                       QColor(Qt::white)});
    if (s.trueToneAvailable)
        out.push_back(
            {EffectGlyph::trueTone, "True Tone", s.trueTone, Theme::Tint::blue, QColor(Qt::white)});
    return out;
}

// ---- Reconnect ----

ReconnectStyle reconnectStyle(bool showConnectionSwitches, bool anyReconnectable) {
    // The setting wins over the count: with switches chosen, the style is `switches` even when
    // nothing can be reconnected.
    if (showConnectionSwitches) return ReconnectStyle::switches;
    return anyReconnectable ? ReconnectStyle::plain : ReconnectStyle::nothing;
}

QString recordSizeText(const DisconnectedDisplay& record) {
    return QString::number(record.width) + QChar(0x00D7) + QString::number(record.height);
}

namespace {
// The parameters are values because the coroutine frame must own them: references would dangle
// once start() has returned and the call is still pending.
platform::Task<void> attempt(ReconnectCall call, std::string uuid,
                             std::function<void(tl::expected<void, ToggleError>)> done) {
    auto outcome = co_await call(uuid);
    done(std::move(outcome));
}
}  // namespace

// alive_ is declared last and so destroyed first: a finisher run while tasks_ is torn down already
// finds it expired.
ReconnectModel::~ReconnectModel() = default;

void ReconnectModel::reconnectPlain(const std::string& uuid) {
    start(uuid, false);
}

void ReconnectModel::reconnectSwitch(const std::string& uuid, bool tapAllowed) {
    if (!tapAllowed) return;
    // Tested here as well as in start(), so that a tap during a running attempt does not clear the
    // error text.
    if (busy(uuid)) return;
    d_.errors.remove(uuid);
    start(uuid, true);
}

// Builds the common end of each attempt. The alive_ test must precede any use of `this`. The row
// stays busy during the refresh and the error, and the signal comes last, so listeners read the
// finished state.
std::function<void(tl::expected<void, ToggleError>)> ReconnectModel::finisher(
    const std::string& uuid, bool showError) {
    return [this, uuid, showError,
            alive = std::weak_ptr<int>(alive_)](tl::expected<void, ToggleError> outcome) {
        if (alive.expired()) return;
        if (d_.refreshDisplays) d_.refreshDisplays();
        if (showError && !outcome) d_.errors.show(outcome.error().description(), uuid);
        busy_.erase(uuid);
        changed.emit();
    };
}

void ReconnectModel::start(const std::string& uuid, bool showError) {
    if (busy(uuid)) return;
    busy_.insert(uuid);
    changed.emit();
    auto done = finisher(uuid, showError);
    // Without a call the attempt fails at once through the same finisher, so the busy mark set
    // above is cleared and the list refreshed as after a real failure.
    if (!d_.reconnect) {
        done(tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform}));
        return;
    }
    tasks_.start(d_.loop, attempt(d_.reconnect, uuid, std::move(done)));
}

namespace {
platform::Task<void> disconnectAttempt(DisconnectCall call, std::shared_ptr<DisplayInfo> display,
                                       std::function<void(tl::expected<void, ToggleError>)> done) {
    auto outcome = co_await call(std::move(display));
    done(std::move(outcome));
}
}  // namespace

// Uses the same busy_ set and uuid key as the reconnects, so a disconnect and a reconnect of one
// display cannot overlap.
void ReconnectModel::disconnect(const std::shared_ptr<DisplayInfo>& display, bool tapAllowed) {
    if (!tapAllowed || !display) return;
    const auto uuid = display->displayUUID();
    if (busy(uuid)) return;
    d_.errors.remove(uuid);
    busy_.insert(uuid);
    changed.emit();
    auto done = finisher(uuid, true);
    if (!d_.disconnect) {
        done(tl::unexpected(ToggleError{ToggleError::Kind::unsupportedPlatform}));
        return;
    }
    tasks_.start(d_.loop, disconnectAttempt(d_.disconnect, display, std::move(done)));
}

// ---- Auto-brightness ----

bool AmbientLightFunctions::hasQuery() {
    // An empty optional means not asked yet, so a "no" is remembered just as a "yes" is.
    if (!query_) query_ = native_.provides(platform::NativeBrightnessFunction::ambientEnabled);
    return *query_;
}

bool AmbientLightFunctions::hasSetter() {
    if (!setter_) setter_ = native_.provides(platform::NativeBrightnessFunction::setAmbient);
    return *setter_;
}

namespace {

// The display's ambient-light compensation; none when the query does not answer for it.
std::optional<bool> ambientState(platform::NativeBrightness& native, platform::DisplayID display) {
    const auto state = native.ambientCompensationEnabled(display);
    // Tests whether there is an answer, not what it is: compensation that is off gives
    // optional(false), which still shows the switch.
    return state ? std::optional<bool>(*state) : std::nullopt;
}

}  // namespace

// `call` runs off the loop and must not touch the model; `apply` runs on the loop. Numbers settle
// the order: if asks 1 and 2 are out and 2 answers first, applied_ becomes 2 and the late answer 1
// is dropped. A timeout delivers an Answer with `answered` false, which changes nothing.
void SystemAutoBrightnessModel::ask(
    std::function<std::optional<bool>()> call,
    std::function<void(SystemAutoBrightnessModel&, const Answer&)> apply) {
    const std::uint64_t asked = ++asked_;
    platform::CGHelpers::runWithTimeout<Answer>(
        f_.loop(), kCallTimeout, Answer{},
        [call = std::move(call)] {
            return Answer{true, call()};
        },
        [weak = weak_from_this(), asked, apply = std::move(apply)](Answer answer) {
            auto self = weak.lock();
            // An answer older than one already shown says less than it.
            if (!self || !answer.answered || asked < self->applied_) return;
            self->applied_ = asked;
            apply(*self, answer);
        });
}

void SystemAutoBrightnessModel::update(bool shown, bool on) {
    if (shown == shown_ && on == isOn_) return;
    shown_ = shown;
    isOn_ = on;
    if (changed) changed();
}

void SystemAutoBrightnessModel::lookUp() {
    if (!f_.hasQuery()) {
        update(false, isOn_);
        return;
    }
    ask([&native = f_.native(), display = display_] { return ambientState(native, display); },
        [](SystemAutoBrightnessModel& self, const Answer& answer) {
            self.update(answer.state.has_value(), self.isOn_);
        });
}

void SystemAutoBrightnessModel::set(bool on) {
    // Set without calling `changed`. If the system refuses set(true), the read-back false differs
    // from isOn_, so update() calls `changed` and the switch goes back; if it accepts, nothing
    // more is reported.
    isOn_ = on;
    // Read back at once: a missing or refusing setter leaves the system's state as it was.
    ask(
        [&native = f_.native(), display = display_, setter = f_.hasSetter(), query = f_.hasQuery(),
         on] {
            // The setter and query flags were looked up in the capture list, on the loop, so this
            // off-loop code never touches the cached optionals.
            if (setter) (void)native.setAmbientCompensation(display, on);
            return query ? ambientState(native, display) : std::nullopt;
        },
        showState);
}

void SystemAutoBrightnessModel::sync() {
    if (!f_.hasQuery()) {
        update(false, false);
        return;
    }
    ask([&native = f_.native(), display = display_] { return ambientState(native, display); },
        showState);
}

void SystemAutoBrightnessModel::showState(SystemAutoBrightnessModel& self, const Answer& answer) {
    // No state means both hidden and off.
    self.update(answer.state.has_value(), answer.state && *answer.state);
}

}  // namespace lumaren
