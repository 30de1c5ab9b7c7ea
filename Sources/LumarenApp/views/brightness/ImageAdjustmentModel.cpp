/*
 * Keeps an editable copy of one display's gamma adjustment and passes it to the service when an
 * edit is finished. Setters change `current` alone, so a moving slider updates the views without a
 * save; commit() then hands the whole copy to the service. The service's change notification,
 * matched by display UUID, leads to reload(), which replaces the copy with the saved state. Timers
 * and observers hold the model weakly and do nothing once it is gone.
 */
#include "LumarenApp/views/brightness/ImageAdjustmentModel.hpp"

#include <cmath>

#include "LumarenApp/color/GammaService.hpp"

namespace lumaren {

namespace {

// Returns a reference into `a`, so reading and writing share this one mapping from slider to
// member.
double& field(GammaAdjustment& a, ImageAdjustmentModel::Field f) {
    using F = ImageAdjustmentModel::Field;
    switch (f) {
        case F::contrast:
            return a.contrast;
        case F::gammaVal:
            return a.gammaVal;
        case F::gain:
            return a.gain;
        case F::colorTemperature:
            return a.colorTemperature;
        case F::rGamma:
            return a.rGamma;
        case F::gGamma:
            return a.gGamma;
        case F::bGamma:
            return a.bGamma;
        case F::rGain:
            return a.rGain;
        case F::gGain:
            return a.gGain;
        case F::bGain:
            return a.bGain;
    }
    // Reached only by a value outside the enumerators; the function still has to return a
    // reference.
    return a.contrast;
}

}  // namespace

std::shared_ptr<ImageAdjustmentModel> ImageAdjustmentModel::make(
    Dependencies dependencies, std::shared_ptr<DisplayInfo> display) {
    auto model = std::shared_ptr<ImageAdjustmentModel>(
        new ImageAdjustmentModel(std::move(dependencies), std::move(display)));
    std::weak_ptr<ImageAdjustmentModel> weak = model;
    model->changes_ = model->d_.notifications.addObserver(
        GammaService::kDidChange, [weak](const platform::Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            const auto uuid = n.userInfo.find("uuid");
            // The notification is shared by all displays: one without a string uuid, or with
            // another display's, is ignored.
            if (uuid == n.userInfo.end() || !uuid->is_string() ||
                uuid->get<std::string>() != self->display->displayUUID())
                return;
            self->reload();
        });
    return model;
}

ImageAdjustmentModel::ImageAdjustmentModel(Dependencies dependencies,
                                           std::shared_ptr<DisplayInfo> display)
    : display(std::move(display)), d_(std::move(dependencies)) {
    // `this->` is needed: the parameter of the same name hides the member and has already been
    // moved from.
    current.set(d_.saved ? d_.saved(this->display->displayUUID()).value_or(GammaAdjustment{})
                         : GammaAdjustment{});
}

double ImageAdjustmentModel::value(const GammaAdjustment& a, Field f) {
    // field() needs a mutable object, hence the copy.
    auto copy = a;
    return field(copy, f);
}

void ImageAdjustmentModel::setValue(Field f, double value) {
    auto a = current.get();
    field(a, f) = std::clamp(value, -100.0, 100.0);
    current.set(a);
}

void ImageAdjustmentModel::setQuantization(double levels) {
    auto a = current.get();
    // Clamping comes before the cast, so a huge input can't overflow the integer: 300 gives 256, 1
    // gives 2, 100.5 gives 101.
    a.quantizationLevels = static_cast<std::int64_t>(std::round(std::clamp(levels, 2.0, 256.0)));
    current.set(a);
}

void ImageAdjustmentModel::endEditing(Field f) {
    commit();
    const auto index = static_cast<std::size_t>(f);
    // The array is published as a whole, so it is copied, changed and set again for subscribers to
    // hear of it.
    auto flags = highlighted.get();
    flags[index] = true;
    highlighted.set(flags);
    // The first timer to fire clears it, a later commit's included.
    std::weak_ptr<ImageAdjustmentModel> weak = shared_from_this();
    d_.loop.postAfter(kHighlightFor, [weak, index] {
        auto self = weak.lock();
        // With commits at 0 and 0.3 the first timer clears the flag at 0.4; the second finds it
        // off at 0.7 and publishes nothing.
        if (!self || !self->highlighted.get()[index]) return;
        // Read again rather than captured, since other rows may have been lit or cleared while the
        // timer ran.
        auto flags = self->highlighted.get();
        flags[index] = false;
        self->highlighted.set(flags);
    });
}

void ImageAdjustmentModel::endQuantizationEditing() {
    // No highlight here: the flags cover just the ten offset fields, and quantization isn't one of
    // them.
    commit();
}

void ImageAdjustmentModel::toggleInverted() {
    auto a = current.get();
    a.isInverted = !a.isInverted;
    current.set(a);
    // A button press has no later end of edit, so the toggles and the reset commit at once.
    commit();
}

void ImageAdjustmentModel::togglePaused() {
    auto a = current.get();
    a.isPaused = !a.isPaused;
    current.set(a);
    commit();
}

void ImageAdjustmentModel::resetAll() {
    // Replaces the whole adjustment, so inversion, pause and quantization go back to their
    // defaults along with the sliders.
    current.set(GammaAdjustment{});
    commit();
}

void ImageAdjustmentModel::setExpanded(bool expanded) {
    // Only the step from closed to open counts. Being told "open" twice applies the adjustment
    // once, and a neutral one isn't applied at all.
    const bool opened = expanded && !expanded_;
    expanded_ = expanded;
    if (opened && !current.get().isNeutral() && d_.apply)
        d_.apply(current.get(), display->displayID);
}

void ImageAdjustmentModel::commit() {
    // The service announces the change, and the reload shows what it saved.
    if (d_.set) d_.set(current.get(), *display);
}

void ImageAdjustmentModel::reload() {
    current.set(d_.saved ? d_.saved(display->displayUUID()).value_or(GammaAdjustment{})
                         : GammaAdjustment{});
}

std::string ImageAdjustmentModel::percentLabel(double value) {
    // Cuts toward zero instead of rounding: 37.9 reads "+37%" and -12.6 reads "-12%". The minus
    // sign comes from the number itself.
    const auto whole = static_cast<long long>(std::trunc(value));
    return (value > 0 ? "+" : "") + std::to_string(whole) + "%";
}

std::string ImageAdjustmentModel::quantizationLabel(double levels) {
    // 255 levels still posterise: only the unquantized count reads as endless.
    if (levels >= static_cast<double>(GammaAdjustment::kUnquantized)) return "\u221E";
    return std::to_string(static_cast<long long>(std::trunc(levels)));
}

}  // namespace lumaren
