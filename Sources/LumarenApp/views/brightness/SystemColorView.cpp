/*
 * Lays out a colour picker panel and keeps it in step with a shared model. The constructor builds
 * the current colour, the sampling button and a collapsible history, then subscribes to the
 * model's published values and to the history source. Clicks go to the model, and its changes come
 * back as notifications that run refresh() or refreshHistory(). Both read their source afresh and
 * overwrite what is shown, so the order of notifications does not matter. Whether the history is
 * open is state of the view itself.
 */
#include "LumarenApp/views/brightness/SystemColorView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "LumarenApp/views/brightness/ColourSwatch.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

constexpr int kHistoryColumns = 10;

QColor colourOf(const platform::DeviceRGB& c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

QIcon symbolIcon(std::string_view symbol, int size, const QColor& tint) {
    return QIcon(QPixmap::fromImage(SymbolIcons::image(symbol, size, tint)));
}

}  // namespace

SystemColorView::SystemColorView(RowContext context, Theme theme,
                                 std::shared_ptr<SystemColorViewModel> model, History history,
                                 QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      theme_(theme),
      model_(std::move(model)),
      history_(std::move(history)) {
    setObjectName("SystemColorView");
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 8, 0, 8);
    body->setSpacing(8);

    auto* current = new QHBoxLayout;
    current->setContentsMargins(12, 0, 12, 0);
    current->setSpacing(12);
    swatch_ = new ColourSwatch(40, 6, 1, this);
    swatch_->setAccessibleName("Color swatch");
    current->addWidget(swatch_);
    auto* values = new QVBoxLayout;
    values->setSpacing(2);
    hex_ = valueRow("HEX", values);
    rgb_ = valueRow("RGB", values);
    hsb_ = valueRow("HSB", values);
    current->addLayout(values, 1);
    body->addLayout(current);

    sample_ = new QPushButton(this);
    sample_->setFont(Theme::body());
    auto* sampleRow = new QHBoxLayout;
    sampleRow->setContentsMargins(12, 0, 12, 0);
    sampleRow->addWidget(sample_);
    body->addLayout(sampleRow);
    connect(sample_, &QPushButton::clicked, this, [this] { model_->startSampling(); });

    historyToggle_ = new QPushButton(this);
    historyToggle_->setFlat(true);
    historyToggle_->setFont(Theme::caption());
    // HexArgb writes the colour as #AARRGGBB, so a translucent secondary colour keeps its alpha in
    // the style sheet.
    historyToggle_->setStyleSheet(QString("text-align: left; padding: 0 12px; color: %1;")
                                      .arg(theme_.secondary().name(QColor::HexArgb)));
    connect(historyToggle_, &QPushButton::clicked, this,
            [this] { setHistoryShown(!showHistory_); });
    body->addWidget(historyToggle_);
    historyGrid_ = new QWidget(this);
    auto* grid = new QGridLayout(historyGrid_);
    grid->setContentsMargins(12, 0, 12, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->addWidget(historyGrid_);

    // One pick changes several of these values in turn. Each notification redraws all of the rows,
    // so the last one leaves them consistent.
    for (auto* p : {&model_->hexValue, &model_->rgbValue, &model_->hsbValue})
        connections_.push_back(p->subscribe([this](const std::string&) { refresh(); }));
    connections_.push_back(model_->isSampling.subscribe([this](bool) { refresh(); }));
    connections_.push_back(model_->sampledColor.subscribe(
        [this](const std::optional<platform::DeviceRGB>&) { refresh(); }));
    // The history source is optional: without `subscribe` the swatches are rebuilt only by the
    // call below and by setHistoryShown().
    if (history_.subscribe)
        connections_.push_back(history_.subscribe([this] { refreshHistory(); }));
    // The value labels, the sampling button's title and the grid were created empty; these two
    // calls fill them from the current state.
    refresh();
    refreshHistory();
}

// Builds one line of label, value and copy button, and appends it to `into`. The widgets belong to
// the view; the returned struct only points at them, so that refresh() can update them later.
SystemColorView::ValueRow SystemColorView::valueRow(const char* label, QLayout* into) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* name = new QLabel(label, this);
    name->setFont(Theme::font(9));
    name->setFixedWidth(28);
    QPalette secondary = name->palette();
    secondary.setColor(QPalette::WindowText, theme_.secondary());
    name->setPalette(secondary);
    row->addWidget(name);
    ValueRow out;
    out.value = new QLabel(this);
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(10);
    out.value->setFont(mono);
    out.value->setAccessibleName(label);
    row->addWidget(out.value);
    out.copy = new QPushButton(this);
    out.copy->setFlat(true);
    out.copy->setIcon(symbolIcon("doc.on.doc", 10, theme_.secondary()));
    out.copy->setIconSize(QSize(10, 10));
    out.copy->setFixedSize(16, 16);
    out.copy->setAccessibleName(QString("Copy %1").arg(label));
    // The click handler captures the label's pointer, since `out` is a local, and reads its text
    // at the click, so it copies the value shown at that moment.
    QLabel* value = out.value;
    connect(out.copy, &QPushButton::clicked, this,
            [this, value] { model_->copy(value->text().toStdString()); });
    row->addWidget(out.copy);
    row->addStretch(1);
    // The cast is unchecked: `into` has to be a box layout, as the constructor's QVBoxLayout is.
    static_cast<QBoxLayout*>(into)->addLayout(row);
    return out;
}

void SystemColorView::refresh() {
    const std::pair<ValueRow*, const platform::Published<std::string>*> rows[] = {
        {&hex_, &model_->hexValue}, {&rgb_, &model_->rgbValue}, {&hsb_, &model_->hsbValue}};
    for (auto [row, value] : rows) {
        row->value->setText(QString::fromStdString(value->get()));
        // With nothing picked the row reads the placeholder, which is not worth copying, so its
        // button is hidden.
        row->copy->setVisible(value->get() != SystemColorViewModel::kNone);
    }
    if (const auto& c = model_->sampledColor.get())
        swatch_->setFill(colourOf(*c));
    else
        swatch_->setFill(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.2f));
    const bool sampling = model_->isSampling.get();
    sample_->setEnabled(!sampling);
    sample_->setText(context_.text(sampling ? "Click anywhere on the screen to pick a color\u2026"
                                            : "Pick Color from Screen"));
    sample_->setIcon(
        symbolIcon(sampling ? "eyedropper.halffull" : "eyedropper", 13, theme_.primary()));
}

void SystemColorView::setHistoryShown(bool shown) {
    showHistory_ = shown;
    refreshHistory();
}

void SystemColorView::refreshHistory() {
    // A history without a getter counts as empty, which hides both the toggle and the grid.
    const auto entries = history_.get ? history_.get() : std::vector<std::string>{};
    historyToggle_->setVisible(!entries.empty());
    // The triangle points down while the history is open and right while it is closed.
    historyToggle_->setText((showHistory_ ? "\u25BE " : "\u25B8 ") +
                            context_.text("Color History"));
    auto* grid = static_cast<QGridLayout*>(historyGrid_->layout());
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget, so both are deleted here. Without this, old swatches would stay in the grid under
    // the new ones.
    while (auto* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto* swatch = new ColourSwatch(22, 3, 0.5, historyGrid_);
        const auto colour = SystemColorViewModel::colorFromHex(entries[i]);
        // An entry that does not parse as a colour still gets a swatch, in plain grey, and still
        // copies its text.
        swatch->setFill(colour ? colourOf(*colour) : QColor(142, 142, 147));
        swatch->setAccessibleName(QString::fromStdString(entries[i]));
        const std::string text = entries[i];
        swatch->clicked = [this, text] { model_->copy(text); };
        // Fills row by row in the history's order: entry 13 lands in row 1, column 3.
        grid->addWidget(swatch, int(i) / kHistoryColumns, int(i) % kHistoryColumns);
    }
    // showHistory_ is kept while the history is empty, so an opened history shows again as soon as
    // an entry arrives.
    historyGrid_->setVisible(showHistory_ && !entries.empty());
}

}  // namespace lumaren
