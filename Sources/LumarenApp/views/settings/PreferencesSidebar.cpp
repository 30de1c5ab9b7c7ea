/*
 * Builds the two halves of the settings window: a column of page rows, and a pane whose title
 * stays while the content under it is replaced. A click goes through pick() into the selection,
 * whose change signal leads to pageChanged() and rebuildContent(); composePage() then fills a new
 * column from the view slots. A changed display list, input availability or look remakes the same
 * page through rebuildKeepingDisplaysTab(), which carries open sheets and the keyboard focus over.
 * Callbacks that may come after the widget is gone hold a weak reference to alive_ and check it
 * first.
 */
#include "LumarenApp/views/settings/PreferencesSidebar.hpp"

#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/KeyboardFocus.hpp"
#include "LumarenApp/views/foundation/OverlayScrollBar.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/settings/AdvancedDisplayPage.hpp"
#include "LumarenApp/views/settings/AdvancedDisplaysTab.hpp"
#include "LumarenApp/views/settings/SettingsGroup.hpp"
#include "LumarenApp/views/settings/SettingsText.hpp"
#include "VyApp/Bundle.hpp"

namespace lumaren {

namespace {

constexpr int kRowPadding = 6;
constexpr int kIconWidth = 22;
constexpr int kIconSize = 15;
constexpr int kRowSpacing = 2;
constexpr int kColumnPadding = 8;
constexpr int kLabelGap = 8;  // the stack's default spacing between icon and title
constexpr double kRowRadius = 6;
constexpr double kHighlightOpacity = 0.16;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Adds a view a slot made; nothing for none.
void add(QVBoxLayout& column, QWidget* view) {
    if (view) column.addWidget(view);
}

// A form row inside a card: the row padding the display pages' rows take.
constexpr int kCardRowPaddingH = 10;
constexpr int kCardRowPaddingV = 6;

// The content becomes a child of the returned row; the row itself has no parent until the caller
// puts it in a card.
QWidget* cardRow(QWidget* content) {
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(kCardRowPaddingH, kCardRowPaddingV, kCardRowPaddingH,
                               kCardRowPaddingV);
    layout->addWidget(content);
    return row;
}

}  // namespace

// One section row: the symbol in a 22-wide frame, the title, the rest free; the whole row is
// the button. The selected row sits on an accent-tinted rounded rectangle.
class PreferencesSidebar::RowButton final : public QAbstractButton {
public:
    // Keeps a reference to the row, not a copy: it has to come from the static table in rows(),
    // which outlives the buttons. The page identifier doubles as the object name.
    RowButton(const Row& row, QString title, const Theme& theme, QWidget* parent)
        : QAbstractButton(parent), row_(row), theme_(theme) {
        setText(title);
        setAccessibleName(title);
        setObjectName(QString::fromLatin1(row.page));
        setFont(Theme::body());
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    const Row& row() const { return row_; }
    bool selected() const { return selected_; }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        update();
    }
    void setSelected(bool selected) {
        if (selected_ == selected) return;
        selected_ = selected;
        update();
    }

    // Width is 12 of padding, 22 for the icon frame, 8 of gap and the title: a title 50 wide gives
    // 92. Height is 12 plus the taller of the font and 17 (the icon size plus 2), and the fixed
    // vertical policy holds the row to it.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {kRowPadding * 2 + kIconWidth + kLabelGap + metrics.horizontalAdvance(text()),
                kRowPadding * 2 + std::max(metrics.height(), kIconSize + 2)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The highlight is filled first, so that the symbol and the title are drawn over it.
        if (selected_) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
            auto tint = theme_.accent();
            tint.setAlphaF(float(kHighlightOpacity));
            p.fillPath(path, tint);
        }
        const QRectF icon(kRowPadding, 0, kIconWidth, height());
        SymbolIcons::draw(p, row_.symbol, icon, kIconSize, theme_.primary());
        p.setPen(theme_.primary());
        p.setFont(font());
        // QRectF's right() is x plus width, here 6 + 22 = 28, so titles start at 36 whatever their
        // symbol, and the label rectangle ends at the button's right edge.
        const QRectF label(icon.right() + kLabelGap, 0, width() - icon.right() - kLabelGap,
                           height());
        p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    const Row& row_;
    Theme theme_;
    bool selected_ = false;
};

// The sidebar's rows from top to bottom. The first field is the identifier that the selection, the
// saved setting and composePage() use, so renaming one means changing it there too; the second is
// a localizable key. The count is part of the return type and has to change along with the table.
const std::array<PreferencesSidebar::Row, 19>& PreferencesSidebar::rows() {
    static const std::array<Row, 19> table{{
        {"general", "General", "gearshape"},
        {"displays", "Displays", "display"},
        {"clear", "HiDPI Scaling", "display.2"},
        {"resolution", "Resolution", "aspectratio"},
        {"brightness", "Brightness", "sun.max"},
        {"xdr", "Extra Brightness", "sun.max.fill"},
        {"volume", "Volume", "speaker.wave.2"},
        {"colors", "Colors and Picture", "paintpalette"},
        {"arrangement", "Arrangement", "rectangle.2.swap"},
        {"virtual", "Virtual Displays", "display.2"},
        {"presets", "Presets", "bookmark"},
        {"shortcuts", "Keyboard Shortcuts", "keyboard"},
        {"tools", "Tools", "wrench.and.screwdriver"},
        {"cli", "Command Line Tool", "terminal"},
        {"updates", "Updates", "arrow.down.circle"},
        {"feedback", "Feedback", "bubble.left"},
        {"privacy", "Privacy", "hand.raised"},
        {"advanced", "Advanced", "gearshape.2"},
        {"about", "About", "info.circle"},
    }};
    return table;
}

// Pages that begin with the general tab. Some have more below it: "brightness" and "volume" are
// per-display pages as well, and "displays" has its own branch in composePage().
const std::array<const char*, 5>& PreferencesSidebar::generalPages() {
    static const std::array<const char*, 5> pages{"general", "brightness", "volume", "displays",
                                                  "cli"};
    return pages;
}

// Returns the key, not the translated text; callers pass it through text(). An identifier without
// a row falls back to "General".
std::string PreferencesSidebar::title(const std::string& page) {
    for (const auto& row : rows())
        if (page == row.page) return row.title;
    return "General";
}

// Pages made of one group per listed display; which displays are listed differs by page and is
// decided in composePerDisplayPage().
bool PreferencesSidebar::isPerDisplayPage(const std::string& page) {
    static const std::array<const char*, 7> pages{"clear",  "resolution", "brightness", "xdr",
                                                  "volume", "colors",     "tools"};
    return std::any_of(pages.begin(), pages.end(), [&page](const char* p) { return page == p; });
}

// The theme is read from d_, since the parameter has been moved from by then. With fullHeight the
// column and the page are laid out at their whole height without scroll areas of their own for the
// page; otherwise both halves scroll.
PreferencesSidebar::PreferencesSidebar(Dependencies dependencies, bool fullHeight, QWidget* parent)
    : QWidget(parent),
      d_(std::move(dependencies)),
      fullHeight_(fullHeight),
      theme_(d_.theme ? d_.theme() : Theme{}) {
    setObjectName(QStringLiteral("PreferencesSidebar"));
    setMinimumSize(kMinimumWidth, fullHeight_ ? kFullMinimumHeight : kMinimumHeight);
    setAutoFillBackground(true);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The sidebar column.
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("sidebarColumn"));
    auto* rowsLayout = new QVBoxLayout(column);
    rowsLayout->setContentsMargins(kColumnPadding, kColumnPadding, kColumnPadding, kColumnPadding);
    rowsLayout->setSpacing(kRowSpacing);
    for (const auto& row : rows()) {
        auto* button = new RowButton(row, q(text(row.title)), theme_, column);
        // Copied into the handler as a string, so that pick() gets a value that does not depend on
        // the button.
        const std::string page = row.page;
        QObject::connect(button, &QAbstractButton::clicked, this, [this, page] { pick(page); });
        rowsLayout->addWidget(button);
        rowButtons_.push_back(button);
    }
    // Takes the spare height, so that the rows stay together at the top.
    rowsLayout->addStretch(1);
    auto* sidebar = new QScrollArea;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFrameShape(QFrame::NoFrame);
    sidebar->setWidgetResizable(true);
    sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sidebar->setWidget(column);
    sidebar->setFixedWidth(kSidebarWidth);
    outer->addWidget(sidebar, 0, Qt::AlignTop);
    // At full height the column's size hint becomes the minimum height, so the rows fit without a
    // scroll bar. Otherwise the sidebar scrolls, and its overlay bar is kept to be retinted when
    // the look changes.
    if (fullHeight_) {
        sidebar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        sidebar->setMinimumHeight(column->sizeHint().height());
    } else {
        overlayBars_.push_back(OverlayScrollBar::attach(*sidebar, Qt::Vertical, theme_));
    }
    sidebar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // An empty alignment lifts the top alignment given when the sidebar was added; with the
    // expanding policy it then fills the window's height instead of ending at its size hint.
    outer->setAlignment(sidebar, Qt::Alignment());

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    auto palette = divider->palette();
    palette.setColor(QPalette::WindowText, theme_.separator());
    divider->setPalette(palette);
    outer->addWidget(divider);
    // Kept because its colour sits in a palette, which appearanceChanged() has to set again.
    divider_ = divider;

    // The page pane: the title above the page.
    pane_ = new QWidget;
    pane_->setObjectName(QStringLiteral("pagePane"));
    paneLayout_ = new QVBoxLayout(pane_);
    paneLayout_->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    paneLayout_->setSpacing(kPageSpacing);
    title_ = settingsview::label("", settingsview::kTitle, QFont::Bold);
    title_->setObjectName(QStringLiteral("pageTitle"));
    paneLayout_->addWidget(title_);
    // The host stays for the sidebar's whole life; rebuildContent() swaps the page inside it, so
    // the title above and the stretch below keep their places.
    auto* host = new QWidget;
    hostLayout_ = new QVBoxLayout(host);
    hostLayout_->setContentsMargins(0, 0, 0, 0);
    paneLayout_->addWidget(host);
    paneLayout_->addStretch(1);
    if (fullHeight_) {
        outer->addWidget(pane_, 1);
    } else {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("pageScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(pane_);
        overlayBars_.push_back(OverlayScrollBar::attach(*scroll, Qt::Vertical, theme_));
        outer->addWidget(scroll, 1);
    }

    // Whoever changes the selection, a row here or other code, the page follows through this
    // signal; pick() itself does not build anything.
    connections_.push_back(
        d_.selection.page.didChange.connect([this](const std::string&) { pageChanged(); }));
    // A changed display list composes the page again, once for changes that come together.
    connections_.push_back(
        d_.displays.didChange.connect([this](const DisplayList&) { postRebuild(); }));
    // The Tools page lists the monitors that answer DDC/CI: one found to answer (or to fail)
    // after the page was composed gains (or loses) its group.
    if (d_.observeInputAvailability)
        connections_.push_back(d_.observeInputAvailability([this] {
            // Compares with what the page was composed from, so a report that changes nothing
            // about the listed displays causes no rebuild. On other pages the lists are not
            // compared at all.
            if (d_.selection.page.get() == "tools" && inputListedDisplays() != toolsListed_)
                postRebuild();
        }));
    if (d_.observeTheme)
        connections_.push_back(d_.observeTheme([this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock()) appearanceChanged();
        }));
    // The signals tell of changes only; the page selected at the start has to be composed by hand.
    pageChanged();
}

PreferencesSidebar::~PreferencesSidebar() = default;

// Only the switch between light and dark counts: a theme with the same dark flag is ignored. The
// new theme is stored before the rebuild, since rebuildContent() tints the new page from theme_.
void PreferencesSidebar::appearanceChanged() {
    const Theme now = d_.theme ? d_.theme() : Theme{};
    if (now.dark == theme_.dark) return;
    theme_ = now;
    for (auto* button : rowButtons_) button->setTheme(theme_);
    for (auto* bar : overlayBars_) bar->setTheme(theme_);
    auto palette = divider_->palette();
    palette.setColor(QPalette::WindowText, theme_.separator());
    divider_->setPalette(palette);
    // The page's views draw in the look they were made in: the page is made again.
    rebuildKeepingDisplaysTab();
}

void PreferencesSidebar::postRebuild() {
    // exchange() returns the old flag: the first call of a burst posts, the later ones return.
    // Three list changes before the loop's next turn give one rebuild.
    if (std::exchange(rebuildPosted_, true)) return;
    // The task may run after the sidebar is gone; the weak reference tells it so before a member
    // is touched.
    std::weak_ptr<int> alive = alive_;
    d_.loop.post([this, alive] {
        if (!alive.lock()) return;
        // Cleared before the rebuild, so that a change arriving during it posts another one
        // instead of being lost.
        rebuildPosted_ = false;
        // A drop in the "Arrange…" sheet changes the list: the sheet stays open.
        rebuildKeepingDisplaysTab();
    });
}

// Has to apply the same test in the same order as the "tools" case of composePerDisplayPage(): the
// two lists are compared as vectors, so a mere difference in order would count as a change.
// Without the availability callback no display is listed.
std::vector<platform::DisplayID> PreferencesSidebar::inputListedDisplays() const {
    std::vector<platform::DisplayID> out;
    if (!d_.inputAvailable) return out;
    for (const auto& display : d_.displays.get())
        if (display && d_.inputAvailable(*display)) out.push_back(display->displayID);
    return out;
}

namespace {

// The views the same page makes again under the same key: the page, and each display's page
// by its display, so that a control there has the keyboard back (a display's page that is now
// another display's is no place of it).
QString madeAgainKey(const QWidget& view) {
    // The UUID goes into the key, so a page remade for the same display matches even when the
    // list's order has changed. Other views get an empty key.
    if (auto* page = dynamic_cast<const AdvancedDisplayPage*>(&view))
        return QStringLiteral("display ") + q(page->model().display->displayUUID());
    if (view.objectName() == QLatin1String("pageContent")) return QStringLiteral("page");
    return {};
}

}  // namespace

// Remakes the current page without losing what the user has open. The order matters: the
// keyboard's place and the tabs' state are taken while the old page still exists, then the page is
// rebuilt, then the state is restored, and the keyboard is given back last, when the restored
// views are there to receive it.
void PreferencesSidebar::rebuildKeepingDisplaysTab() {
    const KeptKeyboard keyboard(*this, &madeAgainKey);
    std::optional<AdvancedDisplaysTab::Kept> kept;
    if (auto* tab = displaysTab()) {
        kept = tab->kept();
        // The old page goes later; its sheet goes now, or two would show.
        delete tab->sheet();
    }
    // The virtual displays page: the record picked and the creation sheet with its entries.
    std::optional<AdvancedVirtualDisplaysTab::Kept> keptVirtual;
    // Same pattern as above: the state is taken first, since dropping the sheet would take its
    // entries with it.
    if (auto* tab = virtualDisplaysTab()) {
        keptVirtual = tab->kept();
        tab->dropSheet();
    }
    // From here on content_ is the new page, so the lookups below find the new tabs and not the
    // old ones still waiting for deletion.
    rebuildContent();
    // Restoring remakes the tab's own rows: looked up first, not while walking them.
    if (auto* tab = kept ? displaysTab() : nullptr) tab->restore(*kept);
    if (auto* tab = keptVirtual ? virtualDisplaysTab() : nullptr) tab->restore(*keptVirtual);
    if (content_) keyboard.giveBack(*content_);
}

// Searches the current page's whole widget tree and tells the tab by dynamic_cast, since a slot
// hands its view over as a plain QWidget. Null when another page is shown.
AdvancedVirtualDisplaysTab* PreferencesSidebar::virtualDisplaysTab() const {
    if (!content_) return nullptr;
    for (auto* child : content_->findChildren<QWidget*>())
        if (auto* tab = dynamic_cast<AdvancedVirtualDisplaysTab*>(child)) return tab;
    return nullptr;
}

AdvancedDisplaysTab* PreferencesSidebar::displaysTab() const {
    if (!content_) return nullptr;
    for (auto* child : content_->findChildren<QWidget*>())
        if (auto* tab = dynamic_cast<AdvancedDisplaysTab*>(child)) return tab;
    return nullptr;
}

// Without a localizer the key itself is shown, which is why the keys are written as English text.
std::string PreferencesSidebar::text(const std::string& key) const {
    return d_.localize ? d_.localize(key) : key;
}

// Picking the page already shown does nothing: no rebuild, no write, no report. Otherwise the
// selection changes first, then the choice is saved and reported. A selection changed elsewhere is
// shown as well, but not saved or reported from here.
void PreferencesSidebar::pick(const std::string& page) {
    if (d_.selection.page.get() == page) return;
    d_.selection.page.set(page);
    d_.defaults.setString(SettingsSelection::kPageKey, page);
    if (d_.reportOpen) d_.reportOpen(page);
}

QAbstractButton* PreferencesSidebar::rowButton(const std::string& page) const {
    for (auto* button : rowButtons_)
        if (page == button->row().page) return button;
    return nullptr;
}

// Reads the buttons, not the selection, so it tells what is really highlighted. Empty when the
// selected page has no row.
std::optional<std::string> PreferencesSidebar::highlightedRow() const {
    for (auto* button : rowButtons_)
        if (button->selected()) return std::string(button->row().page);
    return std::nullopt;
}

void PreferencesSidebar::pageChanged() {
    const auto& page = d_.selection.page.get();
    // The identifiers in the table are distinct, so at most one row ends up highlighted.
    for (auto* button : rowButtons_) button->setSelected(page == button->row().page);
    const auto shown = q(text(title(page)));
    title_->setText(shown);
    title_->setAccessibleName(shown);
    rebuildContent();
}

// Replaces the content with a new page for the current selection, even if the page is the same
// one. It carries over the keyboard but no sheets or picked records; for those call
// rebuildKeepingDisplaysTab().
void PreferencesSidebar::rebuildContent() {
    // An open form the new page takes over keeps the keyboard it had.
    const KeptKeyboard keyboard(*this);
    if (content_) {
        hostLayout_->removeWidget(content_);
        // Views of the old page may be mid-call (the pick came from a row of the page).
        content_->hide();
        // The old page remains the host's child, hidden, until the event loop deletes it; clearing
        // content_ keeps the tab lookups away from it in the meantime.
        content_->deleteLater();
        content_ = nullptr;
    }
    // Emptied for whichever page comes next; composing "tools" fills it again.
    toolsListed_.clear();
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("pageContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kPageSpacing);
    composePage(d_.selection.page.get(), *column);
    // Every themed view of the page takes the window's look here, so that a control a page
    // made and did not pass the look on to is drawn in it all the same.
    retintTree(*content_, theme_);
    hostLayout_->addWidget(content_);
    ++contentBuilds_;
    keyboard.giveBack(*this);
}

// The general tab's test stands apart from the chain below, so a page can get both parts:
// "brightness" gets the general tab, then its per-display groups, while "general" and "cli" match
// no branch and end after the tab. A slot that makes no view adds nothing.
void PreferencesSidebar::composePage(const std::string& page, QVBoxLayout& column) {
    auto& v = d_.views;
    const auto& general = generalPages();
    if (std::find(general.begin(), general.end(), page) != general.end())
        add(column, SettingsPageViews::make(v.generalTab, page));

    if (page == "displays") {
        add(column, SettingsPageViews::make(v.displaysTab));
        add(column, SettingsPageViews::make(v.reconnectSection));
    } else if (isPerDisplayPage(page)) {
        composePerDisplayPage(page, column);
    } else if (page == "arrangement") {
        add(column, SettingsPageViews::make(v.arrangement));
        add(column, SettingsPageViews::make(v.edgeCrossing));
        // Each built-in display's notch switch in a card of its own, as the display pages
        // show a display's rows; a display without a notch leaves no empty card.
        for (const auto& display : d_.displays.get()) {
            if (!display || !display->isBuiltin.get()) continue;
            QWidget* notch = SettingsPageViews::make(v.notch, display);
            if (!notch) continue;
            // A view without height has nothing to show. It has not been put in a layout yet, so
            // it is deleted here.
            if (notch->sizeHint().height() <= 0) {
                delete notch;
                continue;
            }
            auto* group = new SettingsGroup(q(display->name.get()));
            group->setObjectName(QStringLiteral("display-%1").arg(display->displayID));
            group->setTheme(theme_);
            group->addRow(cardRow(notch));
            column.addWidget(group);
        }
    } else if (page == "presets") {
        add(column, SettingsPageViews::make(v.presetList));
    } else if (page == "shortcuts") {
        add(column, SettingsPageViews::make(v.keyboardTab, true));
    } else if (page == "virtual") {
        add(column, SettingsPageViews::make(v.virtualDisplaysTab));
    } else if (page == "feedback" || page == "updates") {
        // Composed anew on every page change, so the two rows never share one page.
        add(column, SettingsPageViews::make(v.servicesPage, page));
    } else if (page == "about") {
        // False asks the slot for the About page itself; advancedPage() asks the same slot with
        // true for the diagnostics.
        add(column, SettingsPageViews::make(v.aboutTab, false));
    } else if (page == "privacy") {
        column.addWidget(privacySwitch());
    } else if (page == "advanced") {
        column.addWidget(advancedPage());
    }
}

// Adds one titled group per listed display. With a built-in and an external display, "clear" lists
// the external one, "resolution" and "colors" list both, and "xdr" and "tools" list those that
// their callbacks accept.
void PreferencesSidebar::composePerDisplayPage(const std::string& page, QVBoxLayout& column) {
    auto& v = d_.views;
    if (page == "brightness" || page == "volume")
        add(column, SettingsPageViews::make(v.keyboardTab, false));

    bool anyEligible = false;
    for (const auto& display : d_.displays.get()) {
        if (!display) continue;
        // Worked out before the page's own filter, because the note after the loop needs to know
        // whether one display was eligible. Without the callback none is.
        const bool eligible = d_.boostEligible && d_.boostEligible(*display);
        anyEligible = anyEligible || eligible;
        bool listed = true;
        if (page == "clear" || page == "volume")
            listed = !display->isBuiltin.get();
        else if (page == "xdr")
            listed = eligible;
        else if (page == "tools")
            listed = d_.inputAvailable && d_.inputAvailable(*display);
        // A virtual display has no speaker: nothing of it on the Volume page.
        if (page == "volume" && d_.isVirtualDisplay && d_.isVirtualDisplay(display->displayID))
            listed = false;
        if (!listed) continue;
        // Recorded after the filters, so that the list holds what the page shows and can be
        // compared with inputListedDisplays().
        if (page == "tools") toolsListed_.push_back(display->displayID);
        auto* group = new SettingsGroup(q(display->name.get()));
        group->setObjectName(QStringLiteral("display-%1").arg(display->displayID));
        group->setTheme(theme_);
        group->addRow(SettingsPageViews::make(v.displayPage, page, display));
        if (page == "colors") group->addRow(SettingsPageViews::make(v.imageAdjustment, display));
        if (page == "volume" && display->volumeSupported.get())
            group->addRow(SettingsPageViews::make(v.volumeSlider, display));
        column.addWidget(group);
    }

    // Tells why the page is empty; it also appears when there are no displays.
    if (page == "xdr" && !anyEligible) {
        auto* none =
            settingsview::label(text(kNoExtraBrightness), settingsview::kBody, QFont::Normal, true);
        none->setObjectName(QStringLiteral("noExtraBrightness"));
        none->setWordWrap(true);
        column.addWidget(none);
    }
    if (page == "tools") {
        add(column, SettingsPageViews::make(v.screenEffects));
        add(column, SettingsPageViews::make(v.systemColor));
        // Read on every composition.
        if (!d_.defaults.boolForKey(kDisableKeepAwake)) {
            // The row and the durations get the same state_. It belongs to the sidebar, not to the
            // page, so open durations stay open when the page is remade.
            add(column, SettingsPageViews::make(v.keepAwakeRow, state_));
            // The durations show while the row's chevron is open, as in the panel.
            if (auto* times = SettingsPageViews::make(v.keepAwakeTimes, state_)) {
                column.addWidget(times);
                // The signal reports later changes only, so the present state is applied first.
                times->setVisible(state_.showKeepAwakeTimes.get());
                // Assigning replaces the connection to an earlier page's view. Until that happens
                // the old connection lives on after its page is deleted; the QPointer is null by
                // then, and the handler does nothing.
                keepAwakeTimesOpen_ = state_.showKeepAwakeTimes.didChange.connect(
                    [times = QPointer<QWidget>(times)](const bool& open) {
                        if (times) times->setVisible(open);
                    });
            }
        }
    }
}

QWidget* PreferencesSidebar::privacySwitch() {
    auto& defaults = d_.defaults;
    auto setEnabled = d_.setTelemetryEnabled;
    // The setting is stored the other way round: the switch on writes false under
    // kTelemetryDisabled. The binding holds a reference to the defaults, so they have to outlive
    // the page.
    Binding<bool> sharing{[&defaults] { return !defaults.boolForKey(kTelemetryDisabled); },
                          [&defaults, setEnabled](bool on) {
                              // Saved first, so that the value is already stored when the callback
                              // runs.
                              defaults.setBool(kTelemetryDisabled, !on);
                              if (setEnabled) setEnabled(on);
                          }};
    // In a card as the General page's switches, the switch beside its title.
    auto* card = new SettingsFormBox;
    card->setObjectName(QStringLiteral("privacyPage"));
    card->setTheme(theme_);
    auto* row = new CenteredToggle(d_.loop, q(text("Share anonymous usage data")), QString(),
                                   std::move(sharing));
    row->setObjectName(QStringLiteral("privacySwitch"));
    row->setTheme(theme_);
    // The switch has its title alone: no empty line under it, so the switch is level with it.
    if (auto* detail = row->findChild<QLabel*>(QStringLiteral("detail"))) detail->hide();
    card->addRow(row);
    return card;
}

QWidget* PreferencesSidebar::advancedPage() {
    // One card: a row per action's button, then the diagnostics.
    auto* card = new SettingsFormBox;
    card->setObjectName(QStringLiteral("advancedPage"));
    card->setTheme(theme_);
    // The stretch after the button keeps it at its own width on the left instead of spreading it
    // across the card.
    const auto row = [card](QPushButton* button) {
        auto* line = new QWidget;
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(button);
        layout->addStretch(1);
        card->addRow(line);
    };

    auto* recover = new QPushButton(q(text("Recover Displays")));
    recover->setObjectName(QStringLiteral("recoverDisplays"));
    recover->setFont(Theme::body());
    // The card is the receiver, so the connection ends with the page it belongs to.
    QObject::connect(recover, &QPushButton::clicked, card, [this] {
        if (d_.recoverDisplays) d_.recoverDisplays();
    });
    row(recover);
    auto* reset = new QPushButton(q(text("Reset Settings…")));
    reset->setObjectName(QStringLiteral("resetSettings"));
    reset->setFont(Theme::body());
    QObject::connect(reset, &QPushButton::clicked, card, [this] { confirmReset(); });
    row(reset);
    if (auto* diagnostics = SettingsPageViews::make(d_.views.aboutTab, true))
        card->addRow(diagnostics);
    return card;
}

void PreferencesSidebar::confirmReset() {
    // One question at a time: further clicks on the button do nothing while it is open.
    if (resetQuestion_) return;
    // Opened, not run: no nested loop; the answer arrives through the buttons.
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("resetConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    AlertLook::showAppIcon(*box, vy::Bundle::main().resourcesDir);
    box->setText(q(text("Reset Settings?")));
    auto* destroy = box->addButton(q(text("Reset Settings")), QMessageBox::DestructiveRole);
    destroy->setObjectName(QStringLiteral("confirmReset"));
    AlertLook::markDestructive(*destroy);
    auto* cancel = box->addButton(q(text("Cancel")), QMessageBox::RejectRole);
    // Return and Escape both mean Cancel, so a reset takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    AlertLook::finish(*box);
    resetQuestion_ = box;
    std::weak_ptr<int> alive = alive_;
    QObject::connect(box, &QMessageBox::buttonClicked, this,
                     [this, alive, destroy](QAbstractButton* clicked) {
                         if (!alive.lock()) return;
                         // Cleared for either answer, and before the reset runs, so that code it
                         // calls finds no question pending.
                         resetQuestion_ = nullptr;
                         if (clicked == destroy && d_.resetSettings) d_.resetSettings();
                     });
    // The question may go with the sidebar, when nothing of it is left to update.
    QObject::connect(box, &QObject::destroyed, this, [this, alive, box] {
        // Covers a box that goes without a button click. The comparison matters because an
        // answered box is deleted later, when a newer question may already be stored. The box is
        // the sidebar's child, so it can also be destroyed by the base class after alive_ is gone;
        // the first test then stops the access to members.
        if (alive.lock() && resetQuestion_ == box) resetQuestion_ = nullptr;
    });
    box->open();
}

// Null while no question is open.
QMessageBox* PreferencesSidebar::resetConfirmation() const {
    return resetQuestion_;
}

}  // namespace lumaren
