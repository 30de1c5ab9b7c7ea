#include "LumarenApp/views/brightness/ColorProfileModel.hpp"

#include "Platform/FileURL.hpp"
#include "Platform/Runtime/CGHelpers.hpp"
#include "VyApp/UsageNames.hpp"

namespace lumaren {

std::shared_ptr<ColorProfileModel> ColorProfileModel::make(Dependencies dependencies,
                                                           std::shared_ptr<DisplayInfo> display) {
    auto model = std::shared_ptr<ColorProfileModel>(
        new ColorProfileModel(std::move(dependencies), std::move(display)));
    if (model->d_.observeScreens) {
        std::weak_ptr<ColorProfileModel> weak = model;
        model->screens_ = model->d_.observeScreens([weak] {
            if (auto self = weak.lock()) self->screensChanged();
        });
    }
    return model;
}

ColorProfileModel::ColorProfileModel(Dependencies dependencies,
                                     std::shared_ptr<DisplayInfo> display)
    : display(std::move(display)), d_(std::move(dependencies)) {}

void ColorProfileModel::screensChanged() {
    // Several changes within the debounce give one reload.
    std::weak_ptr<ColorProfileModel> weak = shared_from_this();
    debounce_ = platform::AnimationTimer(d_.loop, d_.loop.postAfter(kDebounce, [weak] {
        if (auto self = weak.lock()) {
            self->debounce_ = {};
            // Until the list read again is shown, the app is not at rest.
            self->load(platform::BoundedHold(self->d_.loop, kReadHeldAtMost));
        }
    }));
}

void ColorProfileModel::load() {
    load({});
}

void ColorProfileModel::load(platform::BoundedHold reading) {
    if (!d_.enumerate) return;
    tasks_.start(d_.loop, runLoad(weak_from_this(), std::move(reading)));
}

// The model owns the task: while the list is read, the task holds it only weakly, or the two
// would keep each other (and the display) alive when the read never ends. A hold handed over
// lasts until the list is shown, or the read comes to nothing.
platform::Task<void> ColorProfileModel::runLoad(std::weak_ptr<ColorProfileModel> weak,
                                                platform::BoundedHold /*reading*/) {
    auto self = weak.lock();
    if (!self) co_return;
    self->isLoading.set(self->profiles.get().empty());
    auto enumerate = self->d_.enumerate;
    const auto uuid = self->display->displayUUID();
    self.reset();
    auto listed = co_await enumerate(uuid);
    self = weak.lock();
    if (!self) co_return;
    const auto current =
        self->d_.currentProfile ? self->d_.currentProfile(self->display->displayID) : std::nullopt;
    self->profiles.set(listed);
    std::optional<std::string> selected;
    if (current) {
        // The colour system may hand back a URL where the list holds a path.
        const auto currentPath = platform::pathFromFileURL(*current).value_or(*current);
        selected = *current;
        for (const auto& p : listed)
            if (p.path == currentPath) {
                selected = p.path;
                break;
            }
    }
    self->selectedPath.set(selected);
    self->isLoading.set(false);
}

void ColorProfileModel::select(const ICCProfile& profile) {
    if (selectedPath.get() == profile.path) return;
    const auto previous = selectedPath.get();
    selectedPath.set(profile.path);
    applyError.set(std::nullopt);
    ++errorGeneration_;
    const double since = d_.loop.uptime();
    if (!d_.applyProfile) {
        applied(profile, previous, since, false);
        return;
    }
    platform::CGHelpers::runWithTimeout<bool>(
        d_.loop, kApplyTimeout, false,
        [apply = d_.applyProfile, profile, id = display->displayID] { return apply(profile, id); },
        [weak = weak_from_this(), profile, previous, since](bool ok) {
            if (auto self = weak.lock()) self->applied(profile, previous, since, ok);
        });
}

void ColorProfileModel::applied(const ICCProfile& profile,
                                const std::optional<std::string>& previous, double since, bool ok) {
    if (d_.usage) d_.usage->action(vy::ActionName::iccProfile, ok, since);
    if (ok) {
        if (d_.renamed) d_.renamed(profile.name);
        return;
    }
    // A switch made meanwhile keeps its own mark.
    if (selectedPath.get() == profile.path) selectedPath.set(previous);
    applyError.set(d_.errorText);
    const auto generation = errorGeneration_;
    std::weak_ptr<ColorProfileModel> weak = shared_from_this();
    d_.loop.postAfter(kErrorShownFor, [weak, generation] {
        auto self = weak.lock();
        if (self && self->errorGeneration_ == generation) self->applyError.set(std::nullopt);
    });
}

}  // namespace lumaren
