/*
 * Builds the widgets of a display's resolution and refresh-rate section from its
 * DisplayModeController. The head, list and body blocks listen to the controller and run sync(),
 * which reads the controller afresh and brings the rows into line; the tail passes two message
 * signals on to fading rows. A pick travels the other way, from a row's callback into the
 * controller, and comes back as a published change. Widgets that may be in the middle of an event
 * are hidden at once and deleted later. The two functions at the end register the block factories
 * and the controller they depend on.
 */
#include "LumarenApp/views/modes/ModeListBlocks.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "LumarenApp/displays/DisplayManager.hpp"
#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/modes/CheckmarkRow.hpp"
#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/SectionDivider.hpp"

namespace lumaren {

namespace {

// Header keys share one KeyedRows list with the resolution rows, so they must differ from any
// group id and from the "default-" keys.
constexpr const char* kHiDPIHeader = "header-HiDPI";
constexpr const char* kPlainHeader = "header-Non-HiDPI";

// An accessibility factory for Qt. The class name argument is ignored: ModeListHeader declares no
// Q_OBJECT, so Qt would report it as a QLabel, and only the dynamic_cast tells it from other
// labels. Null leaves the object to Qt's other factories.
QAccessibleInterface* headingInterface(const QString&, QObject* object) {
    if (auto* header = dynamic_cast<ModeListHeader*>(object))
        return new QAccessibleWidget(header, QAccessible::Heading);
    return nullptr;
}

// Passing the owner to the constructor installs the layout on it, so this can run once per widget,
// straight from a member initializer list.
QVBoxLayout* column(QWidget* owner) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// "2560 × 1440": the size alone, without the list's suffixes.
std::string sizeLabel(const ResolutionGroup& group) {
    return std::to_string(group.width) + " \u00d7 " + std::to_string(group.height);
}

void setColour(QLabel& label, const QColor& colour) {
    auto palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// Calls the theme function anew for each block, so a block made after a change of look starts with
// the new one.
Theme themeOf(const ModeListViewOptions& options) {
    return options.theme ? options.theme() : Theme{};
}

// The cast is unchecked: the pointer must have been made as a DisplayModeController, as
// registerModeController does. A null controller stays null, and the factories test for that.
std::shared_ptr<DisplayModeController> modeController(const PanelViewArgs& args) {
    return std::static_pointer_cast<DisplayModeController>(args.controller);
}

// A block this display has no controller for: nothing.
QWidget* nothing() {
    return new QWidget;
}

}  // namespace

// ---- Header ----

ModeListHeader::ModeListHeader(const RowContext& context, const std::string& title, QWidget* parent)
    : QLabel(parent) {
    // The text is set only now: an accessibility query made while the label was still being
    // built would have cached a plain label's interface.
    static const bool installed = [] {
        // The factory list belongs to the whole process, so the static initializer adds this entry
        // once, with the first header, and not once per header.
        QAccessible::installFactory(headingInterface);
        return true;
    }();
    (void)installed;
    setText(context.text(title));
    setAccessibleName(text());
    auto font = Theme::caption();
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setContentsMargins(24, 8, 12, 2);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTheme(theme_);
}

void ModeListHeader::setTheme(const Theme& theme) {
    theme_ = theme;
    setColour(*this, theme_.secondary());
}

// ---- Choice lists ----

ModeChoiceList::ModeChoiceList(RowContext context,
                               std::shared_ptr<DisplayModeController> controller,
                               const Theme& theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      theme_(theme),
      layout_(column(this)),
      rows_(new KeyedRows) {
    layout_->addWidget(rows_);
    // No sync() here: it is pure virtual while this constructor runs. Each derived constructor
    // calls it once its own members exist.
    connections_.push_back(controller_->changed.connect([this] { sync(); }));
}

const std::vector<std::string>& ModeChoiceList::keys() const {
    return rows_->keys();
}
QWidget* ModeChoiceList::row(const std::string& key) const {
    return rows_->widget(key);
}

void ModeChoiceList::setTheme(const Theme& theme) {
    theme_ = theme;
    // The row descriptions carry the theme by value, so a new theme means building them again.
    sync();
}

// ---- Resolution list ----

ResolutionListView::ResolutionListView(RowContext context,
                                       std::shared_ptr<DisplayModeController> controller,
                                       const Theme& theme, QWidget* parent)
    : ModeChoiceList(std::move(context), std::move(controller), theme, parent),
      empty_(new QLabel(context_.text("No display modes available"))) {
    layout_->addWidget(empty_);
    empty_->setFont(Theme::caption());
    empty_->setContentsMargins(12, 8, 12, 8);
    empty_->setWordWrap(true);
    // A pending pick is a signal of its own, apart from changed; without this the spinner would
    // not follow it.
    connections_.push_back(controller_->pendingResolutionID.didChange.connect(
        [this](const std::optional<std::string>&) { sync(); }));
    sync();
}

void ResolutionListView::sync() {
    setColour(*empty_, theme_.secondary());
    const std::vector<ResolutionGroup> groups = controller_->resolutionGroups();
    empty_->setVisible(groups.empty());
    rows_->setVisible(!groups.empty());
    if (groups.empty()) {
        // The rows are cleared as well as hidden, so that none are left from the previous sync.
        rows_->setRows({});
        return;
    }
    const auto current = controller_->currentGroup();
    // With no current group this stays empty, and an empty optional equals no id, so no row is
    // checked. The pending id works the same way for the spinner.
    const auto currentID = current ? std::optional(current->id()) : std::nullopt;
    const auto& pending = controller_->pendingResolutionID.get();
    // The row callbacks hold the controller weakly, so a row never keeps it alive; once it is
    // gone, a pick does nothing.
    std::weak_ptr<DisplayModeController> weak = controller_;

    std::vector<KeyedRows::Row> rows;
    // The helper captures by reference because it runs only within this call. The callback it
    // stores lives longer, so that one copies the group and the weak pointer.
    const auto choice = [&](std::string key, const ResolutionGroup& group, std::string label) {
        rows.push_back(CheckmarkRow::keyedRow(
            context_, theme_, std::move(key),
            {std::move(label), currentID == group.id(), pending == group.id(), [weak, group] {
                 if (auto c = weak.lock()) c->selectResolution(group);
             }}));
    };
    // Theme and context are copied because the stored functions run after this call has ended. The
    // title is kept as a bare pointer, so it has to be a string literal.
    const auto header = [&](const char* key, const char* title) {
        const Theme theme = theme_;
        const RowContext context = context_;
        // One function makes the header, the other gives the new theme to a header made earlier.
        // The static_cast there holds only while these keys are used for nothing but
        // ModeListHeader.
        rows.push_back({key,
                        [context, theme, title] {
                            auto* h = new ModeListHeader(context, title);
                            h->setTheme(theme);
                            return h;
                        },
                        [theme](QWidget& w) { static_cast<ModeListHeader&>(w).setTheme(theme); }});
    };

    // A default group that is also HiDPI is listed twice, here and under its header, and the
    // "default-" prefix keeps the two keys apart. With A (default, HiDPI), B (HiDPI) and C
    // (neither), the keys come out as default-A, header-HiDPI, A, B, header-Non-HiDPI, C.
    for (const auto& g : groups)
        if (g.isDefault) choice("default-" + g.id(), g, g.menuLabel(controller_->texts()));
    // Worked out before any header is added, so that no header stands over an empty part. A
    // default group without HiDPI does not count as plain: if it is the only such size, it appears
    // on top and "Non-HiDPI" is left out.
    bool hiDPI = false, plain = false;
    for (const auto& g : groups) {
        hiDPI = hiDPI || g.isHiDPI;
        plain = plain || (!g.isHiDPI && !g.isDefault);
    }
    if (hiDPI) {
        header(kHiDPIHeader, "HiDPI");
        for (const auto& g : groups)
            if (g.isHiDPI) choice(g.id(), g, sizeLabel(g));
    }
    if (plain) {
        header(kPlainHeader, "Non-HiDPI");
        for (const auto& g : groups)
            if (!g.isHiDPI && !g.isDefault) choice(g.id(), g, sizeLabel(g));
    }
    rows_->setRows(std::move(rows));
}

QWidget* makeResolutionListView(const RowContext& context,
                                std::shared_ptr<DisplayModeController> controller,
                                const Theme& theme) {
    return new ResolutionListView(context, std::move(controller), theme);
}

// ---- Head rows ----

namespace {

// The head row for the current caption; a new row when the caption changed (the row's
// options are fixed), the same one otherwise.
ExpandableRow* headRow(const RowContext& context, QVBoxLayout& layout, ExpandableRow* row,
                       std::optional<std::string>& shownSubtitle, bool show,
                       ExpandableRow::Options options, Binding<bool> open, const Theme& theme) {
    // Only the caption is compared, and a caption appearing or vanishing counts as a change.
    // Another option that varied while the caption stayed the same would not reach the existing
    // row.
    if (row && (!show || shownSubtitle != options.subtitle)) {
        // Later: the change may come from within one of the row's own events.
        layout.removeWidget(row);
        // deleteLater() leaves the widget alive until the event loop gets to it; hiding it now
        // keeps it from showing beside its replacement.
        row->hide();
        row->deleteLater();
        row = nullptr;
    }
    if (show && !row) {
        // Has to come before the options are moved into the row, which would leave the caption
        // unspecified.
        shownSubtitle = options.subtitle;
        row = new ExpandableRow(context, std::move(options), std::move(open));
        row->setTheme(theme);
        layout.addWidget(row);
    }
    // Also needed for a row that was kept: sync() runs when the open set changes too, and then the
    // caption is usually the same.
    if (row) row->refresh();
    return row;
}

}  // namespace

// Takes the two things in which the head blocks differ, a function that yields the row's options
// and a pointer to the member of the state holding the open displays. The state is kept by
// reference and must outlive the block.
ModeHeadBlock::ModeHeadBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                             PanelSectionState& state, PanelSectionState::OpenSet openSet,
                             Head head, const Theme& theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      state_(state),
      openSet_(openSet),
      head_(head),
      theme_(theme),
      layout_(column(this)) {
    connections_.push_back(controller_->changed.connect([this] { sync(); }));
    connections_.push_back(
        (state_.*openSet_).didChange.connect([this](const PanelSectionState::DisplaySet&) {
            sync();
        }));
    // Safe from a constructor because this sync() is not virtual.
    sync();
}

void ModeHeadBlock::setTheme(const Theme& theme) {
    theme_ = theme;
    // The row is recoloured in place. The theme is stored as well, for a row made later by sync().
    if (row_) row_->setTheme(theme);
}

void ModeHeadBlock::sync() {
    auto options = head_(*controller_);
    const bool show = options.has_value();
    // An empty Options stands in when there is nothing to show; headRow then only removes the old
    // row. The binding is built on every call, but only a newly made row takes it.
    row_ = headRow(context_, *layout_, row_, subtitle_, show,
                   show ? std::move(*options) : ExpandableRow::Options{},
                   state_.openBinding(openSet_, controller_->display->displayID), theme_);
}

namespace {

// Gives options in every case, so the Resolution row is always there; without a current group it
// merely has no caption.
std::optional<ExpandableRow::Options> resolutionHead(DisplayModeController& controller) {
    const auto current = controller.currentGroup();
    return ExpandableRow::Options{
        .icon = "rectangle.on.rectangle",
        .iconColor = Theme::Tint::blue,
        .iconActive = false,
        .label = "Resolution",
        .subtitle = current ? std::optional(current->menuLabel(controller.texts())) : std::nullopt,
    };
}

// Uses the same limit as RefreshListBlock::sync(): with one row or none both the head and the list
// are empty, with two both appear.
std::optional<ExpandableRow::Options> refreshHead(DisplayModeController& controller) {
    // One row per distinct label: a size whose modes all read alike has nothing to choose.
    if (controller.refreshRows().size() <= 1) return std::nullopt;
    const auto& current = controller.display->currentDisplayMode.get();
    return ExpandableRow::Options{
        .icon = "waveform",
        .iconColor = Theme::Tint::blue,
        .iconActive = false,
        .label = "Refresh Rate",
        .subtitle = current ? std::optional(controller.refreshLabel(*current)) : std::nullopt,
    };
}

}  // namespace

// The two head blocks add no behaviour of their own; each only picks an open set and a head
// function.
ResolutionHeadBlock::ResolutionHeadBlock(RowContext context,
                                         std::shared_ptr<DisplayModeController> controller,
                                         PanelSectionState& state, const Theme& theme,
                                         QWidget* parent)
    : ModeHeadBlock(std::move(context), std::move(controller), state,
                    &PanelSectionState::resolutionOpenIDs, resolutionHead, theme, parent) {}

RefreshHeadBlock::RefreshHeadBlock(RowContext context,
                                   std::shared_ptr<DisplayModeController> controller,
                                   PanelSectionState& state, const Theme& theme, QWidget* parent)
    : ModeHeadBlock(std::move(context), std::move(controller), state,
                    &PanelSectionState::refreshOpenIDs, refreshHead, theme, parent) {}

// ---- Bodies ----

ResolutionFullListBlock::ResolutionFullListBlock(RowContext context,
                                                 std::shared_ptr<DisplayModeController> controller,
                                                 const Theme& theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      controller_(std::move(controller)),
      theme_(theme),
      layout_(column(this)) {
    changed_ = controller_->changed.connect([this] { sync(); });
    sync();
}

void ResolutionFullListBlock::setTheme(const Theme& theme) {
    theme_ = theme;
    // Without a list there is nothing to recolour, but the stored theme is used when sync() makes
    // one.
    if (list_) list_->setTheme(theme);
}

void ResolutionFullListBlock::sync() {
    const bool show = controller_->sliderModes().size() >= 2;
    if (show && !list_) {
        // The new list fills itself in its constructor and then follows the controller on its own,
        // so this block decides only whether it exists.
        list_ = new ResolutionListView(context_, controller_, theme_);
        layout_->addWidget(list_);
    } else if (!show && list_) {
        // Later: a pick in the list may be what changed the sizes.
        layout_->removeWidget(list_);
        list_->hide();
        list_->deleteLater();
        // Cleared at once although the widget still awaits deletion, so list() reports null and a
        // later sync can make a new list.
        list_ = nullptr;
    }
}

RefreshListBlock::RefreshListBlock(RowContext context,
                                   std::shared_ptr<DisplayModeController> controller,
                                   const Theme& theme, QWidget* parent)
    : ModeChoiceList(std::move(context), std::move(controller), theme, parent) {
    connections_.push_back(controller_->pendingRefreshID.didChange.connect(
        [this](const std::optional<std::int32_t>&) { sync(); }));
    sync();
}

// Fewer than two rates leave the vector empty, and setRows then clears what was shown. Keys are
// the mode ids as text, so a mode with id 7 gets the key "7".
void RefreshListBlock::sync() {
    const auto modes = controller_->refreshRows();
    std::vector<KeyedRows::Row> rows;
    if (modes.size() >= 2) {
        // Without a current mode no row is checked; the test also guards the access to its id.
        const auto& current = controller_->display->currentDisplayMode.get();
        const auto& pending = controller_->pendingRefreshID.get();
        std::weak_ptr<DisplayModeController> weak = controller_;
        for (const auto& m : modes)
            rows.push_back(
                CheckmarkRow::keyedRow(context_, theme_, std::to_string(m.id),
                                       {controller_->refreshLabel(m),
                                        current && current->id == m.id, pending == m.id, [weak, m] {
                                            if (auto c = weak.lock()) c->selectRefresh(m);
                                        }}));
    }
    rows_->setRows(std::move(rows));
}

// ---- Tail ----

ModeMessageRow::ModeMessageRow(platform::MainLoop& loop, std::string symbol, Colour colour,
                               QWidget* parent)
    : QWidget(parent),
      symbol_(std::move(symbol)),
      colour_(std::move(colour)),
      icon_(new QLabel),
      text_(new QLabel),
      effect_(new QGraphicsOpacityEffect(this)),
      fade_(loop) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    text_->setFont(Theme::caption());
    text_->setWordWrap(true);
    // Qt would otherwise guess the format, and a message that looks like markup would be rendered
    // instead of shown verbatim.
    text_->setTextFormat(Qt::PlainText);
    icon_->setAccessibleName({});
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
    setTheme(theme_);
    hide();
}

// The colour is drawn into the pixmap, so unlike the text, which takes its colour from the
// palette, the symbol has to be drawn again for each theme.
void ModeMessageRow::paintSymbol() {
    const int size = int(Theme::kCaptionSize);
    icon_->setPixmap(QPixmap::fromImage(SymbolIcons::image(symbol_, size, colour_(theme_))));
    icon_->setFixedSize(size, size);
}

void ModeMessageRow::setTheme(const Theme& theme) {
    theme_ = theme;
    paintSymbol();
    setColour(*text_, colour_(theme_));
}

QString ModeMessageRow::text() const {
    return text_->text();
}
double ModeMessageRow::opacity() const {
    return opacity_;
}

// The value is also kept in opacity_, which is where the next fade starts; a fade that is turned
// round midway therefore does not jump.
void ModeMessageRow::setOpacity(double opacity) {
    opacity_ = opacity;
    effect_->setOpacity(opacity);
}

// wanted_ says where the row is heading, not whether it is visible. Say a message goes and the
// fade out has reached 0.3 when another comes: wanted_ is false, so it turns true and the row
// fades from 0.3 to 1.
void ModeMessageRow::setMessage(const std::optional<std::string>& message) {
    if (message) {
        text_->setText(QString::fromStdString(*message));
        // Already fully shown, so only the text changes. While still fading in, the fade starts
        // again from the present opacity with the full duration.
        if (wanted_ && !fade_.active()) return;
        wanted_ = true;
        show();
        fade_.run(opacity_, 1, kFade, [this](double v) { setOpacity(v); });
        return;
    }
    // Either hidden already or on its way out; starting over would only prolong a fade that is
    // running.
    if (!wanted_) return;
    wanted_ = false;
    // The old text is left in place so that it can still be read while it fades. Hiding waits for
    // the end of the fade, and only then does the layout give up the space.
    fade_.run(
        opacity_, 0, kFade, [this](double v) { setOpacity(v); }, [this] { hide(); });
}

ModeTailBlock::ModeTailBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                             QWidget* notchRow, const Theme& theme, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      error_(new ModeMessageRow(*context.loop, "exclamationmark.triangle.fill",
                                [](const Theme& t) { return t.tint(Theme::Tint::red); })),
      hint_(new ModeMessageRow(*context.loop, "info.circle",
                               [](const Theme& t) { return t.secondary(); })),
      divider_(new SectionDivider) {
    // The order of the addWidget calls is the order on screen. The notch row is optional, and
    // adding it to the layout makes it a child of this block.
    auto* layout = column(this);
    if (notchRow) layout->addWidget(notchRow);
    layout->addWidget(error_);
    layout->addWidget(hint_);
    layout->addWidget(divider_);
    // Comes before the subscriptions, so that a message already finds its row in the right
    // colours.
    setTheme(theme);
    connections_.push_back(controller_->errorMessage.subscribe(
        [this](const std::optional<std::string>& m) { error_->setMessage(m); }));
    // Failure and hint have separate rows and fades, so both can be on screen together.
    connections_.push_back(controller_->reconnectHint.subscribe(
        [this](const std::optional<std::string>& m) { hint_->setMessage(m); }));
}

// The notch row is not kept as a member, so it takes no theme from here.
void ModeTailBlock::setTheme(const Theme& theme) {
    error_->setTheme(theme);
    hint_->setTheme(theme);
    divider_->setTheme(theme);
}

// ---- Registration ----

void registerModeListViews(PanelViews& views, ModeListViewOptions options) {
    // The factories run long after this call, so they share one heap copy of the options, which
    // lives as long as any of them does.
    auto shared = std::make_shared<ModeListViewOptions>(std::move(options));
    views.registerView("ResolutionHeadBlock", [shared](const PanelViewArgs& args) -> QWidget* {
        auto c = modeController(args);
        // A head block also needs the section state, which it dereferences for its open set; the
        // list and tail blocks do without it.
        if (!c || !args.state) return nothing();
        return new ResolutionHeadBlock(args.context, c, *args.state, themeOf(*shared));
    });
    views.registerView("ResolutionFullListBlock", [shared](const PanelViewArgs& args) -> QWidget* {
        auto c = modeController(args);
        if (!c) return nothing();
        return new ResolutionFullListBlock(args.context, c, themeOf(*shared));
    });
    views.registerView("RefreshHeadBlock", [shared](const PanelViewArgs& args) -> QWidget* {
        auto c = modeController(args);
        if (!c || !args.state) return nothing();
        return new RefreshHeadBlock(args.context, c, *args.state, themeOf(*shared));
    });
    views.registerView("RefreshListBlock", [shared](const PanelViewArgs& args) -> QWidget* {
        auto c = modeController(args);
        if (!c) return nothing();
        return new RefreshListBlock(args.context, c, themeOf(*shared));
    });
    views.registerView("ModeTailBlock", [shared](const PanelViewArgs& args) -> QWidget* {
        auto c = modeController(args);
        if (!c) return nothing();
        // Made only after the controller check, so an empty tail never leaves an unused notch
        // widget behind.
        QWidget* notch = shared->notchRow ? shared->notchRow(args) : nullptr;
        return new ModeTailBlock(args.context, c, notch, themeOf(*shared));
    });
}

void registerModeController(PanelViews& views, DisplayManager& displayManager,
                            DisplayModeController::Services services) {
    // The display manager is captured by reference and must outlive this registration; the
    // services are copied, so each controller made gets its own set.
    views.registerController(
        "mode", [&displayManager, services](const std::shared_ptr<DisplayInfo>& display) {
            // The type is erased here and restored by modeController(), so the two must name the
            // same class. A shared_ptr<void> made this way still destroys the controller
            // correctly.
            return std::static_pointer_cast<void>(
                DisplayModeController::make(display, displayManager, services));
        });
}

}  // namespace lumaren
