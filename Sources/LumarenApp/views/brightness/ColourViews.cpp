/*
 * Builds the models behind the colour views from one set of services and registers views and
 * models with the panel's host. The registered closures share one heap copy of the services, so
 * they can run long after registration. Image adjustment and colour mode models come from
 * factories that cache them per display, while profile and system colour models are made anew for
 * each view. The services themselves are held as plain pointers and references, so they must
 * outlive the models and the closures.
 */
#include "LumarenApp/views/brightness/ColourViews.hpp"

#include <map>

#include "LumarenApp/color/ColorProfileService.hpp"
#include "LumarenApp/color/DisplayColorModeService.hpp"
#include "LumarenApp/color/GammaService.hpp"
#include "LumarenApp/settings/SettingsService.hpp"
#include "LumarenApp/views/brightness/AdvancedColorModePicker.hpp"
#include "LumarenApp/views/brightness/ColorProfileView.hpp"
#include "LumarenApp/views/brightness/ImageAdjustmentView.hpp"
#include "LumarenApp/views/brightness/SystemColorView.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"

namespace lumaren {

namespace {

std::string text(const ColourViewServices& s, const std::string& key) {
    return s.localize ? s.localize(key) : key;
}

Theme themeOf(const ColourViewServices& s) {
    return s.theme ? s.theme() : Theme{false};
}

// One model per display (by UUID), made on first use and kept.
template <class Model>
PanelViews::ControllerFactory cached(
    std::function<std::shared_ptr<Model>(const std::shared_ptr<DisplayInfo>&)> make) {
    // Keyed by UUID and kept for the display object it was made for: a replugged display (a new
    // object under the same UUID) gets a model of its own instead of one bound to the old one.
    using Slot = std::pair<std::weak_ptr<DisplayInfo>, std::shared_ptr<Model>>;
    // Held by shared pointer, so copies of the returned factory all work on the same map rather
    // than each starting an empty one.
    auto models = std::make_shared<std::map<std::string, Slot>>();
    return [models, make](const std::shared_ptr<DisplayInfo>& display) -> std::shared_ptr<void> {
        if (!display) return nullptr;
        auto& slot = (*models)[display->displayUUID()];
        // The weak pointer adds no ownership of the display. If display A had the slot and its
        // replacement B asks under the same UUID, lock() gives A or null, neither equal to B, so
        // the slot is overwritten; a view still holding A's model keeps it through its own shared
        // pointer. A null model is not treated as cached either, so the next call tries again.
        if (!slot.second || slot.first.lock() != display) slot = {display, make(display)};
        return slot.second;
    };
}

}  // namespace

std::shared_ptr<ImageAdjustmentModel> makeImageAdjustmentModel(
    const ColourViewServices& s, const std::shared_ptr<DisplayInfo>& display) {
    // Copied out because the callbacks outlive this call: capturing the pointer leaves them
    // independent of the lifetime of `s`.
    GammaService* gamma = s.gamma;
    return ImageAdjustmentModel::make(
        {.loop = s.loop,
         .notifications = s.notifications,
         .set =
             [gamma](const GammaAdjustment& a, const DisplayInfo& d) {
                 if (gamma) gamma->set(a, d, 0);
             },
         .apply =
             [gamma](const GammaAdjustment& a, platform::DisplayID d) {
                 if (gamma) gamma->apply(a, d);
             },
         .saved = [gamma](const std::string& uuid) -> std::optional<GammaAdjustment> {
             // Without the service this reads as no saved adjustment.
             return gamma ? gamma->loadSavedState(uuid) : std::nullopt;
         }},
        display);
}

std::shared_ptr<DisplayColorModeController> makeColorModeController(
    const ColourViewServices& s, const std::shared_ptr<DisplayInfo>& display) {
    DisplayColorModeService* modes = s.colorModes;
    DisplayColorModeController::Dependencies d{.loop = s.loop, .notifications = &s.notifications};
    // With no service these callbacks stay empty, unlike the image model's, which are set in any
    // case and do nothing.
    if (modes) {
        d.snapshot = [modes](const DisplayInfo& info) { return modes->snapshot(info); };
        d.hasPreferredMode = [modes](const std::string& uuid) {
            return modes->preferredMode(uuid).has_value();
        };
        d.selectMode = [modes](DisplayColorMode m, std::shared_ptr<DisplayInfo> info) {
            return modes->selectMode(std::move(m), std::move(info));
        };
        d.useAutomaticMode = [modes](std::shared_ptr<DisplayInfo> info) {
            return modes->useAutomaticMode(std::move(info));
        };
    }
    d.texts = s.colorModeTexts;
    d.errorText = text(s, "Unable to switch color mode. Please try again.");
    d.automaticText = text(s, "Automatic");
    auto controller = DisplayColorModeController::make(std::move(d), display);
    // Runs once, at creation. A controller later handed out from the cache does not pass here
    // again.
    controller->reload();
    return controller;
}

std::shared_ptr<ColorProfileModel> makeColorProfileModel(
    const ColourViewServices& s, const std::shared_ptr<DisplayInfo>& display,
    std::function<void(const std::string&)> renamed) {
    ColorProfileService* profiles = s.profiles;
    platform::Screens* screens = s.screens;
    // The screen callback needs the loop after this call has returned. The pointer is to the loop
    // itself, not to the reference member of `s`, so it does not depend on that struct staying
    // alive.
    platform::MainLoop* loop = &s.loop;
    ColorProfileModel::Dependencies d{.loop = s.loop};
    if (profiles) {
        d.enumerate = [profiles](std::string uuid) {
            return profiles->enumerateProfiles(std::move(uuid));
        };
        d.currentProfile = [profiles](platform::DisplayID id) {
            return profiles->currentProfileURL(id);
        };
        d.applyProfile = [profiles](const ICCProfile& p, platform::DisplayID id) {
            return profiles->applyProfile(p, id);
        };
    }
    d.usage = s.usage;
    // Left empty when there are no screens, so the lambda below can use the pointer without
    // testing it.
    if (screens)
        d.observeScreens = [screens, loop](std::function<void()> handler) {
            return screens->observeParameters(*loop, std::move(handler));
        };
    d.renamed = std::move(renamed);
    d.errorText = text(s, "Failed to apply. Please try again.");
    return ColorProfileModel::make(std::move(d), display);
}

std::shared_ptr<SystemColorViewModel> makeSystemColorViewModel(const ColourViewServices& s) {
    SettingsService* settings = s.settings;
    return SystemColorViewModel::make({.loop = s.loop,
                                       .sampler = s.sampler,
                                       .pasteboard = s.pasteboard,
                                       .addToHistory = [settings](const std::string& hex) {
                                           if (settings) settings->addColorToHistory(hex);
                                       }});
}

void registerColourViews(PanelViews& views, ColourViewServices services) {
    // The last closure to go releases this copy. Two of the view closures also refer back to
    // `views`, which must therefore stay at its address for as long as they can run.
    auto s = std::make_shared<ColourViewServices>(std::move(services));
    views.registerController(
        "image", cached<ImageAdjustmentModel>([s](const std::shared_ptr<DisplayInfo>& display) {
            return makeImageAdjustmentModel(*s, display);
        }));
    views.registerController("colorMode", cached<DisplayColorModeController>(
                                              [s](const std::shared_ptr<DisplayInfo>& display) {
                                                  return makeColorModeController(*s, display);
                                              }));
    // The blocks that embed these views hand them their own controllers; the display's cached
    // one is kept across rebuilds.
    views.registerView("ImageAdjustmentView", [s, &views](const PanelViewArgs& args) -> QWidget* {
        if (!args.display) return nullptr;
        // The cast from the type-erased controller is unchecked. It holds only because "image" is
        // registered above with exactly ImageAdjustmentModel; change the type in both places
        // together.
        auto model = std::static_pointer_cast<ImageAdjustmentModel>(
            views.makeController("image", args.display));
        // With no controller from the host, the view gets a model of its own, which is not put in
        // the cache.
        if (!model) model = makeImageAdjustmentModel(*s, args.display);
        // In the panel the view opens and closes with the display's image section; opening it
        // shows the saved adjustment again. The settings page's view is always open.
        if (args.state) {
            const auto id = args.display->displayID;
            // The present state is set first, because the signal below reports only later changes.
            // For id 7, an open set holding 7 gives a count of 1 and expands the model; an empty
            // set gives 0 and closes it.
            model->setExpanded(args.state->imageOpenIDs->count(id) > 0);
            model->setExpansionSource(args.state->imageOpenIDs.didChange.connect(
                [weak = std::weak_ptr(model), id](const PanelSectionState::DisplaySet& open) {
                    // A weak pointer, so the subscription does not keep the model alive; once the
                    // model is gone a change is ignored.
                    if (auto m = weak.lock()) m->setExpanded(open.count(id) > 0);
                }));
        }
        return new ImageAdjustmentView(args.context, themeOf(*s), std::move(model));
    });
    views.registerView("ColorProfileView", [s](const PanelViewArgs& args) -> QWidget* {
        if (!args.display) return nullptr;
        // In the profile block, a switch renames the block's head at once.
        std::function<void(const std::string&)> renamed;
        // A null controller casts to null and leaves `renamed` empty. As with the other casts, a
        // block that passes a controller here must pass this exact type.
        if (auto controller = std::static_pointer_cast<DisplayProfileController>(args.controller))
            renamed = [weak = std::weak_ptr(controller)](const std::string& name) {
                // The profile model holds this callback, and the weak pointer keeps it from
                // extending the life of the block's controller.
                if (auto c = weak.lock()) c->activeProfileName = name;
            };
        return new ColorProfileView(args.context, themeOf(*s),
                                    makeColorProfileModel(*s, args.display, std::move(renamed)));
    });
    views.registerView(
        "AdvancedColorModePicker", [s, &views](const PanelViewArgs& args) -> QWidget* {
            if (!args.display) return nullptr;
            // Views of the same display object share one controller this way, so a rebuilt view
            // meets the state the earlier one left. The cast relies on the type registered for
            // "colorMode".
            auto controller = std::static_pointer_cast<DisplayColorModeController>(
                views.makeController("colorMode", args.display));
            if (!controller) controller = makeColorModeController(*s, args.display);
            return new AdvancedColorModePicker(args.context, themeOf(*s), std::move(controller));
        });
    views.registerView("SystemColorView", [s](const PanelViewArgs& args) -> QWidget* {
        SettingsService* settings = s->settings;
        SystemColorView::History history;
        // Without settings both history functions stay empty, and picked colours are not recorded
        // either.
        if (settings) {
            history.get = [settings] { return settings->colorPickerHistory.get(); };
            history.subscribe = [settings](std::function<void()> changed) {
                // The new list is dropped on purpose: the subscriber is only told that something
                // changed and reads the list through `get`.
                return settings->colorPickerHistory.didChange().connect(
                    [changed](const std::vector<std::string>&) { changed(); });
            };
        }
        return new SystemColorView(args.context, themeOf(*s), makeSystemColorViewModel(*s),
                                   std::move(history));
    });
}

}  // namespace lumaren
