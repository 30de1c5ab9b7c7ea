// A change the app or the system turns down puts its control back where the model is, in the
// picture too: every switch and pop-up whose change can be refused, in a window the machine
// lists and pressed through the machine's mouse where it lists the control, shows the knob or
// the entry its model holds, drawn and as the machine captures the window, after the click and
// after the put-back.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>

#include "LumarenApp/SettingsPagesTestSupport.hpp"
#include "LumarenApp/hidpi/VirtualDisplayConfig.hpp"
#include "LumarenApp/hidpi/VirtualDisplayService.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/modes/SmoothScalingSection.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "LumarenApp/views/settings/AdvancedGeneralTab.hpp"
#include "LumarenApp/views/settings/AdvancedInputPicker.hpp"
#include "Platform/Sim/ProfileFiles.hpp"
#include "Support/ViewTestSupport.hpp"

namespace lumaren {
namespace {

using platform::DisplayID;

// A virtual display the app has on record, off.
const VirtualDisplayConfig kDesk{
    *VirtualDisplayConfig::parseID("12345678-9ABC-DEF0-1122-334455667788"),
    "Desk",
    2560,
    1440,
    60,
    true,
    false,
    std::nullopt};

// Where a switch's knob is drawn, read off a picture of it: true at the on end, false at the off
// end, none when neither end holds the white knob alone (on its way, or not drawn).
std::optional<bool> knobIn(const QImage& picture, double scale) {
    const int y = picture.height() / 2;
    const int r = int(SwitchControl::kHeight / 2 * scale);
    const auto white = [&](int x) {
        const QColor c = picture.pixelColor(x, y);
        // The knob's white, not the light track around it on a light card.
        return c.alpha() >= 100 && std::min({c.red(), c.green(), c.blue()}) >= 248;
    };
    const bool off = white(r), on = white(picture.width() - r);
    if (on == off) return std::nullopt;
    return on;
}
std::optional<bool> drawnKnob(QWidget& control) {
    return knobIn(control.grab().toImage(), 1);
}

// A control a person clicks, the view that holds it, and what its model says.
struct Target {
    std::shared_ptr<QWidget> view;
    QAbstractButton* control = nullptr;
    std::function<bool()> model;
    // Runs just before the press (the panel opening at that moment).
    std::function<void()> justBefore = {};
};

struct RefusedControls : pagestest::PagesFixture {
    void SetUp() override {
        {
            // The virtual display on record as the app starts.
            platform::UserDefaults stored;
            stored.setData(VirtualDisplayService::kConfigsKey,
                           encodeVirtualDisplayConfigs({kDesk}));
            ASSERT_TRUE(stored.flush());
        }
        PagesFixture::SetUp();
        // The page's own system folders, with the profiles a machine starts with.
        sim::seedSystemFolders(sim::SystemFolders(systemRoot, platform::Paths::home()),
                               machine().world());
        root->registerPanelViews();
        // The panel opened long ago: its rows take clicks.
        root->panelOpenGuard().openedAt = loop.uptime() - 10;
    }
    // `view` in a window of its own that the machine lists, reached by its mouse and listing
    // the windows opened from it (a pop-up's list), as the settings window is (`page`: a press
    // makes it key) or as the panel is.
    std::shared_ptr<QWidget> shown(QWidget* view, int width, bool page = true) {
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->move(200, 100);
        lumaren::testing::showSized(*view, width, [this] { advanceSteps(); });
        auto published = std::make_shared<PublishedWindow>(
            PublishedWindow::Setup{.window = *view,
                                   .list = machine().windowList(),
                                   .loop = loop,
                                   .title = page ? "Lumaren page" : "Lumaren panel view",
                                   .layer = page ? 0 : 101,
                                   .childWindows = true,
                                   .activatesOnPress = page});
        // The window leaves the list before its view goes.
        return {view, [published](QWidget* w) mutable {
                    published.reset();
                    delete w;
                }};
    }
    std::shared_ptr<QWidget> generalPage(const std::string& key) {
        return shown(
            new AdvancedGeneralTab(std::make_unique<GeneralPageModel>(generalServices(), key)),
            630);
    }
    std::optional<std::pair<roottest::ListedWindow, platform::WindowElement>> listed(
        QWidget& control) {
        return roottest::listedAs(loop, machine(), control);
    }
    // A person's press on `control`, through the machine's mouse where the machine lists it.
    void press(QWidget& control) { roottest::pressOn(loop, machine(), control); }
    // Where the knob of `control` is in the machine's capture of its window.
    std::optional<bool> capturedKnob(QWidget& control) {
        const auto at = listed(control);
        if (!at) return std::nullopt;
        platform::WindowImage image;
        if (!machine().windowList().captureWindow(at->first.number, image)) return std::nullopt;
        const QImage window = QImage::fromData(image.png.data(), int(image.png.size()), "PNG");
        const double scale = window.width() / at->first.bounds.size.width;
        const auto& f = at->second.frame;
        return knobIn(window.copy(QRectF(f.origin.x * scale, f.origin.y * scale,
                                         f.size.width * scale, f.size.height * scale)
                                      .toRect()),
                      scale);
    }
    std::shared_ptr<QWidget> panelView(const std::string& name, DisplayID display = 0) {
        PanelViewArgs args;
        args.context = {&loop, &root->panelOpenGuard(), {}};
        args.state = &sections;
        if (display) args.display = this->display(display);
        return shown(root->panelViews().make(name, args), 308, false);
    }
    std::shared_ptr<QWidget> displayPage(const std::string& page, DisplayID display) {
        return shown(
            new AdvancedDisplayPage(this->display(display), page, root->displayPageServices()),
            560);
    }
    template <class T>
    static T* named(QWidget& view, const QString& name) {
        for (auto* w : view.findChildren<T*>())
            if (w->accessibleName() == name && w->isVisibleTo(&view)) return w;
        ADD_FAILURE() << "no control named " << name.toStdString();
        return nullptr;
    }
    // Lets a click's answers land and the knob come to rest.
    void rest() {
        advanceSteps();
        advance(1);
    }

    PanelSectionState sections;
};

struct SwitchRow {
    const char* name;
    std::function<Target(RefusedControls&)> arrange;
    bool before;  // the model's value before the click, and again once the refusal is in
    // Whether the refusal has landed; none: it lands within the click.
    std::function<bool(RefusedControls&)> answered = {};
};

TEST_F(RefusedControls, EveryRefusedSwitchIsDrawnWhereItsModelIs) {
    const auto loginItem = [](RefusedControls& f) {
        auto page = f.generalPage("general");
        return Target{
            page, static_cast<AdvancedGeneralTab&>(*page).switchOf(GeneralRow::launchAtLogin),
            [&f] {
                // The store, the defaults it writes and the system say one thing.
                const bool stored = f.root->settings().launchAtLogin.get();
                EXPECT_EQ(f.root->defaults().boolForKey(SettingsService::kLaunchAtLoginKey), stored)
                    << "the defaults";
                EXPECT_EQ(f.launch->isEnabled(), stored) << "the system";
                return stored;
            }};
    };
    const std::vector<SwitchRow> rows = {
        // Put back within the click's own handler.
        {"Launch at Login, waiting for the user's approval",
         [&](RefusedControls& f) {
             EXPECT_TRUE(f.launch->disable());
             EXPECT_TRUE(f.machine().setFault("login.status=requiresApproval"));
             return loginItem(f);
         },
         false},
        {"Launch at Login, the registration refused",
         [&](RefusedControls& f) {
             EXPECT_TRUE(f.launch->disable());
             EXPECT_TRUE(f.machine().setFault("login.register=refuse"));
             return loginItem(f);
         },
         false},
        {"Launch at Login, the removal failed",
         [&](RefusedControls& f) {
             EXPECT_TRUE(f.launch->enable());
             EXPECT_TRUE(f.machine().setFault("login.unregister=fail"));
             return loginItem(f);
         },
         true},
        {"Command Line Tool, the administrator's prompt cancelled",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("admin.answer=cancel"));
             auto page = f.generalPage("cli");
             return Target{
                 page,
                 static_cast<AdvancedGeneralTab&>(*page).switchOf(GeneralRow::commandLineTool),
                 [&f] {
                     EXPECT_EQ(f.installer->isInstalled(), f.cli->installed().get());
                     return f.cli->installed().get();
                 }};
         },
         false, [](RefusedControls& f) { return !f.cli->busy().get(); }},
        {"the panel's Keep Awake, the power assertion refused",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("power.create=fail"));
             auto row = f.panelView("KeepAwakeRow");
             return Target{row, named<SwitchControl>(*row, "Keep Awake"),
                           [&f] { return f.root->keepAwake().isActive.get(); }};
         },
         false},
        {"a display header's connection switch, too soon after the panel opened",
         [](RefusedControls& f) {
             f.root->settings().showConnectionSwitches = true;
             auto header = f.panelView("DisplayHeaderBlock", kExt4k);
             return Target{header, named<SwitchControl>(*header, "SIM-27U4K"),
                           [&f] { return f.root->displayToggle().disconnected().empty(); },
                           [&f] { f.root->panelOpenGuard().openedAt = f.loop.uptime(); }};
         },
         true},
        {"smooth scaling, too soon after the panel opened",
         [](RefusedControls& f) {
             auto controller = DisplayModeController::make(
                 f.display(kExt4k), f.root->displayManager(), f.root->displayModeServices());
             auto section =
                 f.shown(new SmoothScalingSection({&f.loop, &f.root->panelOpenGuard(), {}},
                                                  controller, true, Theme{}),
                         308, false);
             return Target{section, named<SwitchControl>(*section, "Smooth scaling"),
                           [controller] { return controller->smoothOn.get(); },
                           [&f] { f.root->panelOpenGuard().openedAt = f.loop.uptime(); }};
         },
         false},
        {"Main Display, the change failed",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("ws.config.complete=fail"));
             auto page = f.displayPage("displays", kExt4k);
             return Target{page, named<SwitchControl>(*page, "Main Display"),
                           [&f] { return f.display(kExt4k)->isMain.get(); }};
         },
         false},
        {"the keyboard page's key switch, which only asks for access",
         [](RefusedControls& f) {
             f.machine().setTrusted(false);
             auto page = f.shown(f.root->settingsPageViews().keyboardTab(true), 630);
             return Target{page, named<SwitchControl>(*page, "Brightness and volume keys"),
                           [&f] { return f.machine().input().isTrusted(); }};
         },
         false},
        // Put back when the system's answer comes, on a later turn.
        {"HDR, the switch refused",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("panel.hdr@ext4k=refuse"));
             auto view = f.panelView("HDRToggleView", kExt4k);
             return Target{view, named<SwitchControl>(*view, "HDR"), [&f] {
                               return f.root->brightnessBoost().isHDREnabled(*f.display(kExt4k));
                           }};
         },
         false},
        {"Extra Brightness, the display's HDR refused",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("panel.hdr@ext4k=refuse"));
             auto view = f.panelView("ExtraBrightnessView", kExt4k);
             return Target{view, named<SwitchControl>(*view, "Extra Brightness"), [&f] {
                               return f.root->brightnessBoost().isEnabledFlag(*f.display(kExt4k));
                           }};
         },
         false},
        {"a virtual display's switch, the display not made",
         [](RefusedControls& f) {
             EXPECT_EQ(f.root->virtualDisplayService().configs.get().size(), 1u);
             EXPECT_TRUE(f.machine().setFault("vd.create=refuse"));
             auto view = f.panelView("VirtualDisplayView");
             return Target{view, named<SwitchControl>(*view, "Desk"), [&f] {
                               return f.root->virtualDisplayService().activeConfigIDs->count(
                                          kDesk.idString()) > 0;
                           }};
         },
         false,
         [](RefusedControls& f) { return !f.machine().events().ofKind("vd.create").empty(); }},
        {"the settings' virtual display switch, the display not made",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("vd.create=refuse"));
             auto tab = f.shown(f.root->settingsPageViews().virtualDisplaysTab(), 520);
             // The record picked in the list, as a person picks it.
             auto* record = named<QAbstractButton>(*tab, "Desk");
             if (record) f.press(*record);
             f.rest();
             return Target{tab, named<SwitchControl>(*tab, "Enable Virtual Display"), [&f] {
                               return f.root->virtualDisplayService().activeConfigIDs->count(
                                          kDesk.idString()) > 0;
                           }};
         },
         false,
         [](RefusedControls& f) { return !f.machine().events().ofKind("vd.create").empty(); }},
        {"the system's automatic brightness, the change refused",
         [](RefusedControls& f) {
             EXPECT_TRUE(f.machine().setFault("nb.setAmbient@int=fail"));
             auto page = f.displayPage("brightness", kBuiltin);
             return Target{
                 page, named<SwitchControl>(*page, "Automatically adjust brightness"), [&f] {
                     const auto on =
                         f.machine().nativeBrightness().ambientCompensationEnabled(kBuiltin);
                     return on && *on;
                 }};
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Target t = row.arrange(*this);
        ASSERT_TRUE(t.control);
        rest();
        ASSERT_EQ(t.model(), row.before);
        ASSERT_EQ(t.control->isChecked(), row.before);
        ASSERT_EQ(drawnKnob(*t.control), row.before);
        ASSERT_EQ(capturedKnob(*t.control), row.before);

        if (t.justBefore) t.justBefore();
        press(*t.control);
        rest();
        EXPECT_EQ(drawnKnob(*t.control), t.control->isChecked()) << "after the click";
        EXPECT_EQ(capturedKnob(*t.control), t.control->isChecked()) << "after the click";
        EXPECT_EQ(t.control->isChecked(), t.model()) << "after the click";

        if (row.answered) {
            ASSERT_TRUE(advanceUntil([&] { return row.answered(*this); }));
        }
        rest();
        EXPECT_EQ(t.model(), row.before) << "the change was not refused";
        EXPECT_EQ(t.control->isChecked(), row.before) << "after the put-back";
        EXPECT_EQ(drawnKnob(*t.control), row.before) << "after the put-back";
        EXPECT_EQ(capturedKnob(*t.control), row.before) << "after the put-back";
        machine().clearFault("all");
        root->panelOpenGuard().openedAt = loop.uptime() - 10;
        advanceSteps();
    }
}

// ---- Pop-ups ----

// Picks `entry` of a pop-up as a person does: a press on the pop-up opens its list, which the
// machine lists as a menu, and a press on the entry where the list draws it chooses it.
void pick(RefusedControls& f, QComboBox& box, const QString& entry) {
    QString chosen;
    const auto picked = QObject::connect(&box, &QComboBox::activated,
                                         [&](int index) { chosen = box.itemText(index); });
    f.press(box);
    auto* list = box.view();
    ASSERT_TRUE(list->isVisible()) << "the list did not open";
    const auto menu = roottest::listedWindow(f.machine(), "menu");
    ASSERT_TRUE(menu) << "the machine lists no open list";
    QWidget* drawn = list->window();
    EXPECT_EQ(menu->bounds.size.width, drawn->width()) << "the list as listed";
    EXPECT_EQ(menu->bounds.size.height, drawn->height()) << "the list as listed";
    const QModelIndex index = box.model()->index(box.findText(entry), box.modelColumn());
    ASSERT_TRUE(index.isValid()) << "no entry " << entry.toStdString();
    list->scrollTo(index);
    f.settle();
    // The pointer goes from the pop-up to the entry and presses it.
    const QPoint at = list->viewport()->mapTo(drawn, list->visualRect(index).center());
    roottest::pressEntryAt(f.loop, f.machine(),
                           {menu->bounds.origin.x + at.x(), menu->bounds.origin.y + at.y()});
    EXPECT_FALSE(list->isVisible()) << "the list stayed open";
    EXPECT_FALSE(roottest::listedWindow(f.machine(), menu->number)) << "the list is still listed";
    QObject::disconnect(picked);
    EXPECT_EQ(chosen.toStdString(), entry.toStdString()) << "the press chose another entry";
}

struct PopUpRow {
    const char* name;
    // The view, the pop-up, the entry its model holds, and the entry the click picks.
    std::function<std::tuple<std::shared_ptr<QWidget>, QComboBox*, std::function<QString()>,
                             QString>(RefusedControls&)>
        arrange;
};

// The entry of `box` whose data is `data`, as the box lists it.
QString entryOf(QComboBox& box, const QVariant& data) {
    return box.itemText(box.findData(data));
}

// The first entry of `box` that can be chosen and is not `than`.
QString anotherEntry(QComboBox& box, const QString& than) {
    auto* items = box.model();
    for (int i = 0; i < box.count(); ++i)
        if (box.itemText(i) != than && (items->flags(items->index(i, 0)) & Qt::ItemIsEnabled) &&
            !box.itemText(i).isEmpty())
            return box.itemText(i);
    return {};
}

TEST_F(RefusedControls, EveryRefusedPopUpShowsTheEntryItsModelHolds) {
    using Arranged =
        std::tuple<std::shared_ptr<QWidget>, QComboBox*, std::function<QString()>, QString>;
    const std::vector<PopUpRow> rows = {
        {"Color Profile, the assignment refused",
         [](RefusedControls& f) -> Arranged {
             EXPECT_TRUE(f.machine().setFault("cp.set=refuse"));
             auto page = f.displayPage("colors", kExt4k);
             auto& model = static_cast<AdvancedDisplayPage&>(*page).model();
             EXPECT_TRUE(f.advanceUntil([&] { return !model.profiles().get().empty(); }));
             f.rest();
             auto* box = named<QComboBox>(*page, "Color Profile");
             const auto shown = [&model, box] {
                 const auto& path = model.profilePath().get();
                 return path ? entryOf(*box, QString::fromStdString(*path)) : QString();
             };
             return {page, box, shown, anotherEntry(*box, shown())};
         }},
        {"Resolution, the mode change failed",
         [](RefusedControls& f) -> Arranged {
             EXPECT_TRUE(f.machine().setFault("ws.config.complete=fail"));
             auto page = f.displayPage("resolution", kExt4k);
             auto& model = static_cast<AdvancedDisplayPage&>(*page).model();
             auto* box = named<QComboBox>(*page, "Resolution");
             const auto shown = [&model, box] {
                 return entryOf(*box, QString::fromStdString(model.selectedResolution()));
             };
             return {page, box, shown, anotherEntry(*box, shown())};
         }},
        {"Refresh Rate, the mode change failed",
         [](RefusedControls& f) -> Arranged {
             EXPECT_TRUE(f.machine().setFault("ws.config.complete=fail"));
             auto page = f.displayPage("resolution", kExt4k);
             auto& model = static_cast<AdvancedDisplayPage&>(*page).model();
             auto* box = named<QComboBox>(*page, "Refresh Rate");
             const auto shown = [&model, box] { return entryOf(*box, model.selectedRefresh()); };
             return {page, box, shown, anotherEntry(*box, shown())};
         }},
        {"Input, the monitor does not take the change",
         [](RefusedControls& f) -> Arranged {
             auto page = f.displayPage("displays", kExt4k);
             auto* picker = static_cast<AdvancedDisplayPage&>(*page).inputPicker();
             EXPECT_TRUE(f.advanceUntil([&] { return picker->model().value().has_value(); }));
             f.rest();
             EXPECT_TRUE(f.machine().setFault("ddc.mute@ext4k"));
             auto* box = named<QComboBox>(*page, "Input");
             const auto shown = [picker, box] {
                 const auto code = picker->model().value();
                 return code ? entryOf(*box, unsigned(*code)) : QString();
             };
             return {page, box, shown, anotherEntry(*box, shown())};
         }},
        {"Rotation, the built-in display turns it down",
         [](RefusedControls& f) -> Arranged {
             auto page = f.displayPage("resolution", kBuiltin);
             auto& model = static_cast<AdvancedDisplayPage&>(*page).model();
             auto* box = named<QComboBox>(*page, "Rotation");
             const auto shown = [&model, box] {
                 return entryOf(*box, rawValue(model.currentRotation()));
             };
             return {page, box, shown, anotherEntry(*box, shown())};
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto [view, picker, model, entry] = row.arrange(*this);
        QComboBox* const box = picker;
        ASSERT_TRUE(box);
        rest();
        const QString before = model();
        ASSERT_FALSE(before.isEmpty());
        ASSERT_FALSE(entry.isEmpty());
        ASSERT_EQ(box->currentText(), before);

        pick(*this, *box, entry);
        if (HasFatalFailure()) return;
        advanceSteps();
        EXPECT_EQ(box->currentText().toStdString(), model().toStdString()) << "after the click";
        // A pop-up waits while its change runs.
        ASSERT_TRUE(advanceUntil([&] { return box->isEnabled(); }));
        rest();
        EXPECT_EQ(model().toStdString(), before.toStdString()) << "the change was not refused";
        EXPECT_EQ(box->currentText().toStdString(), before.toStdString()) << "after the put-back";
        machine().clearFault("all");
        advanceSteps();
    }
}

}  // namespace
}  // namespace lumaren
