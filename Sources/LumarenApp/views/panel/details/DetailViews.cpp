/*
 * Fills the panel's view registry with named factories for the detail rows and for the per-display
 * colour controller. The factories that need the dependencies share one copy of them, and the
 * theme is asked for when a view is built. The colour, input and volume groups are registered only
 * when their source, service or setter was given. Several factories return null when the arguments
 * lack the display or the section state their view needs. The colour group's head and body work on
 * the controller passed in with the arguments, so a change made through one shows in the other.
 */
#include "LumarenApp/views/panel/details/DetailViews.hpp"

#include "LumarenApp/brightness/InputSwitchService.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"
#include "LumarenApp/views/panel/details/DetailGroupBlocks.hpp"
#include "LumarenApp/views/panel/details/InputBlocks.hpp"
#include "LumarenApp/views/panel/details/ProfileBlocks.hpp"
#include "LumarenApp/views/panel/details/VolumeSliderView.hpp"

namespace lumaren {
namespace {

// Called at each view's creation, so a new view starts in the current look; a missing callback
// gives the default theme.
Theme themeOf(const DetailViewDependencies& d) {
    return d.theme ? d.theme() : Theme{};
}

std::shared_ptr<DisplayProfileController> profileController(
    const std::shared_ptr<DetailViewDependencies>& d, const PanelViewArgs& args) {
    // The controller travels as an untyped pointer and this cast checks nothing, so whatever is
    // registered under "profile" must stay a DisplayProfileController. With none passed in, each
    // call makes a separate one, and head and body then share no state.
    if (auto c = std::static_pointer_cast<DisplayProfileController>(args.controller)) return c;
    return std::make_shared<DisplayProfileController>(args.display, d->profileSources());
}

}  // namespace

ChoiceRowFactory checkmarkChoiceRow() {
    return [](const RowContext& context, const Theme& theme, const std::string& label,
              bool selected, bool pending, std::function<void()> action) -> QWidget* {
        auto* row = new CheckmarkRow(context, {label, selected, pending, std::move(action)});
        row->setTheme(theme);
        return row;
    };
}

void registerDetailViews(PanelViews& views, DetailViewDependencies dependencies) {
    // Shared ownership lets the factories outlive this call while reading the same callbacks and
    // services.
    auto d = std::make_shared<DetailViewDependencies>(std::move(dependencies));
    if (!d->choiceRow) d->choiceRow = checkmarkChoiceRow();
    // The factories keep this address, so `views` must not be moved or copied elsewhere after
    // registration.
    const PanelViews* registry = &views;

    views.registerView("GroupHeaderBlock", [d](const PanelViewArgs& a) -> QWidget* {
        return new GroupHeaderBlock(a.context, a.title, false, themeOf(*d));
    });
    views.registerView("ImageHeadBlock", [d](const PanelViewArgs& a) -> QWidget* {
        if (!a.display || !a.state) return nullptr;
        return new ImageHeadBlock(a.context, a.display, *a.state, themeOf(*d));
    });
    views.registerView("ImageBodyBlock", [registry](const PanelViewArgs& a) -> QWidget* {
        return makeImageBodyBlock(*registry, a);
    });
    views.registerView("DetailMiddleBlock", [d, registry](const PanelViewArgs& a) -> QWidget* {
        return new DetailMiddleBlock(*registry, a, d->extraBrightnessEligible, themeOf(*d));
    });
    views.registerView("DetailTailBlock", [registry](const PanelViewArgs& a) -> QWidget* {
        return makeDetailTailBlock(*registry, a);
    });

    // profileController() and the controller factory call profileSources() unchecked; this
    // condition is what makes that valid.
    if (d->profileSources) {
        views.registerController("profile", [d](const std::shared_ptr<DisplayInfo>& display) {
            return std::static_pointer_cast<void>(
                std::make_shared<DisplayProfileController>(display, d->profileSources()));
        });
        views.registerView("ProfileHeadBlock", [d](const PanelViewArgs& a) -> QWidget* {
            if (!a.display || !a.state) return nullptr;
            return new ProfileHeadBlock(a.context, profileController(d, a), *a.state,
                                        d->notifications, d->screens, themeOf(*d));
        });
        views.registerView("ProfileBodyBlock", [d, registry](const PanelViewArgs& a) -> QWidget* {
            if (!a.display) return nullptr;
            return new ProfileBodyBlock(a.context, profileController(d, a), *registry, a,
                                        d->choiceRow, themeOf(*d));
        });
    }

    if (d->inputs) {
        views.registerView("InputHeadBlock", [d](const PanelViewArgs& a) -> QWidget* {
            if (!a.display || !a.state) return nullptr;
            auto model = std::make_shared<InputHeadModel>(*a.context.loop, d->notifications,
                                                          d->inputs, a.display, a.context.localize);
            return new InputHeadBlock(a.context, std::move(model), *a.state, themeOf(*d));
        });
        views.registerView("InputBodyBlock", [d](const PanelViewArgs& a) -> QWidget* {
            if (!a.display) return nullptr;
            // A null state is accepted here, unlike in the head: the list still works, but the
            // model then doesn't watch for its opening.
            auto model =
                std::make_shared<InputBodyModel>(*a.context.loop, d->inputs, a.display, a.state,
                                                 d->inputEnvironment, a.context.localize);
            return new InputBodyBlock(a.context, std::move(model), d->choiceRow, themeOf(*d));
        });
    }

    if (d->setVolume) {
        views.registerView("VolumeSliderView", [d](const PanelViewArgs& a) -> QWidget* {
            if (!a.display) return nullptr;
            auto model = std::make_shared<VolumeSliderModel>(a.display, d->setVolume, d->usage);
            return new VolumeSliderView(*a.context.loop, std::move(model), d->macOS27OrLater,
                                        themeOf(*d));
        });
        // Takes the whole display list instead of one display, hence no check of a.display.
        views.registerView("CombinedVolumeBlock", [d](const PanelViewArgs& a) -> QWidget* {
            return makeCombinedVolumeBlock(*a.context.loop, a.displays, d->setVolume, d->usage,
                                           d->macOS27OrLater, themeOf(*d));
        });
    }

    // Set even when no volume setter was given. The two callbacks have opposite defaults: with
    // neither present, isShown gets false for the combined setting and true for the sliders.
    views.combinedVolumeShown = [d](const DisplayList& displays) {
        return CombinedVolumeModel::isShown(displays,
                                            d->showCombinedVolume && d->showCombinedVolume(),
                                            !d->showVolumeSliders || d->showVolumeSliders());
    };
}

}  // namespace lumaren
