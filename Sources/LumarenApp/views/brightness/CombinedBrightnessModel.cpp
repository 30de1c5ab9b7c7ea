/*
 * Drives several displays from one 0 to 100 value and reads their brightness back into it. Drags
 * write through coroutine tasks, while clicks and steps start a smooth change on each display.
 * Brightness changes return through probe, which sets the slider to the displays' average unless
 * an edit is under way. Both directions build the mapping afresh from the displays, settings and
 * routes, so there is no cached mapping to invalidate.
 */
#include "LumarenApp/views/brightness/CombinedBrightnessModel.hpp"

#include <cmath>

#include "LumarenApp/settings/SettingsService.hpp"

namespace lumaren {

using Math = CombinedBrightnessMath;

CombinedBrightnessSettings CombinedBrightnessSettings::from(SettingsService& settings) {
    // The closures keep this pointer, so the settings object must outlive them and their
    // connections.
    SettingsService* s = &settings;
    return {
        [s] { return s->matchBrightnessByLuminance.get(); },
        [s] { return s->combinedBuiltinBrightnessFactor.get(); },
        [s](std::function<void()> f) {
            return s->matchBrightnessByLuminance.didChange().connect(
                [f = std::move(f)](const bool&) { f(); });
        },
        [s](std::function<void()> f) {
            return s->combinedBuiltinBrightnessFactor.didChange().connect(
                [f = std::move(f)](const double&) { f(); });
        },
    };
}

CombinedBrightnessModel::CombinedBrightnessModel(Services services, DisplayList displays,
                                                 CombinedBrightnessSettings settings)
    : services_(services),
      displays_(std::move(displays)),
      settings_(std::move(settings)),
      edit_(services_.loop) {
    for (const auto& d : displays_)
        connections_.push_back(d->brightness.didChange.connect([this](double) { probe(); }));
    if (settings_.onMatchChanged)
        connections_.push_back(settings_.onMatchChanged([this] {
            if (!edit_.isDragging()) resync();
        }));
    if (settings_.onFactorChanged)
        connections_.push_back(settings_.onFactorChanged([this] {
            // A drag needs no extra write here, as each drag write reads the factor afresh.
            if (edit_.isDragging()) return;
            resync();
            // The built-in panel's share of the match changed; it only applies while matching.
            if (!settings_.matchByLuminance || !settings_.matchByLuminance()) return;
            DisplayList builtins;
            for (const auto& d : displays_)
                if (d->isBuiltin.get()) builtins.push_back(d);
            // After the resync this is the average the displays read back as, so the built-in
            // panels move to that same level under the new factor and the others are left alone.
            glideAll(combinedBrightness.get(), builtins);
        }));
    connections_.push_back(services_.notifications.addObserver(
        BrightnessService::kRouteChanged, [this](const platform::Notification&) {
            // Counted during a drag too; only the resync is held back.
            routeChanges = routeChanges.get() + 1;
            if (!edit_.isDragging()) resync();
        }));
    // Appearing.
    resync();
}

CombinedBrightnessMath::Display CombinedBrightnessModel::mapped(const DisplayInfo& d) const {
    const bool match = settings_.matchByLuminance && settings_.matchByLuminance();
    // The control route is asked for only while matching by luminance; otherwise the second field
    // is false whatever the route is.
    return {d.isBuiltin.get(),
            match && services_.brightness.brightnessControlRow(d).shown ==
                         BrightnessControlRoute::software,
            d.brightness.get(), d.maxBrightness.get(), d.nominalMaxNits.get()};
}

std::vector<CombinedBrightnessMath::Display> CombinedBrightnessModel::mappedDisplays() const {
    std::vector<Math::Display> out;
    out.reserve(displays_.size());
    for (const auto& d : displays_) out.push_back(mapped(*d));
    return out;
}

double CombinedBrightnessModel::averageBrightness() const {
    return Math::averageBrightness(mappedDisplays(),
                                   settings_.matchByLuminance && settings_.matchByLuminance());
}

double CombinedBrightnessModel::targetBrightness(double percent, const DisplayInfo& display) const {
    // The reference level comes from the whole set of displays, so even one display's target needs
    // them all mapped.
    const auto all = mappedDisplays();
    const bool match = settings_.matchByLuminance && settings_.matchByLuminance();
    return Math::targetBrightness(percent, mapped(display), Math::referenceMaxNits(all, match),
                                  Math::builtinIsOwnReference(all));
}

// An empty result tells the caller to use targetBrightness instead. Displays that are not built in
// always get it, and the calculation may give it for a built-in one as well. A missing factor
// counts as 1.0.
std::optional<double> CombinedBrightnessModel::builtinLinearTarget(
    double percent, const DisplayInfo& display) const {
    if (!display.isBuiltin.get()) return std::nullopt;
    const auto all = mappedDisplays();
    const bool match = settings_.matchByLuminance && settings_.matchByLuminance();
    return Math::builtinLinearTarget(percent, mapped(display), Math::referenceMaxNits(all, match),
                                     services_.brightness.supportsLinearBrightness(),
                                     settings_.builtinFactor ? settings_.builtinFactor() : 1.0,
                                     Math::builtinIsOwnReference(all));
}

void CombinedBrightnessModel::resync() {
    combinedBrightness = averageBrightness();
}

void CombinedBrightnessModel::probe() {
    // While a clicked glide runs, the edit state gets the displays' average and the slider's value
    // to compare, and the slider is not moved here. During a drag the reading is ignored, since it
    // would pull the slider from under the user.
    if (edit_.clickGliding()) {
        edit_.follow(averageBrightness(), combinedBrightness.get(), 0);
        return;
    }
    if (!edit_.isDragging()) resync();
}

void CombinedBrightnessModel::glideAll(double percent, const DisplayList& displays) {
    for (const auto& d : displays) {
        if (const auto level = builtinLinearTarget(percent, *d))
            services_.brightness.setBuiltinLinearBrightnessSmooth(*level, d, kGlideDuration);
        else
            services_.brightness.setBrightnessSmooth(targetBrightness(percent, *d), d,
                                                     kGlideDuration);
    }
}

// The function is taken by value so that it lives in the coroutine's frame. A reference could
// dangle after dragWrite returns with the task still suspended.
platform::Task<void> CombinedBrightnessModel::dragWriteTask(std::function<double()> percent) {
    const DisplayList displays = displays_;
    for (const auto& d : displays) {
        const double p = percent();
        if (const auto level = builtinLinearTarget(p, *d)) {
            // Only this branch suspends, so the displays after it wait for this write to finish.
            co_await services_.brightness.setBuiltinLinearBrightness(*level, d);
        } else {
            const double t = targetBrightness(p, *d);
            // Stored before the two calls below, so both find the new value on the display. The
            // change signal also leads into probe, which leaves the slider alone during a drag.
            d->brightness = t;
            d->persistBrightnessIfNeeded();
            services_.brightness.setBrightness(t, d);
        }
    }
}

void CombinedBrightnessModel::dragWrite(std::function<double()> percent) {
    tasks_.start(services_.loop, dragWriteTask(std::move(percent)));
}

void CombinedBrightnessModel::editingChanged(bool editing) {
    if (editing) {
        edit_.begin();
        return;
    }
    if (services_.usage)
        services_.usage->setting("combined_brightness",
                                 static_cast<std::int64_t>(std::round(combinedBrightness.get())));
    // A release that ends a drag writes the final value directly; any other release makes the
    // displays glide there. The callback brings the slider back in line when the glide is over.
    if (edit_.end([this] { glideEnded(); }) == BrightnessEditState::Release::drag) {
        // The value at the release, for every display: read afresh at each display's turn it
        // would be the re-synced average of displays half written, and the last displays would
        // be sent somewhere the slider never was.
        const double released = combinedBrightness.get();
        dragWrite([released] { return released; });
        return;
    }
    glideAll(combinedBrightness.get(), displays_);
}

void CombinedBrightnessModel::valueChanged(double value) {
    combinedBrightness = value;
    // The value is stored even when the edit state asks for no write. The lambda holds a copy, so
    // a task still running keeps the value it was started for.
    if (edit_.change() == BrightnessEditState::Change::write) dragWrite([value] { return value; });
}

void CombinedBrightnessModel::stepAll(double delta) {
    if (displays_.empty()) return;
    // Clamped to the scale: 95 + 10 gives 100 and 4 - 10 gives 0. The slider's value is not set
    // here; it moves as the displays report their brightness through probe.
    const double p = std::max(std::min(combinedBrightness.get() + delta, 100.0), 0.0);
    glideAll(p, displays_);
}

void CombinedBrightnessModel::glideEnded() {
    // As on a display's row: a glide that never came close leaves the slider where the
    // displays are, unless a new edit runs.
    if (!edit_.isDragging()) resync();
}

}  // namespace lumaren
