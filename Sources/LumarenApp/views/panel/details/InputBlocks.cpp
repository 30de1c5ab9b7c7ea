/*
 * Draws the input head row and the input list from their models. Both blocks subscribe to the
 * service's published state and rebuild on a change, taking the values from the model instead of
 * from the signal. Both also avoid needless replacement of widgets, because a click in progress is
 * lost with its widget: the head updates its existing row, and the list compares a snapshot of
 * everything it shows. Taps in the list go back to the model, whose `changed` signal brings the
 * next rebuild.
 */
#include "LumarenApp/views/panel/details/InputBlocks.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/Spinner.hpp"

namespace lumaren {

InputHeadBlock::InputHeadBlock(RowContext context, std::shared_ptr<InputHeadModel> model,
                               PanelSectionState& state, Theme theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      model_(std::move(model)),
      state_(state),
      theme_(theme) {
    setObjectName("InputHeadBlock");
    detailkit::column(this);
    auto& service = model_->service();
    // Generic because the signals carry different payloads; the payload is ignored, as rebuild()
    // asks the model for everything.
    const auto again = [this](const auto&) { rebuild(); };
    observed_.push_back(service.macInput.didChange.connect(again));
    observed_.push_back(service.listed.didChange.connect(again));
    // The verdict on the monitor's DDC/CI comes when it comes, mostly after the block was made.
    observed_.push_back(service.availabilityChanged.connect(
        [this, id = model_->display()->displayID](platform::DisplayID changed) {
            if (changed == id) rebuild();
        }));
    // The list's block is built when the list opens, too late to see the opening: the head,
    // there all along, tells the service to look for the list.
    const auto id = model_->display()->displayID;
    // Taken before subscribing, so a list that is already open isn't reported as an opening.
    listOpen_ = state_.inputOpenIDs->count(id) > 0;
    observed_.push_back(state_.inputOpenIDs.didChange.connect([this, id](const auto& set) {
        const bool open = set.count(id) > 0;
        // Other displays share this set, so the stored state is what tells this display's opening
        // from an unrelated change.
        if (open && !listOpen_) model_->listOpened();
        listOpen_ = open;
        if (row_) row_->refresh();
    }));
    rebuild();
}

// Qt also sends spontaneous show events, for instance when a minimised window is restored; those
// start no read.
void InputHeadBlock::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // On screen, whatever height the block has now: the row may appear only after this read.
    if (!event->spontaneous()) model_->appeared();
}

void InputHeadBlock::setTheme(const Theme& theme) {
    theme_ = theme;
    if (row_) row_->setTheme(theme_);
}

void InputHeadBlock::rebuild() {
    const bool shown = model_->isShown();
    // A row already shown only takes the new caption: replacing it would drop a click whose
    // press it has taken (the caption comes with a read the block's own appearance started).
    if (shown && row_) {
        row_->setSubtitle(model_->subtitle());
        return;
    }
    detailkit::clear(layout());
    // clear() has deleted the row, so the pointer must be dropped before the early return;
    // setTheme() and the open-state observer test it.
    row_ = nullptr;
    if (!shown) return;
    row_ = new ExpandableRow(
        context_,
        {.icon = "cable.connector",
         .iconColor = Theme::Tint::blue,
         .iconActive = false,
         .label = "Input",
         .subtitle = model_->subtitle()},
        state_.openBinding(&PanelSectionState::inputOpenIDs, model_->display()->displayID));
    row_->setTheme(theme_);
    layout()->addWidget(row_);
}

InputBodyBlock::InputBodyBlock(RowContext context, std::shared_ptr<InputBodyModel> model,
                               ChoiceRowFactory choiceRow, Theme theme, QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      model_(std::move(model)),
      choiceRow_(std::move(choiceRow)),
      theme_(theme) {
    setObjectName("InputBodyBlock");
    detailkit::column(this);
    auto& service = model_->service();
    const auto again = [this](const auto&) { rebuild(); };
    observed_.push_back(service.macInput.didChange.connect(again));
    observed_.push_back(service.markedByUser.didChange.connect(again));
    observed_.push_back(service.reading.didChange.connect(again));
    observed_.push_back(service.readingInput.didChange.connect(again));
    observed_.push_back(service.listed.didChange.connect(again));
    observed_.push_back(service.availabilityChanged.connect(
        [this, id = model_->display()->displayID](platform::DisplayID changed) {
            if (changed == id) rebuild();
        }));
    observed_.push_back(model_->changed.connect([this] { rebuild(); }));
    rebuild();
}

void InputBodyBlock::setTheme(const Theme& theme) {
    // Only a change between light and dark rebuilds the list; a theme differing in anything else
    // is not taken over.
    if (theme.dark == theme_.dark) return;
    theme_ = theme;
    // The snapshot holds no theme, so without this reset rebuild() would find nothing changed and
    // keep widgets in the old colours.
    built_.reset();
    rebuild();
}

void InputBodyBlock::rebuild() {
    // Unchanged, the rows stay the same widgets, so a click in flight on one still lands.
    Shown now{model_->isShown(), model_->isReading(),        model_->rows(),
              model_->caption(), model_->showsChooseAgain(), model_->message()};
    // The snapshot must cover everything drawn below: a value shown but missing from it would go
    // stale, as its change alone would not get past this test.
    if (built_ && *built_ == now) return;
    built_ = std::move(now);
    auto* column = static_cast<QVBoxLayout*>(layout());
    detailkit::clear(column);
    // The snapshot is already stored, so a hidden list stays empty without being cleared again
    // until something changes.
    if (!model_->isShown()) return;

    if (model_->isReading()) {
        auto* line = new QWidget;
        line->setObjectName("inputReading");
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(24, 3, 12, 3);
        h->setSpacing(6);
        // The small indicator in a 14-point frame.
        auto* frame = new QWidget;
        frame->setFixedSize(14, 14);
        auto* spinner = new Spinner(*context_.loop, context_.text(InputBodyModel::kReading), frame);
        spinner->setTheme(theme_);
        // The frame has no layout, so the spinner is placed by hand, starting one point outside
        // the top left corner; the frame clips what reaches beyond it.
        spinner->setGeometry(-1, -1, Spinner::kSize, Spinner::kSize);
        h->addWidget(frame, 0, Qt::AlignVCenter);
        auto* text = detailkit::caption(context_.text(InputBodyModel::kReading), theme_);
        // The line already has the caption's 24 and 12 point insets; keeping the label's own would
        // indent the text twice.
        text->setContentsMargins(0, 0, 0, 0);
        h->addWidget(text, 1);
        column->addWidget(line);
    }

    for (const auto& row : model_->rows()) {
        // The action holds the model weakly, so a row doesn't keep it alive and a tap after its
        // end does nothing. Without a row factory, or when it returns null, the entry is left out
        // and the caption still follows.
        QWidget* w = choiceRow_ ? choiceRow_(context_, theme_, row.label, row.selected, row.pending,
                                             [weak = std::weak_ptr(model_), code = row.code] {
                                                 if (auto m = weak.lock()) m->choose(code);
                                             })
                                : nullptr;
        if (w) column->addWidget(w);
    }

    column->addWidget(detailkit::caption(QString::fromStdString(model_->caption()), theme_));

    if (model_->showsChooseAgain()) {
        auto* holder = new QWidget;
        auto* h = new QHBoxLayout(holder);
        h->setContentsMargins(24, 0, 12, 4);
        auto* link = new QPushButton(context_.text(InputBodyModel::kChooseAgain));
        link->setObjectName("chooseAgain");
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFont(Theme::caption());
        // The accent colour is written into the style sheet as text, so a new theme reaches the
        // link only through a rebuild.
        link->setStyleSheet(QString("QPushButton { border: none; padding: 0; color: %1; }")
                                .arg(theme_.accentText().name()));
        QObject::connect(link, &QPushButton::clicked, [weak = std::weak_ptr(model_)] {
            if (auto m = weak.lock()) m->chooseAgain();
        });
        h->addWidget(link);
        // The stretch takes the spare width, so the link stays at the leading edge and its
        // clickable area is no wider than needed.
        h->addStretch(1);
        column->addWidget(holder);
    }

    // Present while a failure text is up; when its time runs out, the model's `changed` leads to a
    // rebuild without this line.
    if (const auto& message = model_->message()) {
        auto* text = detailkit::caption(QString::fromStdString(*message), theme_,
                                        theme_.tint(Theme::Tint::red));
        text->setObjectName("inputMessage");
        column->addWidget(text);
    }
}

}  // namespace lumaren
