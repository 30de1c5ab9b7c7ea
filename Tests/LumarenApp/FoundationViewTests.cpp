// The view foundation's panel helpers: the spring and fades on virtual time, the theme's panel
// colours, the panel's symbols, keyed rows, the switch and the spinner.
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "LumarenApp/RootTestSupport.hpp"
#include "LumarenApp/views/foundation/FormPicker.hpp"
#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/PublishedWindow.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/WindowElements.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "Platform/Runtime/Log.hpp"
#include "Platform/Runtime/ManualMainLoop.hpp"
#include "Platform/Sim/DefaultWorld.hpp"
#include "Platform/Sim/Machine.hpp"
#include "Support/GoldenImage.hpp"
#include "Support/Settle.hpp"

namespace lumaren {
namespace {

TEST(SpringCurveTest, PanelResizeIsTheCriticallyDampedFrameSpring) {
    EXPECT_DOUBLE_EQ(kPanelResize.omega, 12.5 * std::numbers::pi);
    EXPECT_NEAR(kPanelResize.omega, 39.269908169872416, 1e-12);
    EXPECT_EQ(kPanelResize.dampingFraction, 1.0);
}

// Each shape of spring: where it starts, whether it passes the target, that it comes to rest,
// and that its velocity is the derivative of its position.
TEST(SpringCurveTest, Shapes) {
    const struct {
        SpringCurve curve;
        double from, target, v0;
        bool passesTarget;
        bool dipsBelowStart;
    } cases[] = {
        {kPanelResize, 0, 100, 0, false, false},
        {kPanelResize, 100, 0, 0, false, false},
        {kPanelResize, 0, 100, -500, false, true},
        {SpringCurve::fromResponse(0.5, 0.5), 0, 100, 0, true, false},
        {SpringCurve::fromResponse(0.2, 2.0), 0, 100, 0, false, false},
        {kPanelResize, 40, 40, 0, false, false},
    };
    for (const auto& c : cases) {
        const auto start = c.curve.at(0, c.from, c.target, c.v0);
        EXPECT_NEAR(start.value, c.from, 1e-9);
        EXPECT_NEAR(start.velocity, c.v0, 1e-9);
        bool passed = false, dipped = false;
        const double sign = c.target >= c.from ? 1 : -1;
        for (double t = 0; t < 3; t += 0.001) {
            const auto s = c.curve.at(t, c.from, c.target, c.v0);
            passed |= sign * (s.value - c.target) > 1e-6;
            dipped |= sign * (s.value - c.from) < -1e-6;
            const double h = 1e-6;
            const auto ahead = c.curve.at(t + h, c.from, c.target, c.v0);
            const auto behind = c.curve.at(t - h, c.from, c.target, c.v0);
            EXPECT_NEAR((ahead.value - behind.value) / (2 * h), s.velocity, 1e-3);
        }
        EXPECT_EQ(passed, c.passesTarget) << c.from << "->" << c.target << " v0 " << c.v0;
        EXPECT_EQ(dipped, c.dipsBelowStart) << c.from << "->" << c.target << " v0 " << c.v0;
        EXPECT_NEAR(c.curve.at(3, c.from, c.target, c.v0).value, c.target, 1e-3);
    }
}

struct AnimatorTest : ::testing::Test {
    platform::ManualMainLoop loop;
    std::vector<double> values;
    int settled = 0;

    void watch(SpringAnimator& a) {
        a.onValue = [this](double v) { values.push_back(v); };
        a.onSettle = [this] { ++settled; };
    }
};

TEST_F(AnimatorTest, AFlightRisesMonotonicallyAndSettlesOnTheTarget) {
    SpringAnimator a(loop, kPanelResize, 0.25);
    watch(a);
    a.animateTo(100);
    EXPECT_TRUE(values.empty());  // the first value comes a frame later
    loop.advance(SpringAnimator::kFrameInterval);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_GT(values[0], 0);
    loop.advance(1);
    EXPECT_EQ(values.back(), 100);
    EXPECT_EQ(settled, 1);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_FALSE(a.active());
    EXPECT_EQ(loop.pendingCount(), 0u);  // no timer left running
    EXPECT_EQ(a.velocity(), 0);
}

TEST_F(AnimatorTest, EdgeCases) {
    SpringAnimator a(loop);
    watch(a);
    // The value it already holds: nothing moves, no timer.
    a.animateTo(0);
    loop.advance(0.5);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(loop.pendingCount(), 0u);

    // A new target mid-flight keeps the motion: heading for 100, then sent back to 0, it first
    // keeps rising.
    a.animateTo(100);
    loop.advance(0.03);
    const double before = a.value();
    ASSERT_GT(a.velocity(), 0);
    a.animateTo(0);
    loop.advance(SpringAnimator::kFrameInterval);
    EXPECT_GT(a.value(), before);
    loop.advance(1);
    EXPECT_EQ(a.value(), 0);
    EXPECT_EQ(settled, 1);  // one flight, redirected

    // stop(): no settle, no further values.
    a.animateTo(50);
    loop.advance(0.02);
    a.stop();
    const auto count = values.size();
    loop.advance(1);
    EXPECT_EQ(values.size(), count);
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(a.velocity(), 0);

    // jumpTo(): at once, no flight.
    a.jumpTo(7);
    EXPECT_EQ(values.back(), 7);
    EXPECT_FALSE(a.active());
}

TEST_F(AnimatorTest, EaseOutFades) {
    EaseOutFade fade(loop);
    std::vector<double> alphas;
    int done = 0;
    fade.run(
        0, 1, 0.12, [&](double v) { alphas.push_back(v); }, [&] { ++done; });
    loop.advance(0.06);
    ASSERT_FALSE(alphas.empty());
    // Eased out: past the middle at half time.
    EXPECT_GT(alphas.back(), 0.5);
    EXPECT_LT(alphas.back(), 1);
    // The frame after the duration ends it, on the end value exactly.
    loop.advance(0.06 + SpringAnimator::kFrameInterval);
    EXPECT_EQ(alphas.back(), 1);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(std::is_sorted(alphas.begin(), alphas.end()));
    EXPECT_EQ(loop.pendingCount(), 0u);

    // No duration: the end value and the end at once.
    fade.run(
        1, 0, 0, [&](double v) { alphas.push_back(v); }, [&] { ++done; });
    EXPECT_EQ(alphas.back(), 0);
    EXPECT_EQ(done, 2);

    // A run replaced by another never reports its end.
    fade.run(0, 1, 0.18, {}, [&] { done += 10; });
    loop.advance(0.05);
    fade.run(fade.value(), 0, 0.18, {}, [&] { ++done; });
    loop.advance(0.5);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(fade.value(), 0);
}

TEST(ThemeTest, PanelColoursFollowTheAppearance) {
    const Theme light{false}, dark{true};
    // Captions: an opaque grey 0.4 in the light look, the secondary colour in the dark one;
    // group titles: the same grey, and white at 40 % in the dark look.
    EXPECT_EQ(light.secondaryReadable(), Theme::white(0.4));
    EXPECT_EQ(dark.secondaryReadable(), dark.secondary());
    EXPECT_EQ(light.groupHeader(), Theme::white(0.4));
    EXPECT_EQ(dark.groupHeader(), Theme::white(1, 0.4));
    EXPECT_NE(light.tint(Theme::Tint::blue), dark.tint(Theme::Tint::blue));
    const ThemeColor named = Theme::Tint::green, fixed = QColor(Qt::magenta);
    EXPECT_EQ(named.resolve(dark), dark.tint(Theme::Tint::green));
    EXPECT_EQ(fixed.resolve(dark), QColor(Qt::magenta));
    EXPECT_EQ(Theme::body().pixelSize(), 13);
    EXPECT_EQ(Theme::caption().pixelSize(), 10);
}

TEST(ThemeTest, TakesThePlatformsAppearance) {
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock(), sim::defaultWorld());
    for (bool dark : {true, false}) {
        machine.screenEffects().setDarkLegacy(dark);
        EXPECT_EQ(Theme::fromAppearance(machine.screenEffects()).dark, dark);
    }
}

TEST(SymbolIconsTest, PanelSymbols) {
    EXPECT_EQ(SymbolIcons::iconName("sparkles.tv"), "tv");
    EXPECT_EQ(SymbolIcons::iconName("cup.and.saucer.fill"), "cup-hot-fill");
    for (const char* name :
         {"sparkles.tv", "cup.and.saucer.fill", "cup.and.saucer", "chevron.right", "sun.min",
          "arrow.down.to.line", "wrench.and.screwdriver.fill", "display.2", "rectangle.3.offgrid",
          "gearshape.fill", "gearshape", "checkmark", "wrench.and.screwdriver"})
        EXPECT_TRUE(SymbolIcons::hasSymbol(name)) << name;
    EXPECT_FALSE(SymbolIcons::hasSymbol("no.such.symbol"));
    EXPECT_FALSE(SymbolIcons::hasSymbol(""));
}

// Each symbol is drawn with the weight its name gives: a ".fill" (or "filled") name filled, every
// other in outline, so a row of badges reads in one weight. Measured as the share of the ink that
// lies deeper than half a stroke's width inside it: filled areas have it, strokes do not (the
// set's filled icons come out at 0.29 and more, its outlines at 0.40 and less).
TEST(SymbolIconsTest, EachIconHasTheWeightItsNameGives) {
    constexpr int kSize = 128, kDepth = 5;
    const auto solidShare = [](const QImage& image) {
        const auto inked = [&](int x, int y) {
            return x >= 0 && y >= 0 && x < kSize && y < kSize && qAlpha(image.pixel(x, y)) > 128;
        };
        long ink = 0, deep = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                if (!inked(x, y)) continue;
                ++ink;
                bool inside = true;
                for (int dy = -kDepth; dy <= kDepth && inside; ++dy)
                    for (int dx = -kDepth; dx <= kDepth && inside; ++dx)
                        if (dx * dx + dy * dy <= kDepth * kDepth && !inked(x + dx, y + dy))
                            inside = false;
                if (inside) ++deep;
            }
        return ink ? double(deep) / double(ink) : 0.0;
    };
    for (const auto& name : SymbolIcons::symbols()) {
        const auto image = SymbolIcons::image(name, kSize, Qt::black);
        ASSERT_FALSE(image.isNull()) << name;
        const bool filled = name.ends_with(".fill") || name.ends_with(".filled");
        const double solid = solidShare(image);
        if (filled)
            EXPECT_GE(solid, 0.25) << name << " is drawn in outline";
        else
            EXPECT_LE(solid, 0.45) << name << " is drawn filled";
    }
    // An inactive game-controller badge shows the outline.
    EXPECT_TRUE(SymbolIcons::hasSymbol("gamecontroller"));
    EXPECT_EQ(MenuItemIcon::symbolName("gamecontroller.fill", false), "gamecontroller");
}

TEST(KeyedRowsTest, RowsAreKeptByKey) {
    KeyedRows rows;
    int made = 0;
    std::map<std::string, int> refreshed;
    const auto row = [&](std::string key) {
        return KeyedRows::Row{key,
                              [&made, key] {
                                  ++made;
                                  return new QLabel(QString::fromStdString(key));
                              },
                              [&refreshed, key](QWidget&) { ++refreshed[key]; }};
    };
    rows.setRows({row("a"), row("b"), row("c")});
    EXPECT_EQ(made, 3);
    auto* a = rows.widget("a");
    auto* c = rows.widget("c");
    QPointer<QWidget> b = rows.widget("b");

    // Reordered, one gone, one new: the kept widgets come back, in the new order.
    rows.setRows({row("c"), row("d"), row("a")});
    EXPECT_EQ(made, 4);
    EXPECT_EQ(rows.widget("a"), a);
    EXPECT_EQ(rows.widget("c"), c);
    EXPECT_EQ(rows.widget("b"), nullptr);
    EXPECT_EQ(rows.keys(), (std::vector<std::string>{"c", "d", "a"}));
    EXPECT_EQ(refreshed, (std::map<std::string, int>{{"a", 1}, {"c", 1}}));
    auto* layout = rows.layout();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layout->itemAt(i)->widget(), rows.widget(rows.keys()[i]));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.isNull());

    // A duplicate key: the first row keeps it, the second is dropped and logged.
    rows.setRows({row("x"), row("a"), row("x")});
    EXPECT_EQ(rows.keys(), (std::vector<std::string>{"x", "a"}));
    EXPECT_EQ(made, 5);
    EXPECT_EQ(rows.widget("a"), a);
    const auto lines = platform::Log::readBack(20);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("duplicate key x") != std::string::npos;
    }));
}

TEST(SwitchControlTest, AnAccessibleSwitchWhoseKnobSlides) {
    platform::ManualMainLoop loop;
    SwitchControl s(loop, "Launch at login");
    s.show();
    auto* a = QAccessible::queryAccessibleInterface(&s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), "Launch at login");
    EXPECT_TRUE(a->state().checkable);
    EXPECT_FALSE(a->state().checked);
    EXPECT_EQ(s.size(), QSize(32, 18));
    s.click();
    EXPECT_TRUE(s.isChecked());
    EXPECT_TRUE(a->state().checked);
    EXPECT_EQ(s.knobPosition(), 0);  // it slides on the next frames
    loop.advance(0.05);
    EXPECT_GT(s.knobPosition(), 0);
    EXPECT_LT(s.knobPosition(), 1);
    loop.advance(1);
    EXPECT_EQ(s.knobPosition(), 1);
    // Set while hidden: the knob is there at once.
    s.hide();
    s.setChecked(false);
    EXPECT_EQ(s.knobPosition(), 0);
    s.setEnabled(false);
    s.click();
    EXPECT_FALSE(s.isChecked());
}

// A title wider than the picker ends in "…" where it is cut; a short one stands whole. The open
// menu still shows every title whole.
TEST(FormPickerTest, ALongTitleEndsInAnEllipsis) {
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    for (const char* title : {"Apple XDR Display (P3-1600 nits)", "sRGB IEC61966-2.1"}) {
        auto* box = new QComboBox(&row);
        box->addItem(QString::fromUtf8(title));
        FormPicker::shape(*box);
        layout->addWidget(box);
    }
    row.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(lumaren::testing::GoldenImage::matches(row.grab().toImage(), "form-picker-titles"));
}

TEST(SpinnerTest, TurnsOnTheLoopOnlyWhileShown) {
    platform::ManualMainLoop loop;
    Spinner s(loop, "Applying");
    auto* a = QAccessible::queryAccessibleInterface(&s);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    EXPECT_EQ(a->text(QAccessible::Name), "Applying");
    loop.advance(1);
    EXPECT_EQ(s.phase(), 0);
    EXPECT_FALSE(s.spinning());
    s.show();
    loop.advance(Spinner::kPeriod / Spinner::kSpokes * 5);
    EXPECT_EQ(s.phase(), 5);
    s.hide();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.advance(1);
    EXPECT_EQ(s.phase(), 5);
}

// What the window list's accessibility clients read: named views in the root's coordinates,
// nested ones too; hidden, empty-sized and nameless views are left out.
TEST(WindowElementsTest, NamedShownViewsFramedInTheRoot) {
    QWidget root;
    root.resize(300, 200);
    auto* row = new QWidget(&root);
    row->setGeometry(10, 40, 280, 32);
    row->setAccessibleName(QStringLiteral("Tools"));
    auto* button = new QPushButton(QStringLiteral("Show all resolutions"), row);
    button->setGeometry(100, 4, 120, 24);
    auto* hidden = new QLabel(QStringLiteral("Hidden"), &root);
    hidden->setGeometry(0, 0, 50, 20);
    hidden->hide();
    auto* empty = new QLabel(QStringLiteral("Empty"), &root);
    empty->setGeometry(0, 100, 0, 20);
    auto* plain = new QWidget(&root);
    plain->setGeometry(0, 150, 30, 30);
    auto* label = new QLabel(QStringLiteral("  Night   Shift "), plain);
    label->setGeometry(5, 5, 20, 10);

    const auto elements = windowElements(root);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0].name, "Tools");
    EXPECT_EQ(elements[0].frame, (platform::Rect{{10, 40}, {280, 32}}));
    EXPECT_EQ(elements[1].name, "Show all resolutions");
    EXPECT_EQ(elements[1].frame, (platform::Rect{{110, 44}, {120, 24}}));
    EXPECT_EQ(elements[2].name, "Night Shift");
    EXPECT_EQ(elements[2].frame, (platform::Rect{{5, 155}, {20, 10}}));
}

// A closed section keeps its rows at their size in a holder of no height, and a list clips a
// row half scrolled out: the first is not on screen and is left out, the second is framed by
// the part that shows, so a click at its middle lands on it.
TEST(WindowElementsTest, ViewsClippedByTheirAncestorsShowOnlyTheirShownPart) {
    QWidget root;
    root.resize(300, 200);
    auto* closed = new QWidget(&root);
    closed->setGeometry(0, 20, 300, 0);
    auto* hiddenRow = new QLabel(QStringLiteral("Resolution, collapsed"), closed);
    hiddenRow->setGeometry(0, 0, 300, 32);
    auto* list = new QWidget(&root);
    list->setGeometry(0, 40, 300, 50);
    auto* cut = new QLabel(QStringLiteral("2560 \u00d7 1440"), list);
    cut->setGeometry(0, 30, 300, 40);
    auto* inside = new QLabel(QStringLiteral("HiDPI"), cut);
    inside->setGeometry(0, 25, 100, 10);
    auto* past = new QLabel(QStringLiteral("Off the window"), &root);
    past->setGeometry(0, 210, 300, 20);

    const auto elements = windowElements(root);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].name, "2560 \u00d7 1440");
    EXPECT_EQ(elements[0].frame, (platform::Rect{{0, 70}, {300, 20}}));
}

// A window's elements and picture are what it draws, whenever its layout changed: a row that
// grows or shows above a button in a scrolled page, or the button's new title, after the window
// was listed. Asked at once, before the loop turns, the tools find the change laid out; and a
// press at the middle the tools list lands on the button.
TEST(PublishedWindowTest, ElementsAndPictureShowTheLayoutAsItIsNow) {
    const struct {
        const char* what;
        const char* name;  // the button's element once the change is made
        std::function<void(QLabel& row, QLabel& notice, QPushButton& button)> change;
    } cases[] = {
        {"a row above grows", "Disconnect",
         [](QLabel& row, QLabel&, QPushButton&) {
             row.setText("Refused:\nit would leave\nno display");
         }},
        {"a row above shows", "Disconnect",
         [](QLabel&, QLabel& notice, QPushButton&) { notice.show(); }},
        {"the button is titled anew", "Connect the display again",
         [](QLabel&, QLabel&, QPushButton& button) {
             button.setText("Connect the display again");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ManualMainLoop loop;
        sim::Machine machine(loop.clock(), sim::defaultWorld());
        QWidget window;
        window.setGeometry(100, 300, 400, 300);
        auto* scroll = new QScrollArea(&window);
        scroll->setWidgetResizable(true);
        (new QVBoxLayout(&window))->addWidget(scroll);
        auto* page = new QWidget;
        auto* rows = new QVBoxLayout(page);
        // The row sits in a box of its own, as a page's rows sit in their cards: its growth
        // reaches the page's layout a pass later.
        auto* card = new QWidget;
        auto* row = new QLabel("Connection", card);
        (new QVBoxLayout(card))->addWidget(row);
        auto* notice = new QLabel("The display is in use");
        notice->hide();
        auto* button = new QPushButton("Disconnect");
        int clicks = 0;
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        rows->addWidget(card);
        rows->addWidget(notice);
        rows->addWidget(button);
        rows->addStretch();
        scroll->setWidget(page);
        window.show();
        auto& list = machine.windowList();
        PublishedWindow published(
            {.window = window, .list = list, .loop = loop, .title = "Lumaren settings"});
        testing::settle(loop);
        // x y width height, in the window.
        const auto listed = [&]() -> std::string {
            for (const auto& e : list.windowElements(published.number()))
                if (e.name == c.name)
                    return QStringLiteral("%1 %2 %3 %4")
                        .arg(e.frame.origin.x)
                        .arg(e.frame.origin.y)
                        .arg(e.frame.size.width)
                        .arg(e.frame.size.height)
                        .toStdString();
            return "not listed";
        };
        const auto drawn = [&] {
            const QRect at(button->mapTo(&window, QPoint(0, 0)), button->size());
            return QStringLiteral("%1 %2 %3 %4")
                .arg(at.x())
                .arg(at.y())
                .arg(at.width())
                .arg(at.height())
                .toStdString();
        };
        const int before = button->mapTo(&window, QPoint(0, 0)).y();

        c.change(*row, *notice, *button);
        const auto atOnce = listed();
        testing::settle(loop);
        if (c.name == std::string("Disconnect")) {
            EXPECT_GT(button->mapTo(&window, QPoint(0, 0)).y(), before);
        }
        EXPECT_EQ(atOnce, drawn()) << "asked at once";
        EXPECT_EQ(listed(), drawn());
        platform::WindowImage image;
        ASSERT_TRUE(list.captureWindow(published.number(), image));
        EXPECT_TRUE(QImage::fromData(image.png.data(), int(image.png.size()), "PNG")
                        .convertToFormat(QImage::Format_ARGB32) ==
                    window.grab().toImage().convertToFormat(QImage::Format_ARGB32))
            << "the capture is not what the window draws";

        // A person's click at the middle of what the tools list.
        double x = 0, y = 0, width = 0, height = 0;
        std::istringstream(listed()) >> x >> y >> width >> height;
        const platform::Point middle{published.frame().origin.x + x + width / 2,
                                     published.frame().origin.y + y + height / 2};
        machine.mouseButton(middle, true, false);
        machine.mouseButton(middle, false, false);
        testing::settle(loop);
        EXPECT_EQ(clicks, 1) << "the press missed the button";
    }
}

// A pick list's open list is listed as a menu is, its entries by their text where they are
// drawn; a person's click at the middle the tools list for one picks it and closes the list.
TEST(PublishedWindowTest, AnOpenPickListListsItsEntriesAndAClickOnOnePicksIt) {
    platform::ManualMainLoop loop;
    sim::Machine machine(loop.clock(), sim::defaultWorld());
    QWidget window;
    window.setGeometry(100, 300, 400, 200);
    auto* box = new QComboBox(&window);
    box->setAccessibleName(QStringLiteral("On-screen display"));
    box->addItems(
        {QStringLiteral("Automatic"), QStringLiteral("System bezel"), QStringLiteral("Off")});
    box->setGeometry(150, 40, 220, 24);
    window.show();
    auto& list = machine.windowList();
    PublishedWindow published({.window = window,
                               .list = list,
                               .loop = loop,
                               .title = "Lumaren settings",
                               .childWindows = true});
    testing::settle(loop);
    ASSERT_TRUE(roottest::pressOn(loop, machine, *box));
    const auto opened = roottest::listedWindow(machine, "menu");
    ASSERT_TRUE(opened) << "the list did not open";
    std::vector<std::string> names;
    for (const auto& e : opened->elements) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Automatic", "System bezel", "Off"}));

    const auto off = opened->middleOf("Off");
    ASSERT_TRUE(off);
    ASSERT_TRUE(roottest::pressEntryAt(loop, machine, *off));
    EXPECT_EQ(box->currentText(), QStringLiteral("Off"));
    EXPECT_FALSE(box->view()->window()->isVisible()) << "the list stayed open";
}

}  // namespace
}  // namespace lumaren
