/*
 * Draws the preset list and opens a preset's form in the place of its row. The model decides and
 * the widgets follow: its changed signal runs sync(), which updates the rows, moves the failure
 * line and then opens or closes a form until what shows matches the model's active editor. Clicks
 * and menu entries go back to the model and come round again through that signal. A list that
 * replaces another takes over its open form, through releaseForm() on the old list and adopted_
 * and syncForms() on the new one.
 */
#include "LumarenApp/views/presets/PresetListView.hpp"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>

#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/Spinner.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/foundation/ThemedMenu.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "LumarenApp/views/presets/PresetColors.hpp"

namespace lumaren {
namespace {

// Shared by place() and the paint code, so the child widgets and the painted parts keep to the
// same insets.
constexpr int kRowPadH = PanelRowButton::kPaddingH;
constexpr int kRowPadV = PanelRowButton::kPaddingV;
constexpr int kGap = PanelRowButton::kSpacing;
// The current mark's column, wide enough for the 12-point checkmark.
constexpr int kMarkWidth = 14;

// The ellipsis that opens a row's menu: seen only while the pointer is over the row, but always
// there to be clicked.
class OptionsButton final : public QAbstractButton {
public:
    OptionsButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(PresetRowFace::kOptionsSize, PresetRowFace::kOptionsSize);
        // A click on the ellipsis must not take the keyboard focus from a field the user is typing
        // in.
        setFocusPolicy(Qt::NoFocus);
    }
    void setLook(const Theme& theme, bool visible) {
        theme_ = theme;
        visible_ = visible;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!visible_) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolIcons::draw(p, "ellipsis", QRectF(rect()), 13, theme_.secondary());
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    Theme theme_;
    bool visible_ = false;
};

}  // namespace

// ---- PresetRowFace ----

PresetRowFace::PresetRowFace(RowContext context, State state, Actions actions, QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      state_(std::move(state)),
      actions_(std::move(actions)) {
    // As wide as the list allows; the height is held to sizeHint().
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* options = new OptionsButton(this);
    options->setAccessibleName(context_.text("Preset options"));
    connect(options, &QAbstractButton::clicked, this,
            [this] { popUp(options_->mapToGlobal(QPoint(0, options_->height()))); });
    // Set before sync(), which uses options_ without a null check.
    options_ = options;
    sync();
}

// state_ is replaced before sync() because sync(), nameFont() and paintEvent() all read the row
// from there.
void PresetRowFace::setState(State state) {
    const bool resized = state.preset.shortcut != state_.preset.shortcut;
    state_ = std::move(state);
    sync();
    if (resized) updateGeometry();
    update();
}

// Brings the accessible texts, the tooltip, the spinner and the options button in line with
// state_. It can run any number of times for the same state.
void PresetRowFace::sync() {
    const auto& preset = state_.preset;
    setAccessibleName(QString::fromStdString(preset.name));
    // The mark speaks only while it shows.
    setAccessibleDescription(state_.isCurrentMatch ? context_.text("Currently active") : QString());
    const auto summary = PresetListModel::resolutionSummary(preset);
    // A preset without a stored resolution gets an empty string, which also clears the tooltip of
    // an earlier state.
    setToolTip(summary ? QString::fromStdString(*summary) : QString());
    // The spinner's existence is the flag: paintEvent() leaves the icon out while spinner_ is set.
    // One that is already there is kept, so repeated syncs during an apply don't start it afresh.
    if (state_.showSpinner && !spinner_) {
        spinner_ = new Spinner(*context_.loop, QString::fromStdString(preset.name), this);
        spinner_->setTheme(theme_);
        // Qt doesn't show a child added to a parent that is already visible, so it is shown here.
        spinner_->show();
    } else if (!state_.showSpinner && spinner_) {
        delete spinner_;
        spinner_ = nullptr;
    }
    static_cast<OptionsButton*>(options_)->setLook(theme_, isHovered());
    place();
}

// The spinner and the options button are in no layout, so this has to run after a resize and
// whenever the spinner is made. The spinner is centred in the square the icon would fill.
void PresetRowFace::place() {
    const int h = height();
    if (spinner_)
        spinner_->move(kRowPadH + (kIconSize - Spinner::kSize) / 2, (h - Spinner::kSize) / 2);
    options_->move(width() - kRowPadH - kOptionsSize, (h - kOptionsSize) / 2);
}

// Used for measuring as well as drawing, so the heavier weight of the current preset is counted in
// the height and in where the name is cut.
QFont PresetRowFace::nameFont() const {
    auto font = Theme::body();
    if (state_.isCurrentMatch) font.setWeight(QFont::DemiBold);
    return font;
}

QSize PresetRowFace::sizeHint() const {
    const QFontMetrics m(nameFont());
    // The taller of icon and name, with the padding above and below.
    return {kWidth, std::max(kIconSize, m.height()) + 2 * kRowPadV};
}

void PresetRowFace::resizeEvent(QResizeEvent* event) {
    PanelRowButton::resizeEvent(event);
    place();
}

void PresetRowFace::hoverChanged(bool hovered) {
    static_cast<OptionsButton*>(options_)->setLook(theme_, hovered);
}

void PresetRowFace::activate() {
    // Calls a copy, so the function stays alive while it runs even if the call leads to this row
    // being removed.
    if (auto apply = actions_.apply) apply();
}

QMenu* PresetRowFace::makeMenu() {
    auto* menu = new ThemedMenu(theme_, this);
    // popUp() makes a new menu each time; this one deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions run from the loop: one may remove this row.
    const auto later = [this](std::function<void()> action) {
        // Holds the loop and a copy of the action but not the row, so a posted action doesn't
        // depend on the row still being there. An action that was not given is skipped.
        return [loop = context_.loop, action = std::move(action)] {
            if (action) loop->post(action);
        };
    };
    auto* update =
        menu->addItem("arrow.triangle.2.circlepath", context_.text("Update to Current Settings"));
    connect(update, &QAction::triggered, this, later(actions_.update));
    auto* edit = menu->addItem("pencil", context_.text("Edit…"));
    connect(edit, &QAction::triggered, this, later(actions_.edit));
    menu->addSeparator();
    auto* remove = menu->addItem("trash", context_.text("Delete"), true);
    connect(remove, &QAction::triggered, this, later(actions_.remove));
    return menu;
}

// The ellipsis and the context menu both come through here, so this one check keeps the menu shut
// while the model has the rows disabled during an apply.
void PresetRowFace::popUp(const QPoint& global) {
    if (!isEnabled()) return;
    menu_ = makeMenu();
    // Shown as a tracked menu: the panel stays open while it is up.
    menu_->popup(global);
}

void PresetRowFace::contextMenuEvent(QContextMenuEvent* event) {
    popUp(event->globalPos());
    // Accepted so that the event doesn't travel on to the parent widgets.
    event->accept();
}

// The parts at the right edge are placed first, each moving `right` further left; the name then
// gets what remains between the icon and `right`.
void PresetRowFace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    const auto& preset = state_.preset;

    const QRectF icon(kRowPadH, (row.height() - kIconSize) / 2, kIconSize, kIconSize);
    if (!spinner_)
        MenuItemIcon::paint(p, icon,
                            {.systemName = preset.icon,
                             .color = PresetColors::chipColor(preset),
                             .active = true,
                             .glyphSize = 13},
                            1, theme_);

    // From the right: the options button, the mark, the shortcut.
    double right = row.width() - kRowPadH - kOptionsSize - kGap;
    // The column is set aside even without a mark, so the shortcuts of all rows line up and don't
    // shift when another preset becomes the current one.
    const QRectF mark(right - kMarkWidth, 0, kMarkWidth, row.height());
    if (state_.isCurrentMatch) SymbolIcons::draw(p, "checkmark", mark, kMarkSize, theme_.accent());
    right = mark.left() - kGap;
    if (preset.shortcut) {
        const auto text = QString::fromStdString(preset.shortcut->display());
        const auto font = Theme::callout();
        const QFontMetricsF m(font);
        // Rounded up so that the rectangle is never narrower than the text: an advance of 31.2
        // gives 32.
        const double w = std::ceil(m.horizontalAdvance(text));
        p.setFont(font);
        p.setPen(theme_.secondaryReadable());
        p.drawText(QRectF(right - w, 0, w, row.height()), Qt::AlignRight | Qt::AlignVCenter, text);
        right -= w + kGap;
    }

    const double left = icon.right() + kGap;
    // In a narrow row with a long shortcut the two sides can cross: left 40 and right 30 give 0
    // here, not -10.
    const double width = std::max(0.0, right - left);
    const auto font = nameFont();
    p.setFont(font);
    // The name is dimmed while the row is disabled.
    p.setPen(isEnabled() ? theme_.primary() : theme_.secondary());
    p.drawText(
        QRectF(left, 0, width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(font).elidedText(QString::fromStdString(preset.name), Qt::ElideRight, width));
}

// ---- NewPresetRowFace ----

NewPresetRowFace::NewPresetRowFace(RowContext context, std::function<void()> open, QWidget* parent)
    : PanelRowButton(std::move(context), parent), open_(std::move(open)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(context_.text("New Preset"));
}

QSize NewPresetRowFace::sizeHint() const {
    return {kWidth,
            std::max(MenuItemIcon::kSize, QFontMetrics(Theme::body()).height()) + 2 * kPaddingV};
}

void NewPresetRowFace::activate() {
    if (auto open = open_) open();
}

void NewPresetRowFace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);
    const QRectF icon = badgeFrame(row.height() / 2);
    MenuItemIcon::paint(
        p, icon,
        {.systemName = "plus", .color = Theme::Tint::blue, .active = true, .glyphSize = 14}, 1,
        theme_);
    const double left = icon.right() + kGap;
    p.setFont(Theme::body());
    p.setPen(theme_.primary());
    // The text may run up to the right padding, and its width stops at 0 in a row too narrow for
    // it.
    p.drawText(QRectF(left, 0, std::max(0.0, row.width() - kRowPadH - left), row.height()),
               Qt::AlignLeft | Qt::AlignVCenter, context_.text("New Preset"));
}

// ---- PresetListView ----

// One preset: its face, or its form in the face's place.
class PresetListView::Row final : public QWidget {
public:
    // The face stays first in the layout for the row's whole life. It is hidden, not removed, when
    // a form takes its place, and a hidden widget takes no space.
    Row(PresetRowFace* face) : face_(face) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(0);
        layout_->addWidget(face_);
    }
    PresetRowFace* face() const { return face_; }
    QWidget* form() const { return form_; }
    void showForm(QWidget* form) {
        face_->hide();
        form_ = form;
        // In the face's place, above a failure line the row may show.
        layout_->insertWidget(1, form);
        form->show();
    }
    // A line under the face or the form.
    void showLine(QWidget* line) { layout_->addWidget(line); }
    // Handed out by reference so that closeForm() can clear the row's own pointer.
    QPointer<QWidget>& formHolder() { return form_; }
    void showFace() { face_->show(); }

private:
    QVBoxLayout* layout_;
    PresetRowFace* face_;
    QPointer<QWidget> form_;
};

// Builds the column (rows, failure line, new-preset row), draws it once, and only then takes over
// the form of the list it replaces, since that form needs the rows to be there.
PresetListView::PresetListView(RowContext context, PresetListModel::Services services, Parts parts,
                               QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      parts_(std::move(parts)),
      theme_(parts_.theme ? parts_.theme() : Theme{}),
      model_(std::make_unique<PresetListModel>(services)),
      openFlight_(services.loop) {
    setObjectName("PresetListView");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    rows_ = new KeyedRows(this);
    column->addWidget(rows_);

    // The failure line of a row's change, as the preset form shows its own: the caption in red,
    // inset as a row's face is. It goes where the change was made (placeFailure).
    failure_ = new QLabel(this);
    failure_->setObjectName("PresetListFailure");
    failure_->setFont(Theme::caption());
    failure_->setTextFormat(Qt::PlainText);
    failure_->setWordWrap(true);
    failure_->setContentsMargins(12, 3, 12, 3);
    failure_->setVisible(false);
    column->addWidget(failure_);

    newRow_ = new QWidget(this);
    auto* newColumn = new QVBoxLayout(newRow_);
    newColumn->setContentsMargins(0, 0, 0, 0);
    newColumn->setSpacing(0);
    // The new-preset row is a plain button: the panel's tap guard is the preset rows' alone.
    RowContext unguarded = context_;
    unguarded.guard = nullptr;
    newFace_ = new NewPresetRowFace(
        unguarded, [this] { model_->setShowingNewForm(true); }, newRow_);
    newFace_->setTheme(theme_);
    newColumn->addWidget(newFace_);
    column->addWidget(newRow_);

    // Runs when the opening settles. syncForms() clears focusName_ when the editor changes, so a
    // form that has closed is not asked to take the focus.
    openFlight_.onSettle = [this] {
        if (auto focus = focusName_) focus();
    };
    changed_ = model_->changed.connect([this] { sync(); });
    sync();
    if (auto& succession = parts_.succession) {
        if (auto* replaced = succession->current)
            if ((adopted_ = replaced->releaseForm())) {
                // Copied out first: the assignment below runs sync() through the changed signal,
                // and syncForms() empties adopted_ on the way.
                const auto editor = adopted_->editor;
                model_->activeEditor = editor;
                // A row that went meanwhile leaves nothing to show the form in.
                if (adopted_) {
                    // releaseForm() left the widget without a parent, so nothing else would delete
                    // it.
                    if (adopted_->form.widget) adopted_->form.widget->deleteLater();
                    adopted_.reset();
                }
            }
        // Registered last, after the old list was asked for its form, so the next replacement
        // finds this one.
        succession->current = this;
    }
}

PresetListView::~PresetListView() {
    // Disconnected first, so a change signalled during teardown can't run sync() on a
    // half-destroyed list.
    changed_.disconnect();
    // A list that replaced this one has already put itself there and must not be cleared.
    if (parts_.succession && parts_.succession->current == this)
        parts_.succession->current = nullptr;
}

void PresetListView::setTheme(const Theme& theme) {
    theme_ = theme;
    newFace_->setTheme(theme);
    // The form carries its own theme hook; the rows and the failure line get the new theme from
    // sync().
    if (open_ && open_->form.setTheme) open_->form.setTheme(theme);
    sync();
}

void PresetListView::syncFailure() {
    auto palette = failure_->palette();
    palette.setColor(QPalette::WindowText, theme_.tint(Theme::Tint::red));
    failure_->setPalette(palette);
    const auto& failure = model_->failure.get();
    failure_->setText(failure ? context_.text(failure->text) : QString());
    failure_->setAccessibleName(failure_->text());
}

// Gives up the open form for another list to show, or nothing when no live form is open. The form
// leaves its padded box before closeForm() disposes of the boxes; otherwise it would be deleted
// along with its parent.
std::optional<PresetListView::OpenForm> PresetListView::releaseForm() {
    if (!open_ || !open_->form.widget || !shownEditor_) return std::nullopt;
    OpenForm out = std::move(*open_);
    open_.reset();
    QWidget* form = out.form.widget;
    // Noted before the form is hidden, since hiding a widget takes the focus from it.
    if (auto* focus = QApplication::focusWidget(); focus && form->isAncestorOf(focus))
        out.focused = focus;
    // Out of its padding, which goes with this list's own state.
    if (auto* box = form->parentWidget(); box && box->layout()) box->layout()->removeWidget(form);
    form->hide();
    form->setParent(nullptr);
    shownEditor_.reset();
    focusName_ = nullptr;
    openFlight_.stop();
    closeForm(newForm_);
    closeForm(editForm_);
    editFormRow_.clear();
    *out.close = nullptr;
    // The close function is shared with the form and is empty by now, so a Cancel does nothing
    // until the next list fills it in again.
    return out;
}

// The order matters: the failure line leaves its row before setRows() may delete that row, and
// syncForms() comes last because it looks up the row its form goes into.
void PresetListView::sync() {
    syncFailure();
    std::vector<KeyedRows::Row> rows;
    const bool enabled = model_->rowsEnabled();
    for (const auto& preset : model_->presets()) {
        PresetRowFace::State state{preset, model_->isCurrentMatch(preset.id),
                                   model_->showsSpinner(preset.id)};
        const std::string id = preset.id;
        // Each entry has the preset's id as its key, a function that makes the row's widget and
        // one that brings an existing widget up to date.
        rows.push_back({id,
                        [this, state, id, enabled]() -> QWidget* {
                            PresetListModel* m = model_.get();
                            auto* made =
                                new PresetRowFace(context_, state,
                                                  {.apply =
                                                       [this, id, m] {
                                                           // Looked up at the time of the click, so the preset
                                                           // applied is the one the row shows now, not the one
                                                           // it was made with. While a form covers the face,
                                                           // nothing is found and nothing happens.
                                                           if (auto* f = this->face(id))
                                                               m->click(f->state().preset);
                                                       },
                                                   .update = [m, id] { m->update(id); },
                                                   .edit = [m, id] { m->setEditing(id, true); },
                                                   .remove = [m, id] { m->remove(id); }});
                            made->setTheme(theme_);
                            made->setEnabled(enabled);
                            return new Row(made);
                        },
                        [this, state, enabled](QWidget& w) {
                            // The cast holds because the function above makes nothing but Row
                            // widgets for this list.
                            auto* face = static_cast<Row&>(w).face();
                            face->setTheme(theme_);
                            face->setState(state);
                            face->setEnabled(enabled);
                        }});
    }
    // Out of a row it no longer belongs under, which may go now.
    const auto& failure = model_->failure.get();
    if (failureRow_ && !(failure && failure->under == failureRow_)) {
        if (auto* box = failure_->parentWidget(); box && box->layout())
            box->layout()->removeWidget(failure_);
        // Back under the list, so it is not deleted with the row. setParent() also hides the
        // label; placeFailure() shows it again when there is something to say.
        failure_->setParent(this);
        failureRow_.reset();
    }
    rows_->setRows(std::move(rows));
    placeFailure();
    syncForms();
}

// Puts the failure line into the row it names, if that row exists. A label already in its row
// stays put, as sync() has taken it out whenever the failure no longer names that row.
void PresetListView::placeFailure() {
    const auto& failure = model_->failure.get();
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (!failureRow_ && failure && failure->under)
        if (auto* row = static_cast<Row*>(rows_->widget(*failure->under))) {
            column->removeWidget(failure_);
            row->showLine(failure_);
            failureRow_ = failure->under;
        }
    if (!failureRow_) {
        // Above the first row when the first one went; under the rows when the row it belongs
        // under went meanwhile (or while there is nothing to say).
        const bool top = failure && !failure->under;
        if (column->indexOf(failure_) != column->indexOf(rows_) + (top ? -1 : 1)) {
            column->removeWidget(failure_);
            column->insertWidget(column->indexOf(rows_) + (top ? 0 : 1), failure_);
        }
    }
    failure_->setVisible(failure.has_value());
}

// The box has no parent until a layout takes it in. Being separate from the form, it can stay
// behind when the form moves to another list.
QWidget* PresetListView::wrapForm(QWidget* form) {
    // Padded as the row's face is: 12 on both sides, 2 above and 8 below.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 2, 12, 8);
    layout->setSpacing(0);
    layout->addWidget(form);
    return box;
}

void PresetListView::closeForm(QPointer<QWidget>& holder) {
    if (!holder) return;
    QWidget* form = holder;
    // Cleared at once, while the widget itself lives on until its deferred deletion, so the list
    // already counts the form as gone.
    holder = nullptr;
    if (auto* parent = form->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(form);
    form->hide();
    // The form may be the one asking to close (its Cancel or Save): it goes once that returns.
    form->deleteLater();
}

// Compares the editor the model wants with the one last handled. sync() calls this on every
// change, so an unchanged editor must leave the form, and what was typed in it, alone.
void PresetListView::syncForms() {
    const auto wanted = model_->activeEditor.get();
    if (wanted == shownEditor_) {
        // The row of a preset that went took its form with it.
        return;
    }
    // Close what shows.
    if (shownEditor_) {
        if (shownEditor_->kind == PresetEditor::Kind::newPreset) {
            closeForm(newForm_);
            newFace_->show();
        } else {
            // While the row exists its form is closed through the row's own pointer and the face
            // comes back. If the row has gone, editForm_ is usually null as well, and closeForm()
            // then does nothing.
            if (auto* row = static_cast<Row*>(rows_->widget(editFormRow_))) {
                closeForm(row->formHolder());
                row->showFace();
            } else {
                closeForm(editForm_);
            }
            // The row's pointer and this one name the same box, so this one is cleared too.
            editForm_ = nullptr;
            editFormRow_.clear();
        }
    }
    // Recorded before the form is made, so a sync() set off meanwhile stops at the comparison
    // above. The early returns below also leave it set: an editor that could not be shown is not
    // tried again until the model's editor changes.
    shownEditor_ = wanted;
    focusName_ = nullptr;
    open_.reset();
    // Stopped so that the opening of the form just closed doesn't go on to settle.
    openFlight_.stop();
    if (!wanted) return;

    PresetListModel* m = model_.get();
    const bool isNew = wanted->kind == PresetEditor::Kind::newPreset;
    auto* row = isNew ? nullptr : static_cast<Row*>(rows_->widget(wanted->presetID));
    if (!isNew && !row) return;
    const std::string id = wanted->presetID;
    // The form the replaced list had open, else a new one.
    std::optional<OpenForm> taken;
    // Taken only if it belongs to the wanted editor. The exchange leaves adopted_ empty, which
    // tells the constructor that the form found a place.
    if (adopted_ && adopted_->editor == *wanted) taken = std::exchange(adopted_, std::nullopt);
    if (!taken && !parts_.form) return;
    // A form taken over still calls the close function it was made with, so that same object is
    // refilled to point at this list's model. A new form gets an object of its own.
    auto close = taken ? taken->close : std::make_shared<std::function<void()>>();
    *close = isNew ? std::function<void()>([m] { m->setShowingNewForm(false); })
                   : std::function<void()>([m, id] { m->setEditing(id, false); });
    const auto onClose = [close] {
        // Copied: closing may replace it.
        if (auto done = *close) done();
    };
    // A new form starts from the face's copy of the preset, or from none for a new preset.
    PresetForm made =
        taken ? taken->form
              : parts_.form(isNew ? std::nullopt : std::optional(row->face()->state().preset),
                            onClose);
    if (!made.widget) return;
    // A form taken over may still wear the old list's theme.
    if (taken && made.setTheme) made.setTheme(theme_);
    if (isNew) {
        newFace_->hide();
        newForm_ = wrapForm(made.widget);
        newRow_->layout()->addWidget(newForm_);
        newForm_->show();
    } else {
        auto* wrapped = wrapForm(made.widget);
        row->showForm(wrapped);
        editForm_ = wrapped;
        editFormRow_ = id;
    }
    made.widget->show();
    focusName_ = made.focusName;
    // Kept so that setTheme() can reach the form and releaseForm() can hand it on, together with
    // its close function.
    open_ = OpenForm{*wanted, made, close, {}};
    if (taken) {
        // Taken over as it was: no opening, and the keyboard back where it was, once the
        // list is in its window (it is made before it goes there).
        if (QPointer<QWidget> focused = taken->focused; focused && context_.loop)
            context_.loop->post([focused] {
                // By the time this runs the field may have been deleted, which empties the
                // pointer, or may be out of sight.
                if (focused && focused->isVisible()) focused->setFocus();
            });
        return;
    }
    // The form comes in on the panel's spring; the name field takes the focus as it settles.
    openFlight_.jumpTo(0);
    // Starts from 0 again, however far an earlier opening had come.
    openFlight_.animateTo(1);
}

PresetRowFace* PresetListView::face(const std::string& presetID) const {
    auto* row = static_cast<Row*>(rows_->widget(presetID));
    // Null while a form stands in the face's place. isHidden() asks whether the face itself was
    // hidden, so a list that is not on screen yet still returns its faces.
    if (!row || row->face()->isHidden()) return nullptr;
    return row->face();
}

// Returns the padded box around the form, not the form's own widget; null without a row or an open
// form.
QWidget* PresetListView::form(const std::string& presetID) const {
    auto* row = static_cast<Row*>(rows_->widget(presetID));
    return row ? row->form() : nullptr;
}

QWidget* PresetListView::newPresetForm() const {
    return newForm_;
}

std::vector<std::string> PresetListView::rowIDs() const {
    return rows_->keys();
}

}  // namespace lumaren
