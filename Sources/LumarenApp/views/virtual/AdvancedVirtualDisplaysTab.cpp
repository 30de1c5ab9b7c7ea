/*
 * Shows the user's virtual displays as a list with a toolbar and, below it, the selected record's
 * switch and editor. Clicks go to the shared tab model; its signals and the service's come back
 * into refresh(), which rebuilds the rows, swaps the editor when the selected id changes and opens
 * the delete confirmation. The creation sheet follows the model's newConfig instead: a value opens
 * it, an empty one closes it. The callbacks given to the editor models hold the tab model weakly,
 * so they give up once it is gone.
 */
#include "LumarenApp/views/virtual/AdvancedVirtualDisplaysTab.hpp"

#include "LumarenApp/views/foundation/SheetLook.hpp"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "LumarenApp/views/foundation/OverlayScrollBar.hpp"
#include "LumarenApp/views/foundation/SwitchControl.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/virtual/VirtualDisplayEditor.hpp"
#include "VyApp/Bundle.hpp"

namespace lumaren {

namespace {
// The list keeps this height however many records there are; further rows scroll.
constexpr int kListHeight = 110;
constexpr int kSheetWidth = 440;
// Padding on all four sides of a row's text. sizeHint() and paintEvent() must use the same value:
// a font 16 high gives a row of 30, whose inner box is 16 again.
constexpr int kRowPad = 7;

QColor secondaryText(const QWidget& w) {
    return w.palette().color(QPalette::PlaceholderText);
}

// The list's background: the control background colour in a rounded rectangle (radius 6).
class ListWell final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(shape, palette().color(QPalette::Base));
    }
};
}  // namespace

// ---- A list row ----

VirtualDisplayListRow::VirtualDisplayListRow(VirtualDisplayConfig config, bool selected,
                                             QWidget* parent)
    : QAbstractButton(parent), config_(std::move(config)), selected_(selected) {
    // The row paints its texts itself and sets no button text, so assistive tools learn the name
    // and summary only from here.
    setAccessibleName(QString::fromStdString(config_.name));
    setAccessibleDescription(QString::fromStdString(VirtualDisplayService::summary(config_)));
    // Tab reaches a row, but a click does not move the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The width is only a starting point, since the row expands sideways; the height is fixed by the
// size policy, so it has to fit one line of text.
QSize VirtualDisplayListRow::sizeHint() const {
    return {200, fontMetrics().height() + 2 * kRowPad};
}

// The summary is measured and drawn first at full length; the name gets what is left after a gap
// of 8 and is elided to fit. In a row 300 wide the inner box is 286, and a summary of 90 leaves
// 188 for the name.
void VirtualDisplayListRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (selected_) {
        QColor tint = palette().color(QPalette::Highlight);
        // Faint enough for the ordinary text colours to be used on top; the texts below are drawn
        // alike for selected and unselected rows.
        tint.setAlphaF(0.15f);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        p.fillPath(shape, tint);
    }
    const QRect inner = rect().adjusted(kRowPad, kRowPad, -kRowPad, -kRowPad);
    const QString summary = QString::fromStdString(VirtualDisplayService::summary(config_));
    const int summaryWidth = fontMetrics().horizontalAdvance(summary);
    p.setPen(secondaryText(*this));
    p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, summary);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect nameBox = inner.adjusted(0, 0, -summaryWidth - 8, 0);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(QString::fromStdString(config_.name), Qt::ElideRight,
                                        nameBox.width()));
}

// ---- The page ----

AdvancedVirtualDisplaysTab::AdvancedVirtualDisplaysTab(Dependencies d, QWidget* parent)
    : QWidget(parent), d_(std::move(d)) {
    setObjectName(QStringLiteral("AdvancedVirtualDisplaysTab"));
    VirtualDisplaysTabModel::Texts texts;
    // The texts a fresh Texts holds serve as the keys: each is looked up and replaced in place,
    // and without a localizer it stays as it was.
    for (auto* t : {&texts.newName, &texts.createFailure, &texts.applyFailure, &texts.deleteActive,
                    &texts.deleteInactive})
        *t = text(*t).toStdString();
    // The parameter d was moved from in the initializer list, so from here on everything has to
    // read d_.
    model_ = VirtualDisplaysTabModel::make({.loop = d_.loop,
                                            .service = d_.service,
                                            .texts = std::move(texts),
                                            .newID = d_.newID,
                                            .tasks = d_.tasks});

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // The list block: the list, then its toolbar.
    listBlock_ = new QWidget(this);
    listColumn_ = new QVBoxLayout(listBlock_);
    listColumn_->setSpacing(4);
    // The list sits on the control background, in a rounded rectangle.
    auto* well = new ListWell(listBlock_);
    well->setFixedHeight(kListHeight);
    auto* wellColumn = new QVBoxLayout(well);
    wellColumn->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(well);
    scroll_->setObjectName(QStringLiteral("list"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    // Made without a parent because setWidget() below gives it to the scroll area, which then owns
    // it.
    listContent_ = new QWidget;
    auto* listRows = new QVBoxLayout(listContent_);
    listRows->setContentsMargins(4, 4, 4, 4);
    listRows->setSpacing(2);
    // This stretch stays the last item: refresh() inserts the rows before it, which keeps a short
    // list at the top.
    listRows->addStretch(1);
    scroll_->setWidget(listContent_);
    // The well draws the background (setWidget turns the content's own filling on).
    listContent_->setAutoFillBackground(false);
    wellColumn->addWidget(scroll_);
    // Thin, over the list's edge.
    bar_ = OverlayScrollBar::attach(*scroll_, Qt::Vertical, theme_);
    listColumn_->addWidget(well);

    // What the empty list shows in its middle.
    empty_ = new QWidget(well);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyText_ = new QLabel(text("No virtual displays yet"), empty_);
    emptyText_->setAlignment(Qt::AlignCenter);
    auto dim = emptyText_->palette();
    dim.setColor(QPalette::WindowText, dim.color(QPalette::PlaceholderText));
    emptyText_->setPalette(dim);
    emptyColumn->addWidget(emptyText_, 0, Qt::AlignHCenter);
    emptyCreate_ = new QPushButton(text("Create Virtual Display"), empty_);
    emptyColumn->addWidget(emptyCreate_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    // The scroll area and the empty view share the well's column; refresh() shows exactly one of
    // them, so the visible one fills the well.
    wellColumn->addWidget(empty_);
    connect(emptyCreate_, &QPushButton::clicked, this, [this] { model_->add(); });

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(0);
    // A glyph alone tells a screen reader little, so each button also gets a spoken label.
    const auto tool = [this](const QString& glyph, const QString& label) {
        auto* b = new QToolButton(listBlock_);
        b->setAutoRaise(true);
        b->setText(glyph);
        b->setFixedSize(22, 18);
        b->setAccessibleName(label);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    plus_ = tool(QStringLiteral("+"), text("Create Virtual Display"));
    minus_ = tool(QStringLiteral("\u2212"), text("Delete"));
    auto* divider = new QFrame(listBlock_);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(14);
    toolbar->addWidget(plus_);
    toolbar->addWidget(divider);
    toolbar->addWidget(minus_);
    toolbar->addStretch(1);
    error_ = new QLabel(listBlock_);
    error_->setObjectName(QStringLiteral("errorLine"));
    error_->setFont(Theme::font(11));
    error_->hide();
    toolbar->addWidget(error_);
    listColumn_->addLayout(toolbar);
    page->addWidget(listBlock_);
    connect(plus_, &QToolButton::clicked, this, [this] { model_->add(); });
    connect(minus_, &QToolButton::clicked, this, [this] { model_->requestDelete(); });

    // The selected record's switch and editor.
    detail_ = new QWidget(this);
    // The switch row is the fixed top of this column; refresh() appends the selected record's
    // editor below it and takes it out again.
    detailColumn_ = new QVBoxLayout(detail_);
    detailColumn_->setContentsMargins(0, 8, 0, 0);
    detailColumn_->setSpacing(0);
    auto* switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(20, 0, 20, 0);
    switchRow->addWidget(new QLabel(text("Enable Virtual Display"), detail_));
    switchRow->addStretch(1);
    enable_ = new SwitchControl(d_.loop, text("Enable Virtual Display"), detail_);
    enable_->setFixedSize(SwitchControl::kWidth, SwitchControl::kHeight);
    switchRow->addWidget(enable_);
    detailColumn_->addLayout(switchRow);
    page->addWidget(detail_);
    page->addStretch(1);
    // clicked comes from a user's press and not from setChecked(), so refresh() can show the
    // model's state without sending it back to the model.
    connect(enable_, &QAbstractButton::clicked, this, [this](bool on) { model_->setEnabled(on); });

    // The connections are kept in connections_ so that the destructor can drop them before
    // anything else goes.
    const auto again = [this] { refresh(); };
    connections_.push_back(d_.service.configs.didChange.connect([again](const auto&) { again(); }));
    connections_.push_back(
        d_.service.activeConfigIDs.didChange.connect([again](const auto&) { again(); }));
    connections_.push_back(model_->changed.connect(again));
    connections_.push_back(model_->errorText.didChange.connect([this](const auto& t) {
        error_->setText(t ? QString::fromStdString(*t) : QString());
        error_->setVisible(t.has_value());
    }));
    connections_.push_back(
        model_->newConfig.didChange.connect([this](const auto&) { followSheet(); }));
    // Both come last because they touch widgets made above; refresh() may also make the first
    // editor, which takes theme_.
    setTheme(theme_);
    refresh();
}

// Keeps the theme as well as applying it: the editor and the sheet come and go, and one made later
// is dressed from theme_. Either may be null now, as both are during construction.
void AdvancedVirtualDisplaysTab::setTheme(const Theme& theme) {
    theme_ = theme;
    bar_->setTheme(theme);
    enable_->setTheme(theme);
    auto red = error_->palette();
    red.setColor(QPalette::WindowText, theme.tint(Theme::Tint::red));
    error_->setPalette(red);
    if (editor_) editor_->setTheme(theme);
    if (sheet_) retintTree(*sheet_, theme);
}

// Reads the models and not the widgets: the fields hand over each edit as it is typed, so
// unfinished input is there too. The typed texts are kept beside the draft because the editor's
// model holds them apart from it.
AdvancedVirtualDisplaysTab::Kept AdvancedVirtualDisplaysTab::kept() const {
    Kept out;
    out.selection = model_->selection();
    if (sheetEditor_) {
        const auto& m = sheetEditor_->model();
        // A sheet whose display is being made is done: the page made again would keep it open
        // over the display it makes (its arrival is what makes the page again), with nothing
        // left to close it. The record it makes is the one picked.
        if (m.isCreating())
            out.selection = m.draft().id;
        else
            out.sheet =
                Kept::Sheet{m.draft(), m.name(), m.custom(), m.customWidth(), m.customHeight()};
    }
    return out;
}

// Undoes kept() on a new page, selection first. An empty selection leaves the model's own choice
// alone, and without a sheet nothing more happens.
void AdvancedVirtualDisplaysTab::restore(const Kept& kept) {
    if (kept.selection) model_->select(*kept.selection);
    if (!kept.sheet) return;
    // This assignment opens the sheet: newConfig's signal runs followSheet(), which sets
    // sheetEditor_. Without an editor the typed texts have nowhere to go.
    model_->newConfig = kept.sheet->draft;
    if (!sheetEditor_) return;
    auto& m = sheetEditor_->model();
    m.setNameText(kept.sheet->name);
    if (kept.sheet->custom) {
        // -1 is the value behind the picker's "Custom…" entry. Custom mode is turned on first,
        // then the two sizes go in as they were typed, finished or not.
        m.chooseSize(-1);
        m.setCustomWidthText(kept.sheet->customWidth);
        m.setCustomHeightText(kept.sheet->customHeight);
    }
}

// The sheet is disconnected before it is deleted, so its end does not reach closeSheet() and
// newConfig keeps its value. The delete is immediate, so this must not be called from within one
// of the sheet's own signals.
void AdvancedVirtualDisplaysTab::dropSheet() {
    if (!sheet_) return;
    QWidget* sheet = std::exchange(sheet_, nullptr);
    sheetEditor_ = nullptr;
    sheet->disconnect(this);
    delete sheet;
}

AdvancedVirtualDisplaysTab::~AdvancedVirtualDisplaysTab() {
    // Has to come first: an editor that goes away commits its typed name, and the change to the
    // service's records would otherwise call refresh() on a page being taken apart.
    connections_.clear();
    // The sheet and the confirmation go while the page's members still exist: nothing they
    // signal on the way out may reach a page half gone.
    for (QWidget* w : {static_cast<QWidget*>(std::exchange(sheet_, nullptr)),
                       static_cast<QWidget*>(std::exchange(alert_, nullptr))}) {
        if (!w) continue;
        w->disconnect(this);
        delete w;
    }
}

QString AdvancedVirtualDisplaysTab::text(const std::string& key) const {
    return QString::fromStdString(d_.localize ? d_.localize(key) : key);
}

// The vector is a copy, but its pointers last only until the next refresh(), which replaces every
// row.
std::vector<VirtualDisplayListRow*> AdvancedVirtualDisplaysTab::listRows() const {
    return rows_;
}

// Brings the whole page in line with the model and the service, and may run any number of times.
// The rows are made anew each time, while the editor and the confirmation are left alone unless
// their own condition has changed.
void AdvancedVirtualDisplaysTab::refresh() {
    const auto selected = model_->selectedConfig();
    const auto& configs = d_.service.configs.get();

    // The list, rebuilt: it holds a handful of records at most.
    auto* column = static_cast<QVBoxLayout*>(listContent_->layout());
    // A row's click selects through the model, whose change can lead back here while that row is
    // still emitting. Deleting it on the spot would pull it from under its own signal, so it is
    // hidden at once and deleted later.
    for (auto* row : rows_) {
        row->hide();
        column->removeWidget(row);
        row->deleteLater();
    }
    rows_.clear();
    // Only the stretch is left in the column now, so counting from 0 keeps the service's order:
    // three records take places 0, 1 and 2 and the stretch moves to 3.
    int at = 0;
    for (const auto& config : configs) {
        auto* row =
            new VirtualDisplayListRow(config, selected && selected->id == config.id, listContent_);
        connect(row, &QAbstractButton::clicked, this,
                [this, id = config.id] { model_->select(id); });
        column->insertWidget(at++, row);
        rows_.push_back(row);
    }
    empty_->setVisible(configs.empty());
    scroll_->setVisible(!configs.empty());
    // With a record selected the detail follows and brings its own top margin of 8; without one
    // the list block ends the page and needs its 20 below.
    listColumn_->setContentsMargins(20, 20, 20, selected ? 0 : 20);
    minus_->setEnabled(selected.has_value());

    // The detail, with a fresh editor whenever another record is selected.
    detail_->setVisible(selected.has_value());
    {
        // This only shows the model's state; with signals blocked it cannot pass for a user's
        // flip.
        const QSignalBlocker quiet(enable_);
        enable_->setChecked(model_->enabled());
    }
    const std::optional<platform::Uuid> id =
        selected ? std::optional<platform::Uuid>(selected->id) : std::nullopt;
    // Compares ids, not records, so an edit to the selected record keeps its editor and what is
    // being typed there. Two empty ids are equal, so an unselected page makes no editor; going
    // from a record to none only removes the old one.
    if (id != editorID_) {
        if (editor_) {
            // Hiding it commits a typed name, as leaving the form does; it may be the sender.
            auto* old = std::exchange(editor_, nullptr);
            detailColumn_->removeWidget(old);
            old->hide();
            old->deleteLater();
        }
        editorID_ = id;
        if (selected) {
            // Weak, so that an editor model outliving the page, for instance in a running task,
            // does not keep the tab model alive. onCreate and dismiss stay empty below, as this
            // editor changes a stored record and has no sheet to close.
            std::weak_ptr<VirtualDisplaysTabModel> weak = model_;
            auto editorModel = VirtualDisplayEditorModel::make(
                *selected,
                {.loop = d_.loop,
                 .service = d_.service,
                 .usage = d_.usage,
                 .onError =
                     [weak](const std::string& message) {
                         if (auto tab = weak.lock()) tab->showError(message);
                     },
                 .onCreate = {},
                 .dismiss = {},
                 .updateFailureText =
                     text("Failed to update virtual display. Please try again.").toStdString(),
                 .tasks = d_.tasks});
            editor_ = new VirtualDisplayEditor({d_.loop, d_.localize, nullptr},
                                               std::move(editorModel), detail_);
            editor_->setTheme(theme_);
            detailColumn_->addWidget(editor_);
        }
    }
    // Since refresh() can run again while the question is still open, alert_ keeps a second
    // confirmation from appearing over the first.
    if (model_->confirmDelete() && !alert_) openAlert();
}

// Makes the sheet match newConfig: no value closes an open sheet, a value opens one if there is
// none.
void AdvancedVirtualDisplaysTab::followSheet() {
    const auto& config = model_->newConfig.get();
    if (!config) {
        if (sheet_) {
            // sheet_ is cleared before done(), which emits finished; its handler calls
            // closeSheet(), and if that leads back here there must be no sheet left to close. The
            // sheet is deleted later because the closing may have started from one of its own
            // buttons.
            auto* sheet = std::exchange(sheet_, nullptr);
            sheetEditor_ = nullptr;
            sheet->done(QDialog::Rejected);
            sheet->deleteLater();
        }
        return;
    }
    // An open sheet keeps its editor and what was typed; another value in newConfig does not reset
    // it.
    if (sheet_) return;
    sheet_ = new QDialog(this);
    sheet_->setObjectName(QStringLiteral("VirtualDisplaySheet"));
    sheet_->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet_);
    column->setContentsMargins(0, 0, 0, 0);
    std::weak_ptr<VirtualDisplaysTabModel> weak = model_;
    auto editorModel = VirtualDisplayEditorModel::make(
        *config, {.loop = d_.loop,
                  .service = d_.service,
                  .usage = d_.usage,
                  .onError =
                      [weak](const std::string& message) {
                          if (auto tab = weak.lock()) tab->showError(message);
                      },
                  .onCreate = [weak](VirtualDisplayConfig c) -> platform::Task<bool> {
                      // The locked pointer lives in the coroutine's frame, so the tab model stays
                      // alive across the wait even if the page goes. With no model left the answer
                      // is false: nothing was created.
                      auto tab = weak.lock();
                      if (!tab) co_return false;
                      co_return co_await tab->create(std::move(c));
                  },
                  .dismiss =
                      [weak] {
                          if (auto tab = weak.lock()) tab->closeSheet();
                      },
                  .updateFailureText = {},
                  .tasks = d_.tasks});
    sheetEditor_ = new VirtualDisplayEditor({d_.loop, d_.localize, &model_->sheetError},
                                            std::move(editorModel), sheet_);
    // The sheet is as wide as its editor and as tall as its content.
    sheetEditor_->setFixedWidth(kSheetWidth);
    column->addWidget(sheetEditor_);
    dressAsSheet(*sheet_, text("Virtual Display"), theme_);
    // Escape or the window's own close: the sheet is cancelled.
    connect(sheet_, &QDialog::finished, this, [weak](int) {
        if (auto tab = weak.lock()) tab->closeSheet();
    });
    sheet_->open();
}

void AdvancedVirtualDisplaysTab::openAlert() {
    alert_ = new QMessageBox(this);
    alert_->setObjectName(QStringLiteral("ConfirmDeletion"));
    alert_->setWindowModality(Qt::WindowModal);
    AlertLook::showAppIcon(*alert_, vy::Bundle::main().resourcesDir);
    alert_->setWindowTitle(text("Confirm Deletion"));
    alert_->setText(text("Confirm Deletion"));
    alert_->setInformativeText(QString::fromStdString(model_->deleteMessage()));
    auto* remove = alert_->addButton(text("Delete"), QMessageBox::DestructiveRole);
    AlertLook::markDestructive(*remove);
    auto* cancel = alert_->addButton(text("Cancel"), QMessageBox::RejectRole);
    // Return and Escape both mean Cancel, so deleting takes a deliberate press of the other
    // button.
    alert_->setDefaultButton(cancel);
    alert_->setEscapeButton(cancel);
    AlertLook::finish(*alert_);
    std::weak_ptr<VirtualDisplaysTabModel> weak = model_;
    connect(alert_, &QMessageBox::finished, this, [this, weak, remove](int) {
        // The result code is ignored and the pressed button compared, so every ending but "Delete"
        // keeps the record. alert_ is cleared before the model hears the answer, as that may call
        // refresh(), which looks at it. The box is still emitting, hence deleteLater().
        auto* alert = std::exchange(alert_, nullptr);
        const bool removing = alert && alert->clickedButton() == remove;
        if (alert) alert->deleteLater();
        if (auto tab = weak.lock()) tab->answerDelete(removing);
    });
    alert_->open();
}

}  // namespace lumaren
