// The app's looks as a person sees them, on the composition root with its real views on the
// simulated machine: the panel (sections closed, one display open, the tools open) and the
// settings window's General, Displays, Brightness, Extra Brightness and Arrangement pages as
// goldens in the light and the dark look; the toolkit's palette following the system's
// appearance and the tray's icons reading on any tray in either look; every switch, slider and
// menu check of the settings pages, their sheets, the panel and the cup's menu in the look the
// app is in; what a switch of look keeps (an open preset form and its text); a block opened at
// the panel's height cap, scrolled to.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/presets/PresetService.hpp"
#include "LumarenApp/shell/PanelBlockContent.hpp"
#include "LumarenApp/shell/PanelWindowViews.hpp"
#include "LumarenApp/shell/StatusItemTray.hpp"
#include "LumarenApp/views/foundation/KeyboardFocus.hpp"
#include "LumarenApp/views/foundation/SliderLook.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/ThemedMenu.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/foundation/WindowKeys.hpp"
#include "LumarenApp/views/presets/PresetFormView.hpp"
#include "LumarenApp/views/presets/PresetListView.hpp"
#include "LumarenApp/views/settings/AdvancedDisplaysTab.hpp"
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"
#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayEditor.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayEditorModel.hpp"
#include "Support/GoldenImage.hpp"

namespace lumaren {
namespace {

using lumaren::testing::GoldenImage;

struct LiveLook : roottest::RootFixture {
    void open(bool dark) {
        auto world = sim::defaultWorld();
        world.effects.dark = dark;
        root = roottest::openRoot(loop, world, "look.json");
        ASSERT_TRUE(root);
        root->appDelegate().startDisplayServices();
        advance(5);
    }
    void TearDown() override {
        if (root && root->panelController()) root->panelController()->closePanel(false);
        settle();
        RootFixture::TearDown();
    }
    void setDark(bool on) {
        machine().run({"effects", "dark", on ? "on" : "off"});
        advance(0.5);
    }
    PanelController& panel() { return *root->panelController(); }
    PanelSectionState& sections() { return root->panelContent()->state(); }
    QImage panelPicture() {
        settle();
        panel().canvas().snapToTargets();
        advance(1);
        return panel().panel()->contentView()->grab().toImage();
    }
    QImage settingsPicture(const std::string& page) {
        root->settingsWindow().show(page);
        advance(1);
        // What the page's rows started as they came on screen (the monitors' inputs) lands.
        advance(1);
        return root->settingsWindow().window()->grab().toImage();
    }
    static std::string suffix(bool dark) { return dark ? "-dark" : "-light"; }
    bool pressNamed(const std::string& window, const std::string& name) {
        return roottest::pressNamed(loop, machine(), window, name);
    }
    // The first view of a type shown under `top`; the views carry no meta-object of their own,
    // so they are found by their C++ type.
    template <class T>
    static T* shownChild(QWidget* top) {
        if (top)
            for (auto* w : top->findChildren<QWidget*>())
                if (auto* found = dynamic_cast<T*>(w); found && found->isVisibleTo(top))
                    return found;
        return nullptr;
    }
};

TEST_F(LiveLook, GoldensOfThePanelAndTheSettingsPagesInBothLooks) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(dark);
        ASSERT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, dark);
        ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-closed" + suffix(dark)));
        const auto first = panel().visibleDisplays().front()->displayID;
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{first};
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-display" + suffix(dark)));
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{};
        sections().showTools = true;
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-tools" + suffix(dark)));
        panel().closePanel(false);
        for (const char* page : {"general", "displays", "brightness", "xdr", "arrangement"})
            EXPECT_TRUE(GoldenImage::matches(settingsPicture(page),
                                             std::string("live-settings-") + page + suffix(dark)))
                << page;
        TearDown();
    }
}

// A switch of look re-tints the panel where it stands, each block as it would be made in the new
// look: the same pictures as a panel opened in it, there and back.
TEST_F(LiveLook, ALookSwitchRetintsThePanelAsItWouldBeMadeInTheNewLook) {
    open(false);
    ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
    advance(1);
    const auto first = panel().visibleDisplays().front()->displayID;
    // Every block of the pictures made in the first look.
    sections().expandedDisplayIDs = PanelSectionState::DisplaySet{first};
    sections().showTools = true;
    panelPicture();
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{};
        sections().showTools = false;
        setDark(dark);
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-closed" + suffix(dark)));
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{first};
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-display" + suffix(dark)));
        sections().expandedDisplayIDs = PanelSectionState::DisplaySet{};
        sections().showTools = true;
        EXPECT_TRUE(GoldenImage::matches(panelPicture(), "live-panel-tools" + suffix(dark)));
    }
}

// On the default world the tools open fill the panel to its height cap. Arrange Displays opened
// then opens below the fold, the column staying where the user has it, frame by frame;
// the wheel then brings it into view, drawn whole: its clip at its full height, and the panel as
// it is seen is what a fresh layout of it draws.
TEST_F(LiveLook, ABlockOpenedAtTheHeightCapWaitsForTheWheelAndIsDrawnWhole) {
    open(false);
    ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
    advance(1);
    sections().showTools = true;
    advance(1);
    auto& canvas = panel().canvas();
    auto* content = panel().panel()->contentView();
    const double before = canvas.scrollOffset();

    sections().showArrangement = true;
    for (int frame = 0; frame < 240 && (frame < 2 || canvas.spring().active()); ++frame) {
        loop.advance(1.0 / 120);
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(canvas.scrollOffset(), before) << "scrolled on its own, frame " << frame;
    }
    advance(1);
    ASSERT_GT(canvas.doc()->height(), canvas.viewport()->height()) << "not at the cap";
    EXPECT_EQ(canvas.scrollOffset(), before);
    std::shared_ptr<PanelBlock> editor;
    for (const auto& b : canvas.blocks())
        if (b->id == "arrangerows") editor = b;
    ASSERT_TRUE(editor);
    const auto inView = [&] { return editor->clip()->geometry().translated(0, canvas.doc()->y()); };
    EXPECT_GT(inView().bottom() + 1, canvas.viewport()->height()) << "opened in view";

    // The wheel, notch by notch, over whatever is under the pointer, to the column's end.
    const double overflow = canvas.doc()->height() - canvas.viewport()->height();
    for (int notch = 0; notch < 40 && canvas.scrollOffset() < overflow; ++notch) {
        ASSERT_TRUE(
            roottest::wheelOver(loop, machine(), "panel", *content, *canvas.viewport(), -1));
        settle();
    }
    EXPECT_EQ(canvas.scrollOffset(), overflow);
    EXPECT_GE(inView().top(), 0);
    EXPECT_LE(inView().bottom() + 1, canvas.viewport()->height());
    EXPECT_EQ(editor->clip()->height(), std::lround(editor->contentHeight));
    const QImage seen = content->grab().toImage();
    canvas.measureAll();
    canvas.snapToTargets();
    settle();
    EXPECT_TRUE(seen == content->grab().toImage()) << "drawn otherwise than laid out afresh";
}

// Tab moves the keyboard's focus through the panel's and the settings window's controls in the
// order of their rows, never into a closed section, and every control it reaches shows a ring
// in the accent colour around it, in the light look and the dark one.
TEST_F(LiveLook, TabGoesThroughTheRowsAndShowsAFocusRing) {
    // Accent-blue pixels in the band just outside a control (what a ring would cover).
    const auto ringPixels = [](const QImage& picture, const QRect& control) {
        const QRect band = control.adjusted(-3, -3, 3, 3);
        int n = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                if (control.adjusted(1, 1, -1, -1).contains(x, y) || !picture.valid(x, y)) continue;
                const QColor c = picture.pixelColor(x, y);
                if (c.blue() > 150 && c.blue() > c.red() + 60) ++n;
            }
        return n;
    };
    // The window takes the keyboard, as it does on a desktop.
    const auto activate = [](QWidget* window) {
        QApplication::setActiveWindow(window);
        window->setFocus(Qt::ActiveWindowFocusReason);
    };
    const auto tab = [](bool forward = true) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        QKeyEvent press(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
        QCoreApplication::sendEvent(at, &press);
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        open(dark);
        // The panel: the focus starts on the window itself.
        ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);
        QWidget* content = panel().panel()->contentView();
        auto& canvas = panel().canvas();
        activate(panel().panel());
        double lastY = -1;
        std::vector<QWidget*> seen;
        for (int i = 0; i < 12; ++i) {
            tab();
            settle();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus && content->isAncestorOf(focus)) << "step " << i;
            if (!seen.empty() && focus == seen.front()) break;  // round again
            seen.push_back(focus);
            // Never inside a closed block: some of it shows in the column.
            const bool inColumn = canvas.doc()->isAncestorOf(focus);
            const QRect inDoc =
                inColumn ? QRect(focus->mapTo(canvas.doc(), QPoint(0, 0)), focus->size()) : QRect();
            bool shows = false;
            for (const auto& b : canvas.blocks())
                if (b->clip() && b->clip()->isAncestorOf(focus))
                    shows = b->current > 0 && inDoc.intersects(b->clip()->geometry());
            if (canvas.footer() && canvas.footer()->clip()->isAncestorOf(focus)) shows = true;
            EXPECT_TRUE(shows) << "step " << i << ": " << focus->accessibleName().toStdString();
            // Down the rows: each control at or below the one before, within the column.
            if (inColumn) {
                EXPECT_GE(inDoc.top(), lastY) << focus->accessibleName().toStdString();
                lastY = inDoc.top();
            }
            const QRect control(focus->mapTo(content, QPoint(0, 0)), focus->size());
            EXPECT_GT(ringPixels(content->grab().toImage(), control), 20)
                << "no ring around " << focus->accessibleName().toStdString();
        }
        EXPECT_GE(seen.size(), 4u);
        panel().closePanel(false);
        advance(1);

        // The settings window: the sidebar's rows first, then the page's controls.
        root->settingsWindow().show("general");
        advance(1);
        QWidget* window = root->settingsWindow().window();
        activate(window);
        bool inPage = false;
        double lastPageY = -1, lastSidebarY = -1;
        int steps = 0;
        for (; steps < 40; ++steps) {
            tab();
            settle();
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus && window->isAncestorOf(focus)) << "step " << steps;
            const QRect control(focus->mapTo(window, QPoint(0, 0)), focus->size());
            const bool sidebar = control.left() < 212;
            if (!sidebar) inPage = true;
            if (sidebar && inPage) break;  // round again
            auto& last = sidebar ? lastSidebarY : lastPageY;
            EXPECT_GE(control.top(), last) << focus->accessibleName().toStdString();
            last = control.top();
            EXPECT_GT(ringPixels(window->grab().toImage(), control), 20)
                << "no ring around " << focus->accessibleName().toStdString();
        }
        EXPECT_TRUE(inPage) << "the page's controls are reached";
        EXPECT_LT(steps, 40);
        TearDown();
    }
}

// Tab reaches every button, the screen effects' round ones too, in the panel and on the settings
// window's Tools page, and Space presses the one it reached, which keeps the keyboard and its
// ring; on the Feedback page it goes from the Email field to the Message field and on.
TEST_F(LiveLook, TabReachesTheEffectsButtonsAndTheMessageField) {
    open(false);
    const auto tab = [] {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(at, &press);
    };
    const auto space = [] {
        for (const auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, " ");
            QCoreApplication::sendEvent(QApplication::focusWidget(), &key);
        }
    };
    const auto focused = [] {
        QWidget* at = QApplication::focusWidget();
        return at ? at->accessibleName().toStdString() : std::string();
    };
    const auto ringOn = [](QWidget* window) -> QWidget* {
        for (auto* w : window->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<FocusRing*>(w)) return r->target();
        return nullptr;
    };
    // Tab from where the keyboard is until it reaches `name`; false when it goes round first.
    const auto tabTo = [&](const std::string& name) {
        for (int step = 0; step < 60; ++step) {
            tab();
            settle();
            if (focused() == name) return true;
        }
        return false;
    };
    // Tab reaches the effects, Space switches Night Shift and the keyboard stays on it.
    const auto walkEffects = [&](QWidget* window, bool nightShiftOn) {
        QApplication::setActiveWindow(window);
        window->setFocus(Qt::ActiveWindowFocusReason);
        const std::string from = nightShiftOn ? "Night Shift, on" : "Night Shift, off";
        const std::string to = nightShiftOn ? "Night Shift, off" : "Night Shift, on";
        EXPECT_TRUE(tabTo("Dark Mode, off"));
        EXPECT_TRUE(tabTo(from));
        EXPECT_TRUE(tabTo("True Tone, on"));
        ASSERT_TRUE(tabTo(from));
        QWidget* button = QApplication::focusWidget();
        EXPECT_EQ(ringOn(window), button);
        space();
        advance(0.5);
        EXPECT_EQ(machine().world().effects.nightShift, !nightShiftOn);
        EXPECT_EQ(QApplication::focusWidget(), button) << "the keyboard left the button";
        EXPECT_EQ(focused(), to);
        EXPECT_EQ(ringOn(window), button);
    };

    ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
    advance(1);
    {
        SCOPED_TRACE("panel");
        walkEffects(panel().panel(), false);
    }
    panel().closePanel(false);
    advance(1);
    root->settingsWindow().show("tools");
    advance(1);
    QWidget* window = root->settingsWindow().window();
    {
        SCOPED_TRACE("tools page");
        walkEffects(window, true);
    }

    root->settingsWindow().show("feedback");
    advance(1);
    QLineEdit* email = nullptr;
    for (auto* field : window->findChildren<QLineEdit*>())
        if (field->accessibleName() == "Email" && field->isVisibleTo(window)) email = field;
    ASSERT_TRUE(email);
    email->setFocus(Qt::MouseFocusReason);
    tab();
    settle();
    EXPECT_EQ(focused(), "Message");
    tab();
    settle();
    EXPECT_NE(focused(), "Message") << "Tab stayed in the message";
}

// The panel takes the keyboard each time it opens, as a key window does on a desktop: Tab from
// the system's keyboard goes to its first control and rings it, also when it opens again after
// Escape closed it with a control holding the keyboard, and after its column was rebuilt
// meanwhile (a display plugged in while it was closed).
TEST_F(LiveLook, EveryOpeningOfThePanelTakesTheKeyboard) {
    open(true);
    // A key the window server hands the panel as its key window.
    const auto key = [&](int code) {
        platform::InputEvent e;
        e.type = platform::kEventKeyDown;
        e.keyCode = code;
        WindowKeys::deliver(*panel().panel(), e);
        settle();
    };
    const auto ring = [&]() -> QWidget* {
        for (auto* w : panel().panel()->contentView()->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<FocusRing*>(w)) return r->target();
        return nullptr;
    };
    const auto scrolls = [](const QWidget& w) {
        return dynamic_cast<const PanelViewport*>(&w) != nullptr;
    };
    for (const char* round : {"first", "again", "after a plug"}) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);
        QWidget* content = panel().panel()->contentView();
        const auto chain = KeyboardFocus::chain(*content, scrolls);
        ASSERT_GE(chain.size(), 2u);
        key(48);  // tab
        EXPECT_EQ(QApplication::focusWidget(), chain[0]);
        EXPECT_EQ(ring(), chain[0]);
        key(48);
        EXPECT_EQ(QApplication::focusWidget(), chain[1]);
        EXPECT_EQ(ring(), chain[1]);
        key(53);  // escape
        advance(1);
        ASSERT_FALSE(panel().isPanelShown());
        if (round == std::string("again")) {
            ASSERT_EQ(machine().run({"plug", "uw34"}).status, 0);
            advance(5);
        }
    }
}

// The column moves only by the wheel and the keyboard. When the control with the keyboard goes
// (its display is unplugged, the form it is in closes), the keyboard stays with the panel,
// showing no ring, and the column stays where it is; the next Tab starts at the first control.
TEST_F(LiveLook, TheColumnStaysWhenTheControlWithTheKeyboardGoes) {
    open(false);
    // Twelve presets: the column runs past the panel's height cap.
    for (int i = 1; i <= 12; ++i) {
        DisplayPreset preset;
        preset.name = "Preset " + std::to_string(i);
        ASSERT_TRUE(root->presetService().addPreset(preset).found);
    }
    const auto known = [&] {
        std::set<platform::DisplayID> ids;
        for (const auto& d : root->displayManager().displays.get()) ids.insert(d->displayID);
        return ids;
    }();
    ASSERT_EQ(machine().run({"plug", "uw34"}).status, 0);
    advance(5);
    ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
    advance(1);
    auto& canvas = panel().canvas();
    QWidget* content = panel().panel()->contentView();
    QApplication::setActiveWindow(panel().panel());
    panel().panel()->setFocus(Qt::ActiveWindowFocusReason);
    const auto ring = [&]() -> QWidget* {
        for (auto* w : content->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<FocusRing*>(w)) return r->target();
        return nullptr;
    };
    const auto wheel = [&](int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            ASSERT_TRUE(roottest::wheelOver(loop, machine(), "panel", *content, *canvas.viewport(),
                                            notches < 0 ? -1 : 1));
            settle();
        }
    };
    const auto keyboardLeft = [&](const char* what) {
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus == panel().panel() || focus == content)
            << what << ": the keyboard went to "
            << (focus ? focus->accessibleName().toStdString() : "nothing");
        EXPECT_EQ(ring(), nullptr) << what;
    };

    // The keyboard on the plugged display's brightness slider; the column scrolled a little.
    std::shared_ptr<DisplayInfo> plugged;
    for (const auto& d : panel().visibleDisplays())
        if (!known.count(d->displayID)) plugged = d;
    ASSERT_TRUE(plugged);
    ValueSlider* slider = nullptr;
    // The views carry no meta-object of their own: found by their C++ type.
    for (const auto& b : canvas.blocks())
        if (b->id == "dhead-" + plugged->displayUUID() && b->host())
            for (auto* w : b->host()->findChildren<QWidget*>())
                if (auto* found = dynamic_cast<ValueSlider*>(w); found && !slider) slider = found;
    ASSERT_TRUE(slider);
    slider->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(ring(), slider);
    wheel(-1);
    const double offset = canvas.scrollOffset();
    ASSERT_GT(offset, 0);
    ASSERT_LT(offset, canvas.doc()->height() - canvas.viewport()->height());
    ASSERT_EQ(machine().run({"unplug", std::to_string(plugged->displayID)}).status, 0);
    advance(5);
    ASSERT_EQ(panel().visibleDisplays().size(), known.size());
    EXPECT_EQ(canvas.scrollOffset(), offset) << "the unplug moved the column";
    keyboardLeft("unplugged");

    // The keyboard in the new preset's form at the column's end. A display plugged in makes the
    // column anew: the form stays open in it, with the keyboard. Then Cancel closes the form.
    const auto presetList = [&] {
        PresetListView* list = nullptr;
        for (auto* w : content->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<PresetListView*>(w)) list = found;
        return list;
    };
    const auto newForm = [&]() -> PresetFormView* {
        auto* list = presetList();
        if (!list || !list->newPresetForm()) return nullptr;
        for (auto* w : list->newPresetForm()->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<PresetFormView*>(w)) return found;
        return nullptr;
    };
    ASSERT_TRUE(presetList());
    presetList()->model().setShowingNewForm(true);
    advance(1);
    ASSERT_TRUE(newForm());
    newForm()->nameField()->setFocus(Qt::MouseFocusReason);
    wheel(-40);
    const double end = canvas.scrollOffset();
    ASSERT_GT(end, offset);
    ASSERT_EQ(machine().run({"plug", "uw34"}).status, 0);
    advance(5);
    ASSERT_EQ(panel().visibleDisplays().size(), known.size() + 1);
    EXPECT_EQ(canvas.scrollOffset(), end) << "the plug moved the column";
    auto* list = presetList();
    auto* form = newForm();
    ASSERT_TRUE(form) << "the form closed";
    EXPECT_EQ(QApplication::focusWidget(), form->nameField()) << "the keyboard left the form";
    form->cancelButton()->click();
    advance(1);
    ASSERT_FALSE(list->newPresetForm());
    EXPECT_EQ(canvas.scrollOffset(),
              std::min(end, double(canvas.doc()->height() - canvas.viewport()->height())))
        << "the closed form moved the column";
    keyboardLeft("form closed");

    // The keyboard goes on from the top, as Tab first takes it.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(QApplication::focusWidget(), &tab);
    settle();
    EXPECT_EQ(QApplication::focusWidget(),
              KeyboardFocus::next(*content, nullptr, true, [](const QWidget& w) {
                  return dynamic_cast<const PanelViewport*>(&w) != nullptr;
              }));
    EXPECT_EQ(canvas.scrollOffset(), 0);
}

// A display plugged in or unplugged makes the column anew. The control with the keyboard that
// the new column makes again has it back, ring and all, and the column stays where it was: a
// slider of a display that stays still moves with the arrow keys, a preset's row hands Tab on to
// the row after it.
TEST_F(LiveLook, TheKeyboardStaysOnAControlTheNewColumnMakesAgain) {
    open(false);
    std::string middle;
    for (int i = 1; i <= 3; ++i) {
        DisplayPreset preset;
        preset.name = "Preset " + std::to_string(i);
        const auto added = root->presetService().addPreset(preset);
        ASSERT_TRUE(added.found);
        if (i == 2) middle = added.id;
    }
    ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
    advance(1);
    auto& canvas = panel().canvas();
    QWidget* content = panel().panel()->contentView();
    const auto scrolls = [](const QWidget& w) {
        return dynamic_cast<const PanelViewport*>(&w) != nullptr;
    };
    const auto ring = [&]() -> FocusRing* {
        for (auto* w : content->findChildren<QWidget*>())
            if (auto* r = dynamic_cast<FocusRing*>(w)) return r;
        return nullptr;
    };
    const auto key = [&](std::int64_t code) {
        roottest::pressKey(loop, machine(), code);
        settle();
    };
    std::shared_ptr<DisplayInfo> builtin;
    for (const auto& d : panel().visibleDisplays())
        if (d->isBuiltin.get()) builtin = d;
    ASSERT_TRUE(builtin);
    // The views carry no meta-object of their own: found by their C++ type.
    const auto brightnessSlider = [&]() -> QWidget* {
        for (const auto& b : canvas.blocks())
            if (b->id == "dhead-" + builtin->displayUUID() && b->host())
                for (auto* w : b->host()->findChildren<QWidget*>())
                    if (dynamic_cast<ValueSlider*>(w)) return w;
        return nullptr;
    };
    const auto presetRow = [&]() -> QWidget* {
        auto* list = shownChild<PresetListView>(content);
        return list ? list->face(middle) : nullptr;
    };

    std::optional<platform::DisplayID> plugged;
    const struct {
        const char* what;
        bool slider;
    } cases[] = {
        {"the built-in's brightness slider", true},
        {"a preset's row", false},
    };
    for (const auto& c : cases)
        for (const bool plug : {true, false}) {
            SCOPED_TRACE(std::string(c.what) +
                         (plug ? ", a display plugged in" : ", another display unplugged"));
            const QPointer<QWidget> before = c.slider ? brightnessSlider() : presetRow();
            ASSERT_TRUE(before);
            // Tab from the system's keyboard, as far as the control.
            for (std::size_t i = 0; i <= KeyboardFocus::chain(*content, scrolls).size() &&
                                    QApplication::focusWidget() != before;
                 ++i)
                key(48);
            ASSERT_EQ(QApplication::focusWidget(), before.data());
            ASSERT_EQ(ring()->target(), before.data());
            const double offset = canvas.scrollOffset();

            if (plug) {
                const auto added = machine().plug("uw34");
                ASSERT_TRUE(added);
                plugged = *added;
            } else {
                ASSERT_TRUE(plugged);
                ASSERT_TRUE(machine().unplug(std::to_string(*plugged)));
            }
            advance(5);
            ASSERT_EQ(panel().visibleDisplays().size(), plug ? 4u : 3u);

            QWidget* now = c.slider ? brightnessSlider() : presetRow();
            ASSERT_TRUE(now);
            ASSERT_NE(now, before.data()) << "the column was not made anew";
            EXPECT_EQ(QApplication::focusWidget(), now) << "the keyboard left the control";
            // The ring drawn around it.
            ASSERT_EQ(ring()->target(), now);
            EXPECT_TRUE(ring()->isVisible());
            const QRect control(now->mapTo(content, QPoint(0, 0)), now->size());
            EXPECT_TRUE(ring()->geometry().contains(control.adjusted(1, 0, -1, 0)))
                << "the ring is not around the control";
            EXPECT_EQ(canvas.scrollOffset(), offset) << "the column moved";

            if (c.slider) {
                auto* slider = dynamic_cast<ValueSlider*>(now);
                const double value = slider->value();
                const double brightness = builtin->brightness.get();
                key(124);  // right
                advance(1);
                EXPECT_GT(slider->value(), value) << "Right did not move the slider";
                EXPECT_GT(builtin->brightness.get(), brightness);
            } else {
                const auto chain = KeyboardFocus::chain(*content, scrolls);
                key(48);
                EXPECT_EQ(QApplication::focusWidget(),
                          KeyboardFocus::next(*content, now, true, scrolls))
                    << "Tab did not go on from the row";
                EXPECT_NE(QApplication::focusWidget(), chain.front());
            }
        }
}

// A light/dark switch draws the panel and the settings page again in the new look: an open
// preset form stays open with what was typed in it, drawn in the new look, and still closes and
// saves as before.
TEST_F(LiveLook, ALookSwitchKeepsAnOpenPresetFormAndItsText) {
    open(false);
    DisplayPreset stored;
    stored.id = "6F1A2B3C-0000-4000-8000-00000000000A";
    stored.name = "Evening";
    const auto added = root->presetService().addPreset(stored);
    ASSERT_TRUE(added.found);
    stored.id = added.id;
    const auto list = [&](bool inPanel) {
        return shownChild<PresetListView>(inPanel ? panel().panel()->contentView()
                                                  : root->settingsWindow().window());
    };
    const struct {
        const char* what;
        bool inPanel;
        bool editing;
    } cases[] = {
        {"the panel's new preset", true, false},
        {"the panel's edited preset", true, true},
        {"the settings page's new preset", false, false},
        {"the settings page's edited preset", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setDark(false);
        if (c.inPanel) {
            ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
        } else {
            root->settingsWindow().show("presets");
        }
        advance(1);
        auto* before = list(c.inPanel);
        ASSERT_TRUE(before);
        if (c.editing)
            before->model().setEditing(stored.id, true);
        else
            before->model().setShowingNewForm(true);
        advance(1);
        QWidget* form = c.editing ? before->form(stored.id) : before->newPresetForm();
        ASSERT_TRUE(form);
        auto* name = form->findChild<QLineEdit*>();
        ASSERT_TRUE(name);
        name->setFocus();
        for (const QChar ch : QStringLiteral(" typed")) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(name, &press);
        }
        const QString typed = name->text();
        ASSERT_TRUE(typed.endsWith(" typed"));
        const bool focused = name->hasFocus();

        setDark(true);
        auto* after = list(c.inPanel);
        ASSERT_TRUE(after);
        QWidget* kept = c.editing ? after->form(stored.id) : after->newPresetForm();
        ASSERT_TRUE(kept) << "the form closed";
        auto* field = kept->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), typed);
        EXPECT_EQ(field->hasFocus(), focused) << "the keyboard stays in the field";
        EXPECT_TRUE(kept->isVisibleTo(after));
        auto* view = shownChild<PresetFormView>(kept);
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->theme().dark) << "drawn in the new look";
        // It still answers to its list: Cancel closes it there.
        view->cancelButton()->click();
        advance(1);
        EXPECT_FALSE(after->model().activeEditor.get());
        EXPECT_FALSE(c.editing ? after->form(stored.id) : after->newPresetForm());
        if (c.inPanel) panel().closePanel(false);
        advance(1);
    }
}

// The same for a sheet: the virtual display being made stays in its sheet, named and sized as
// the user left it, and can still be created.
TEST_F(LiveLook, ALookSwitchKeepsTheVirtualDisplaySheetAndItsEntries) {
    open(false);
    const auto tab = [&]() -> AdvancedVirtualDisplaysTab* {
        for (auto* w : root->settingsWindow().window()->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<AdvancedVirtualDisplaysTab*>(w);
                found && found->isVisibleTo(root->settingsWindow().window()))
                return found;
        return nullptr;
    };
    root->settingsWindow().show("virtual");
    advance(1);
    ASSERT_TRUE(tab());
    tab()->plusButton()->click();
    advance(1);
    ASSERT_TRUE(tab()->sheetEditor());
    auto* editor = tab()->sheetEditor();
    editor->nameField()->setText("Studio");
    Q_EMIT editor->nameField()->textEdited("Studio");
    const int custom = editor->resolutionPicker()->findData(-1);
    editor->resolutionPicker()->setCurrentIndex(custom);
    Q_EMIT editor->resolutionPicker()->activated(custom);
    editor->widthField()->setText("2000");
    Q_EMIT editor->widthField()->textEdited("2000");

    setDark(true);
    auto* after = tab();
    ASSERT_TRUE(after);
    ASSERT_TRUE(after->sheet()) << "the sheet closed";
    EXPECT_TRUE(after->sheet()->isVisible());
    auto* kept = after->sheetEditor();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->nameField()->text(), "Studio");
    EXPECT_TRUE(kept->customRow()->isVisibleTo(after->sheet()));
    EXPECT_EQ(kept->widthField()->text(), "2000");
    // One sheet, not the old one behind the new.
    int sheets = 0;
    for (auto* w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog*>(w) && w->isVisible()) ++sheets;
    EXPECT_EQ(sheets, 1);
    kept->model().cancel();
    advance(1);
    EXPECT_FALSE(after->sheet());
}

// A display made from the sheet: the sheet closes and the new record is the one picked, also
// when the page is made again meanwhile (the display's arrival changes the display list, a switch
// of look comes while its settings apply), and not the list's first record.
TEST_F(LiveLook, ADisplayMadeFromTheSheetClosesItAndIsPicked) {
    open(false);
    root->settingsWindow().show("virtual");
    advance(1);
    const auto tab = [&] {
        return shownChild<AdvancedVirtualDisplaysTab>(root->settingsWindow().window());
    };
    for (const bool switching : {false, true}) {
        SCOPED_TRACE(switching ? "across a switch of look" : "made");
        ASSERT_TRUE(tab());
        tab()->plusButton()->click();
        advance(1);
        ASSERT_TRUE(tab()->sheetEditor());
        const auto made = tab()->sheetEditor()->model().draft().id;
        if (switching) {
            // Its settings take two seconds to apply: the switch comes while it is being made.
            ASSERT_TRUE(machine().setFault("vd.apply=delay:2"));
            tab()->sheetEditor()->model().create();
            advance(0.5);
            ASSERT_TRUE(tab()->sheetEditor()->model().isCreating());
            setDark(true);
        } else {
            tab()->sheetEditor()->model().create();
        }
        advance(3);
        ASSERT_TRUE(tab());
        EXPECT_FALSE(tab()->sheet()) << "a sheet stays over the display it made";
        const auto picked = tab()->model().selectedConfig();
        ASSERT_TRUE(picked);
        EXPECT_EQ(picked->id, made);
        EXPECT_TRUE(tab()->editor());
        if (tab()->sheet()) {
            tab()->sheetEditor()->model().cancel();
            advance(1);
        }
    }
    EXPECT_EQ(root->virtualDisplayService().configs.get().size(), 2u);
}

// The toolkit's palette, the panel's blocks and the open settings window take a switch as it
// happens, and the palette goes back to the application's own with the root.
TEST_F(LiveLook, TheToolkitsPaletteFollowsTheAppearanceAndGoesBackWithTheRoot) {
    const QPalette before = QApplication::palette();
    open(false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
    // Dimmed text reads on the light window too.
    EXPECT_EQ(QApplication::palette().color(QPalette::PlaceholderText), QColor(0, 0, 0, 153));
    setDark(true);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_GT(QApplication::palette().color(QPalette::WindowText).lightness(), 200);
    setDark(false);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), before.color(QPalette::Window));
    setDark(true);
    TearDown();
    EXPECT_EQ(QApplication::palette(), before);
}

// Every switch, slider and menu check the app shows takes the look it is in, from a fresh start
// in either look and after a switch either way: on every settings page and in both sheets
// (hidden controls too, for they show as the page's settings change), in the panel with every
// section and the new preset's form open, and in the cup's menu. Each control must have taken
// the look, and none may be the toolkit's own check box, radio button or slider, which draw in
// the toolkit's look. Each slider's knob stands out from the ground at its edge all round, at
// least 60 % as much as the look's outline sets a shape off that ground: a white knob on a white
// card needs its outline. The cup's menu marks the chosen duration with a check mark and draws
// nothing beside the others.
TEST_F(LiveLook, EverySwitchSliderAndMenuCheckTakesTheLook) {
    // The lightness of the picture at a point, between the pixels' centres.
    const auto lightness = [](const QImage& picture, QPointF at) {
        at -= QPointF(0.5, 0.5);
        const int x = int(std::floor(at.x())), y = int(std::floor(at.y()));
        const double fx = at.x() - x, fy = at.y() - y;
        const auto level = [&](int px, int py) {
            const QRgb c = picture.pixel(std::clamp(px, 0, picture.width() - 1),
                                         std::clamp(py, 0, picture.height() - 1));
            return (qRed(c) + qGreen(c) + qBlue(c)) / 3.0;
        };
        return (level(x, y) * (1 - fx) + level(x + 1, y) * fx) * (1 - fy) +
               (level(x, y + 1) * (1 - fx) + level(x + 1, y + 1) * fx) * fy;
    };
    // The rays out of a knob's centre that cross its edge onto the ground, not onto the track.
    std::vector<QPointF> rays;
    for (int step = 0; step < 24; ++step) {
        const double angle = step * std::numbers::pi / 12;
        if (std::abs(std::sin(angle)) >= 0.5) rays.emplace_back(std::cos(angle), std::sin(angle));
    }
    // How far a knob stands out from the ground at its edge, by its outline or by its own fill,
    // summed across the edge on the ray where it is least, against what the look's outline
    // gives on that ground. The ground is the lightest just beyond the knob: a tick mark under
    // it is no ground.
    const auto knobEdge = [&](const QImage& picture, QPointF centre, double radius) {
        double ground = 0;
        for (const auto& ray : rays)
            ground = std::max(ground, lightness(picture, centre + ray * (radius + 3)));
        double least = 1e9;
        for (const auto& ray : rays) {
            double ink = 0;
            for (double d = radius - 2; d <= radius + 2; d += 0.25)
                ink += std::abs(lightness(picture, centre + ray * d) - ground) * 0.25;
            least = std::min(least, ink);
        }
        const auto outline = Theme::outline();
        return least / (outline.alphaF() * std::abs(ground - outline.lightness()));
    };
    // Checks every switch and slider under `top`; how many there are.
    const auto checkControls = [&](QWidget& top, const std::string& where, bool dark) {
        SCOPED_TRACE(where);
        // What a page made again left behind goes with it, as the app's own event loop has it go.
        settle();
        // The whole page in view: a person scrolls, the test makes room.
        if (auto* scroll = top.findChild<QScrollArea*>("pageScroll"))
            for (int pass = 0; pass < 4 && scroll->verticalScrollBar()->maximum() > 0; ++pass) {
                top.resize(top.width(), top.height() + scroll->verticalScrollBar()->maximum());
                settle();
            }
        const QImage picture = top.grab().toImage();
        std::vector<QWidget*> tree{&top};
        for (auto* w : top.findChildren<QWidget*>()) tree.push_back(w);
        int controls = 0;
        for (auto* w : tree) {
            const auto name = "\"" + w->accessibleName().toStdString() + "\"";
            const Theme* theme = nullptr;
            std::optional<SliderLook::Shape> knob;
            if (auto* s = dynamic_cast<SwitchControl*>(w)) {
                theme = &s->theme();
            } else if (auto* v = dynamic_cast<ValueSlider*>(w)) {
                theme = &v->theme();
                knob = v->shape();
            } else if (auto* k = dynamic_cast<KnobSlider*>(w)) {
                theme = &k->theme();
                knob = k->shape();
            } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w) ||
                       qobject_cast<QSlider*>(w)) {
                ADD_FAILURE() << name << " (" << w->metaObject()->className()
                              << ") is the toolkit's control, not one of the app's";
                continue;
            } else {
                continue;
            }
            ++controls;
            EXPECT_EQ(theme->dark, dark) << name << " is drawn in the other look";
            // A knob's edge where a person sees it: shown and enabled.
            if (!knob || !w->isVisibleTo(&top) || !w->isEnabled()) continue;
            const QPointF centre =
                QPointF(w->mapTo(&top, QPoint(0, 0))) + QPointF(knob->knobX, knob->centreY);
            EXPECT_GE(knobEdge(picture, centre, knob->knob / 2), 0.6)
                << "the knob of " << name << " fades into the ground";
        }
        return controls;
    };
    const auto checkMenu = [&](bool dark) {
        SCOPED_TRACE("the cup's menu");
        ASSERT_TRUE(machine().clickItem("1", "keepAwake", true, 0, false));
        advance(0.5);
        QMenu* menu = nullptr;
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
        ASSERT_TRUE(menu) << "the menu did not open";
        if (auto* themed = dynamic_cast<ThemedMenu*>(menu)) {
            EXPECT_EQ(themed->theme().dark, dark) << "drawn in the other look";
        } else {
            ADD_FAILURE() << "the toolkit's menu, not the app's";
        }
        // What is drawn in the check column of each duration: the most any pixel there differs
        // from the row's own ground.
        const QImage picture = menu->grab().toImage();
        int marked = 0;
        for (auto* action : menu->actions()) {
            if (!action->isCheckable()) continue;
            const QRect row = menu->actionGeometry(action);
            const QColor ground = picture.pixelColor(row.right() - 3, row.center().y());
            int most = 0;
            for (int y = row.top() + 2; y <= row.bottom() - 2; ++y)
                for (int x = row.left() + 2; x < row.left() + 22; ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    most = std::max({most, std::abs(c.red() - ground.red()),
                                     std::abs(c.green() - ground.green()),
                                     std::abs(c.blue() - ground.blue())});
                }
            const auto title = "\"" + action->text().toStdString() + "\"";
            if (action->isChecked()) {
                ++marked;
                EXPECT_GE(most, 80) << "no check mark beside " << title;
            } else {
                EXPECT_LE(most, 3) << "something drawn beside " << title;
            }
        }
        EXPECT_EQ(marked, 1);
        menu->close();
        advance(0.5);
    };
    const struct {
        const char* look;
        bool start;
        std::optional<bool> switchTo;
    } rows[] = {
        {"dark", true, std::nullopt},
        {"light", false, std::nullopt},
        {"switched to dark", false, true},
        {"switched to light", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.look);
        open(row.start);
        // The cup in the menu bar, keep-awake on: its menu has a chosen duration.
        root->settings().showKeepAwakeInMenuBar = true;
        root->keepAwake().setActive(true);
        auto& window = root->settingsWindow();
        if (row.switchTo) {
            // Both windows made in the first look, open while it turns.
            window.show("general");
            advance(1);
            ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
            advance(1);
            setDark(*row.switchTo);
            panel().closePanel(false);
            advance(0.5);
        }
        const bool dark = row.switchTo.value_or(row.start);
        ASSERT_EQ(machine().screenEffects().dark(), dark);

        int onPages = 0;
        for (const auto& page : PreferencesSidebar::rows()) {
            const std::string name = page.page;
            window.show(name);
            advance(1);
            onPages += checkControls(*window.window(), "settings page " + name, dark);
            if (name == "displays") {
                auto* tab = shownChild<AdvancedDisplaysTab>(window.window());
                ASSERT_TRUE(tab && tab->arrangeButton());
                ASSERT_TRUE(pressNamed("settings", "Arrange…"));
                advance(1);
                ASSERT_TRUE(tab->sheet());
                checkControls(*tab->sheet(), "the arrangement sheet", dark);
                ASSERT_TRUE(pressNamed("sheet", "Done"));
                advance(1);
                EXPECT_FALSE(tab->sheet()) << "Done left the sheet open";
            } else if (name == "virtual") {
                auto* tab = shownChild<AdvancedVirtualDisplaysTab>(window.window());
                ASSERT_TRUE(tab);
                ASSERT_TRUE(pressNamed("settings", "Create Virtual Display"));
                advance(1);
                ASSERT_TRUE(tab->sheet() && tab->sheetEditor());
                checkControls(*tab->sheet(), "the virtual display sheet", dark);
                // Made, the record is picked, with its switch and its editor under the list.
                ASSERT_TRUE(pressNamed("sheet", "Create"));
                advance(3);
                tab = shownChild<AdvancedVirtualDisplaysTab>(window.window());
                ASSERT_TRUE(tab);
                EXPECT_FALSE(tab->sheet()) << "the sheet stayed after its display was made";
                ASSERT_TRUE(tab->editor());
                checkControls(*window.window(), "the virtual display's editor", dark);
            } else if (name == "presets") {
                auto* list = shownChild<PresetListView>(window.window());
                ASSERT_TRUE(list);
                ASSERT_TRUE(pressNamed("settings", "New Preset"));
                advance(1);
                ASSERT_TRUE(list->model().isShowingNewForm()) << "New Preset opened no form";
                checkControls(*window.window(), "the settings page's preset form", dark);
                ASSERT_TRUE(pressNamed("settings", "Cancel"));
                advance(1);
                EXPECT_FALSE(list->model().isShowingNewForm()) << "Cancel left the form open";
            }
        }
        EXPECT_GT(onPages, 40) << "the walk found too few controls: it checks nothing";
        window.windowWillClose();
        advance(0.5);

        // The panel with everything open, all of it on screen at once.
        panel().canvas().ignoreCap = true;
        ASSERT_TRUE(machine().clickItem("1", "", false, 0, false));
        advance(1);
        PanelSectionState::DisplaySet all;
        for (const auto& d : panel().visibleDisplays()) all.insert(d->displayID);
        for (auto flag : PanelSectionState::kFlags) sections().*flag = true;
        for (auto set : PanelSectionState::kOpenSets) sections().*set = all;
        panelPicture();
        if (shownChild<PresetListView>(panel().panel()->contentView())) {
            ASSERT_TRUE(pressNamed("panel", "New Preset"));
            ASSERT_TRUE(shownChild<PresetListView>(panel().panel()->contentView())
                            ->model()
                            .isShowingNewForm())
                << "New Preset opened no form in the panel";
        }
        panelPicture();
        checkControls(*panel().panel()->contentView(), "the panel", dark);
        panel().closePanel(false);
        advance(1);

        checkMenu(dark);
        TearDown();
    }
}

// The system's appearance read hangs (a window server that does not answer): a switch to dark
// leaves the main loop turning, virtual time moving only as far as it is asked to, and the
// look as it was; once the read answers, the palette takes it.
TEST_F(LiveLook, AHungAppearanceReadHoldsNothingOnTheMainLoop) {
    open(false);
    ASSERT_TRUE(root->machine()->setFault("fx.appearance.get=hang"));
    const double start = loop.clock().monotonic();
    setDark(true);
    EXPECT_NEAR(loop.clock().monotonic() - start, 0.5, 1e-9);
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    root->machine()->clearFault("fx.appearance.get");
    advance(0.1);
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
}

// The tray's icons read on any tray: where the tray does not say which colour they take (here,
// offscreen, it says nothing), each is drawn in the system's look with an edge of the other ink,
// and drawn again when the look changes.
TEST_F(LiveLook, TheTraysIconsReadOnAnyTrayInEitherLook) {
    open(false);
    auto* tray = dynamic_cast<StatusItemTray*>(root->statusItems());
    ASSERT_NE(tray, nullptr);
    auto* controller = root->statusItemController();
    ASSERT_NE(controller, nullptr);
    // The display icon and the keep-awake cup.
    root->settings().showKeepAwakeInMenuBar = true;
    advance(0.5);
    ASSERT_NE(controller->keepAwakeItem(), nullptr);
    const std::vector<platform::StatusItemID> items{controller->statusItem(),
                                                    controller->keepAwakeItem()->item()};
    // How many opaque pixels of each ink an icon has: black and white.
    const auto inks = [&tray](platform::StatusItemID item) {
        const QImage icon = tray->icon(item).convertToFormat(QImage::Format_ARGB32);
        std::pair<int, int> out;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb p = icon.pixel(x, y);
                if (qAlpha(p) < 250 || qRed(p) != qGreen(p) || qGreen(p) != qBlue(p)) continue;
                if (qRed(p) == 0) ++out.first;
                if (qRed(p) == 255) ++out.second;
            }
        return out;
    };
    for (const bool dark : {false, true, false}) {
        setDark(dark);
        for (const auto item : items) {
            SCOPED_TRACE(std::string(item == items[0] ? "display icon" : "cup") +
                         (dark ? ", dark" : ", light"));
            const auto [black, white] = inks(item);
            EXPECT_GT(black, 10);
            EXPECT_GT(white, 10);
        }
    }
    // The look's ink is the glyph's: the light look's icon is not the dark look's.
    setDark(false);
    const QImage light = tray->icon(items[0]);
    setDark(true);
    EXPECT_NE(tray->icon(items[0]), light);
}

}  // namespace
}  // namespace lumaren
