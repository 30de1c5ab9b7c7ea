// The wheel over every control of the app, on the composition root with its real views on the
// simulated machine: each picker, slider, switch, button and field of the panel (every section
// open, the new-preset form too) and of every settings page (the new-preset form and the
// virtual-display sheet too), one notch down and one up, as the hand gives them to the control
// under the pointer. Nothing moves: the machine's world, the app's files and the control's own
// value stay as they were; and the column or page around the control scrolls when it has room
// that way, the nearest one first.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/shell/PanelBlockContent.hpp"
#include "LumarenApp/views/foundation/ValueSlider.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/presets/PresetListView.hpp"
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"
#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"
#include "Platform/Runtime/FileIO.hpp"

namespace lumaren {
namespace {

// The views of a kind under `root` (the views hold no meta-object of their own).
template <class View>
std::vector<View*> viewsUnder(QWidget& root) {
    std::vector<View*> out;
    for (auto* w : root.findChildren<QWidget*>())
        if (auto* v = dynamic_cast<View*>(w)) out.push_back(v);
    return out;
}

// What a person works with the mouse: a picker, slider, switch, button or field, by its kind or
// by what it tells accessibility it is.
bool isControl(QWidget& w) {
    if (qobject_cast<QScrollBar*>(&w)) return false;
    if (qobject_cast<QAbstractButton*>(&w) || qobject_cast<QComboBox*>(&w) ||
        qobject_cast<QAbstractSlider*>(&w) || qobject_cast<QLineEdit*>(&w) ||
        qobject_cast<QAbstractSpinBox*>(&w) || qobject_cast<QPlainTextEdit*>(&w) ||
        qobject_cast<QTextEdit*>(&w) || dynamic_cast<ValueSlider*>(&w))
        return true;
    if (auto* a = QAccessible::queryAccessibleInterface(&w)) switch (a->role()) {
            case QAccessible::Slider:
            case QAccessible::ComboBox:
            case QAccessible::CheckBox:
            case QAccessible::RadioButton:
            case QAccessible::PushButton:
            case QAccessible::ButtonMenu:
            case QAccessible::ButtonDropDown:
            case QAccessible::EditableText:
            case QAccessible::SpinBox:
                return true;
            default:
                break;
        }
    return false;
}

// What a control holds, as text.
std::string valueOf(QWidget& w) {
    if (auto* c = qobject_cast<QComboBox*>(&w)) return "index " + std::to_string(c->currentIndex());
    if (auto* s = qobject_cast<QAbstractSlider*>(&w)) return "value " + std::to_string(s->value());
    if (auto* s = dynamic_cast<ValueSlider*>(&w)) return "value " + std::to_string(s->value());
    if (auto* b = qobject_cast<QAbstractButton*>(&w)) return b->isChecked() ? "on" : "off";
    if (auto* e = qobject_cast<QLineEdit*>(&w)) return "text " + e->text().toStdString();
    if (auto* e = qobject_cast<QPlainTextEdit*>(&w))
        return "text " + e->toPlainText().toStdString();
    return {};
}

std::string nameOf(QWidget& w) {
    std::string name = w.accessibleName().toStdString();
    if (name.empty()) name = w.objectName().toStdString();
    return std::string(w.metaObject()->className()) + " \"" + name + "\"";
}

// The scroll areas around a widget, nearest first.
std::vector<QAbstractScrollArea*> areasAround(QWidget& w) {
    std::vector<QAbstractScrollArea*> out;
    for (QWidget* p = w.parentWidget(); p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) out.push_back(area);
    return out;
}

struct Wheel : roottest::RootFixture {
    void SetUp() override {
        // The update check and feedback reach nothing outside this machine: a closed port here.
        setenv("LUMAREN_SERVICE_URL", "http://127.0.0.1:9", 1);
        auto world = sim::defaultWorld();
        world.faults["admin.answer"] = {"cancel", std::nullopt};
        root = roottest::openRoot(loop, world, "wheel.json");
        ASSERT_TRUE(root);
        root->appDelegate().startDisplayServices();
        advance(5);
    }
    void TearDown() override {
        if (root && root->panelController()) root->panelController()->closePanel(false);
        settle();
        RootFixture::TearDown();
        unsetenv("LUMAREN_SERVICE_URL");
    }
    PanelController& panel() { return *root->panelController(); }

    // The world as the machine keeps it and the files the app writes, once what a change
    // started has landed.
    std::string state() {
        advance(1);
        platform::Activity::waitQuiescent();
        settle();
        std::string out = sim::worldToJson(machine().world()).dump();
        for (const auto& file :
             {platform::UserDefaults::defaultFile(), root->presetService().fileURL()})
            if (std::filesystem::exists(file)) out += "\n" + testing::readFile(file);
        return out;
    }

    // One notch down (-1) or up (1), over the middle of the control.
    static void notch(QWidget& over, int direction) {
        const QPointF at(over.width() / 2.0, over.height() / 2.0);
        QWheelEvent e(at, over.mapToGlobal(at), QPoint(), QPoint(0, 120 * direction), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&over, &e);
    }

    // The wheel over every control of `window` a hand can reach: shown, and in view once
    // `bringIntoView` has scrolled to it. In the panel, `column` is the column's viewport and
    // `columnOffset` how far it is scrolled.
    void wheelOverEachControl(QWidget& window, const std::string& where,
                              const std::function<void(QWidget&)>& bringIntoView,
                              const std::function<double()>& columnOffset = {},
                              QWidget* column = nullptr) {
        std::vector<QPointer<QWidget>> controls;
        for (auto* w : window.findChildren<QWidget*>())
            if (w->isVisible() && isControl(*w)) controls.emplace_back(w);
        EXPECT_GT(controls.size(), 0u) << where;
        int tried = 0;
        const std::string before = state();
        for (const auto& control : controls) {
            if (!control || !control->isVisible()) continue;
            bringIntoView(*control);
            settle();
            if (!control || control->visibleRegion().isEmpty()) continue;
            ++tried;
            const std::string name = where + ": " + nameOf(*control);
            const std::string value = valueOf(*control);
            for (const int direction : {-1, 1}) {
                SCOPED_TRACE(name + (direction < 0 ? ", down" : ", up"));
                // The nearest area that has room that way scrolls, and no other.
                const auto areas = areasAround(*control);
                std::vector<int> values;
                QAbstractScrollArea* scrolls = nullptr;
                for (auto* area : areas) {
                    auto* bar = area->verticalScrollBar();
                    values.push_back(bar->value());
                    const bool room =
                        direction < 0 ? bar->value() < bar->maximum() : bar->value() > 0;
                    if (!scrolls && room && area->isEnabled()) scrolls = area;
                }
                const double offset = columnOffset ? columnOffset() : 0;
                const bool inColumn = column && column->isAncestorOf(control);
                notch(*control, direction);
                settle();
                if (!control) break;
                for (std::size_t i = 0; i < areas.size(); ++i) {
                    const int now = areas[i]->verticalScrollBar()->value();
                    if (areas[i] != scrolls)
                        EXPECT_EQ(now, values[i]) << "a scroll area it should leave scrolled";
                    else if (direction < 0)
                        EXPECT_GT(now, values[i]) << "the page around it did not scroll";
                    else
                        EXPECT_LT(now, values[i]) << "the page around it did not scroll";
                }
                if (columnOffset) {
                    const auto* doc = root->panelController()->canvas().doc();
                    const double overflow = doc->height() - column->height();
                    const double expected =
                        !inColumn ? offset : std::clamp(offset - 30.0 * direction, 0.0, overflow);
                    EXPECT_EQ(columnOffset(), expected) << "the column";
                }
                EXPECT_EQ(valueOf(*control), value) << "the control moved";
            }
            EXPECT_EQ(state(), before) << name << " changed the world";
            if (HasFailure()) return;
        }
        EXPECT_GT(tried, 0) << where;
    }
};

// One row per place: the panel, then each settings page in the sidebar's order, with the
// virtual-display sheet after its page.
TEST_F(Wheel, OverEveryControlItScrollsWhatIsAroundItAndChangesNothing) {
    struct Place {
        std::string name;
        // Shows the place; its window.
        std::function<QWidget*()> open;
    };
    std::vector<Place> table;
    table.push_back({"panel", [this]() -> QWidget* {
                         if (!machine().clickItem("1", "", false, 0, false)) return nullptr;
                         advance(1);
                         auto& state = root->panelContent()->state();
                         PanelSectionState::DisplaySet all;
                         for (const auto& d : panel().visibleDisplays()) all.insert(d->displayID);
                         for (auto flag : PanelSectionState::kFlags) state.*flag = true;
                         for (auto set : PanelSectionState::kOpenSets) state.*set = all;
                         advance(1);
                         auto* content = panel().panel()->contentView();
                         for (auto* list : viewsUnder<PresetListView>(*content))
                             list->model().setShowingNewForm(true);
                         advance(1);
                         panel().canvas().measureAll();
                         panel().canvas().snapToTargets();
                         advance(1);
                         return content;
                     }});
    auto& settings = root->settingsWindow();
    for (const auto& row : PreferencesSidebar::rows()) {
        const std::string page = row.page;
        table.push_back({page, [this, &settings, page]() -> QWidget* {
                             if (panel().isPanelShown()) panel().closePanel(false);
                             settings.show(page);
                             advance(1);
                             advance(1);
                             QWidget* window = settings.window();
                             if (!window) return nullptr;
                             // At its smallest, so that most pages have room to scroll.
                             window->resize(window->minimumSize());
                             advance(1);
                             for (auto* list : viewsUnder<PresetListView>(*window))
                                 if (list->isVisible()) list->model().setShowingNewForm(true);
                             advance(1);
                             return window;
                         }});
        if (page == "virtual")
            table.push_back({"virtual display sheet", [this, &settings]() -> QWidget* {
                                 for (auto* tab :
                                      viewsUnder<AdvancedVirtualDisplaysTab>(*settings.window()))
                                     if (tab->isVisible()) {
                                         tab->plusButton()->click();
                                         advance(1);
                                         return tab->sheet();
                                     }
                                 return nullptr;
                             }});
    }

    for (const auto& place : table) {
        SCOPED_TRACE(place.name);
        QWidget* window = place.open();
        ASSERT_NE(window, nullptr);
        if (place.name == "panel") {
            auto& canvas = panel().canvas();
            ASSERT_GT(canvas.doc()->height(), canvas.viewport()->height() + 200)
                << "no room to scroll";
            wheelOverEachControl(
                *window, place.name, [&](QWidget& control) { canvas.reveal(control); },
                [&] { return canvas.scrollOffset(); }, canvas.viewport());
        } else {
            wheelOverEachControl(*window, place.name, [](QWidget& control) {
                for (auto* area : areasAround(control))
                    if (auto* scroll = qobject_cast<QScrollArea*>(area))
                        scroll->ensureWidgetVisible(&control, 0, 0);
            });
        }
        if (auto* sheet = qobject_cast<QDialog*>(window)) {
            sheet->reject();
            advance(1);
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace lumaren
