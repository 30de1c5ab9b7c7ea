#pragma once

// What the root's wiring files share: the links between services that are made apart and call
// each other, and the root's log. Only the root's own files include it.

#include <unistd.h>

#include <cstdio>

#include <QApplication>

#include "LumarenApp/presets/PresetAdapters.hpp"
#include "LumarenApp/shell/ApplicationLauncher.hpp"
#include "LumarenApp/shell/CompositionRoot.hpp"
#include "LumarenApp/shell/MenuBarSymbols.hpp"
#include "LumarenApp/shell/QtAlertPresenter.hpp"
#include "LumarenApp/views/foundation/SystemLook.hpp"
#include "LumarenApp/views/modes/IdentifierOverlayWindow.hpp"
#include "LumarenApp/views/osd/OSDBannerWindow.hpp"
#include "Platform/PlatformUUID.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/Paths.hpp"
#include "Platform/Runtime/SerialQueue.hpp"
#include "VyApp/Copybook.hpp"
#include "VyCore/Endpoints.hpp"

namespace lumaren {

// The root's log.
inline const platform::Log& compositionRootLog() {
    static const platform::Log l("app");
    return l;
}

// The display of that number in the list; none when it is not there.
inline std::shared_ptr<DisplayInfo> accessorDisplay(const DisplayManagerAccessor& list,
                                                    platform::DisplayID id) {
    for (const auto& display : list.displays)
        if (display->displayID == id) return display;
    return nullptr;
}

// The brightness service is made first with `gamma` as its gamma neighbour, which forwards to
// the gamma service once that exists; the gamma service reads the dimmer's factor through
// `dimmer`.
struct CompositionRoot::GammaLinks {
    struct Gamma final : GammaAdjustmentCalls {
        GammaService* service = nullptr;
        bool hasActiveAdjustment(platform::DisplayID display) override {
            return service && service->hasActiveAdjustment(display);
        }
        void reapply(platform::DisplayID display) override {
            if (service) service->reapply(display);
        }
    };
    struct Dimmer final : SoftwareDimmerCalls {
        BrightnessService* service = nullptr;
        std::optional<double> currentSoftwareBrightness(platform::DisplayID display) override {
            return service ? service->currentSoftwareBrightness(display) : std::nullopt;
        }
    };
    Gamma gamma;
    Dimmer dimmer;
};

// Extra Brightness calls the brightness service back, and the brightness service syncs its
// overlay after each change: each side reaches the other through a link set once both exist.
struct CompositionRoot::BoostLinks {
    struct Overlay final : BrightnessOverlayCalls {
        BrightnessBoostService* service = nullptr;
        void syncOverlay(DisplayInfo& display) override {
            if (service) service->syncOverlay(display);
        }
    };
    struct Brightness final : BoostBrightnessCalls {
        BrightnessService* service = nullptr;
        void cancelAnimation(platform::DisplayID display) override {
            if (service) service->cancelAnimation(display);
        }
        void applyLatestSoftwareBrightness(double percent, platform::DisplayID display) override {
            if (service) service->applyLatestSoftwareBrightness(percent, display);
        }
        void setHDRSoftwareDimming(bool on, platform::DisplayID display) override {
            if (service) service->setHDRSoftwareDimming(on, display);
        }
        bool isHDRSoftwareDimming(platform::DisplayID display) override {
            return service && service->routeState(display).hdrDimmed;
        }
        void reapplyRouteBrightness(platform::DisplayID display) override {
            if (service) service->reapplyRouteBrightness(display);
        }
    };
    Overlay overlay;
    Brightness brightness;
};

// The engine is made at launch, before the overlay manager, and goes after it: every call finds
// the manager as it is then, and does nothing without one.
struct CompositionRoot::EngineOverlays final : displaykit::ExtraBrightnessOverlays {
    explicit EngineOverlays(CompositionRoot& root) : root(root) {}
    bool setFactor(double factor, platform::DisplayID display) override {
        return root.overlays_ && root.overlays_->setFactor(factor, display);
    }
    void removeOverlay(platform::DisplayID display) override {
        if (root.overlays_) root.overlays_->removeOverlay(display);
    }
    void removeAll() override {
        if (root.overlays_) root.overlays_->removeAllOverlays();
    }
    CompositionRoot& root;
};

// The way out undoes the mirrorings and drops the virtual displays of the services that were
// made; one never made is skipped, not made for it.
struct CompositionRoot::VirtualTeardown final : VirtualDisplayTeardown {
    explicit VirtualTeardown(CompositionRoot& root) : root(root) {}
    void teardownAll() override {
        if (root.mirroredMode_) root.mirroredMode_->teardownAll(root.wayOutLeft());
    }
    void destroyAll() override {
        if (root.virtualDisplays_) root.virtualDisplays_->destroyAll();
    }
    CompositionRoot& root;
};

// The brightness, gamma, resolution and arrangement services, the settings store and the hot
// keys are made before the preset store and call it; these links forward to it once it exists.
struct CompositionRoot::PresetLinks {
    struct Manual final : PresetManualChangeCalls {
        PresetService* service = nullptr;
        void noteManualChange() override {
            if (service) service->noteManualChange();
        }
    };
    struct Shortcuts final : PresetShortcutCalls {
        PresetService* service = nullptr;
        void stealShortcutFromPresets(const KeyboardShortcut& shortcut) override {
            if (service) service->stealShortcutFromPresets(shortcut);
        }
    };
    // A preset's shortcut, pressed anywhere, applies it.
    struct Hotkeys final : HotkeyPresets {
        PresetService* service = nullptr;
        std::vector<Entry> presetShortcuts() override {
            std::vector<Entry> entries;
            if (service)
                for (const auto& preset : service->presets.get())
                    entries.push_back({preset.id, preset.shortcut});
            return entries;
        }
        bool isApplying() override { return service && service->isApplying.get(); }
        void applyPreset(const std::string& id) override {
            if (!service) return;
            for (const auto& preset : service->presets.get())
                if (preset.id == id) return service->startApplying(preset);
        }
    };
    Manual manual;
    Shortcuts shortcuts;
    Hotkeys hotkeys;
};

// The real services, in the shape the preset store calls them.
struct CompositionRoot::PresetAdapters {
    std::unique_ptr<ColorProfileService> colorProfiles;
    std::unique_ptr<PresetDisplayListAdapter> displayList;
    std::unique_ptr<PresetResolutionAdapter> resolution;
    std::unique_ptr<PresetBrightnessAdapter> brightness;
    std::unique_ptr<PresetHDRAdapter> hdr;
    std::unique_ptr<PresetGammaAdapter> gamma;
    std::unique_ptr<PresetReferencePresetAdapter> referencePresets;
    std::unique_ptr<PresetColorProfileAdapter> colorProfileCalls;
    std::unique_ptr<PresetConnectionAdapter> connections;
    std::unique_ptr<PresetSettingsAdapter> settings;
    std::unique_ptr<PresetArrangementAdapter> arrangement;
    std::unique_ptr<PresetVirtualDisplayAdapter> virtualDisplays;
    std::unique_ptr<PresetMirrorAdapter> mirror;
};

// The panel's settings rows and the demonstration open the settings window here: an open panel
// fades out first, then the window comes forward at the page.
struct CompositionRoot::SettingsOpener final : SettingsWindowShow {
    explicit SettingsOpener(CompositionRoot& root) : root(root) {}
    void show(const std::optional<std::string>& tab) override {
        if (!root.machine_) {
            compositionRootLog().notice(
                "No settings window before the machine is open; asked for page ",
                tab ? *tab : std::string("(current)"));
            return;
        }
        if (root.panel_) root.panel_->closePanel(true);
        root.settingsWindow().show(tab);
    }
    CompositionRoot& root;
};

}  // namespace lumaren
