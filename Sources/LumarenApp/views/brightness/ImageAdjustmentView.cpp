/*
 * Builds the slider rows and buttons for one display's image adjustment and keeps them in step
 * with a shared model. Input goes one way: a moved slider writes to the model, and a release,
 * track click, key step or button press makes the model commit. The model's published state comes
 * back through refresh(), which redraws values, highlights and button looks with the slider
 * signals blocked, so drawing doesn't count as editing. Colours that depend on the theme alone are
 * set in tint(), and a theme change runs both.
 */
#include "LumarenApp/views/brightness/ImageAdjustmentView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "LumarenApp/views/foundation/QtText.hpp"
#include "LumarenApp/views/foundation/SliderLook.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"

namespace lumaren {

namespace {

using Field = ImageAdjustmentModel::Field;

// A label's or a button's title in `c`.
void setTitleColour(QWidget* w, const QColor& c) {
    setTextColour(w, c);
    // Read after setTextColour(), so whatever that call put into the palette is kept when it is
    // set again.
    QPalette p = w->palette();
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// The button row: the buttons at their natural widths, 8 apart, on as many lines as the width
// needs (the panel is too narrow for the three titles side by side).
class ButtonFlow final : public QWidget {
public:
    static constexpr int kSpacing = 8;
    static constexpr QMargins kMargins{12, 0, 12, 8};

    explicit ButtonFlow(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Tells the layout that the height depends on the width, so it asks heightForWidth() and
        // leaves room for wrapped lines.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void add(QPushButton* b) {
        // The flow becomes the button's parent and so its owner; `buttons_` just records the order
        // in which they are laid out.
        b->setParent(this);
        buttons_.push_back(b);
        updateGeometry();
    }
    void relayout() {
        updateGeometry();
        // updateGeometry() leads to a resize event only if the flow's size really changes. Buttons
        // can change width while the flow keeps its size, so they are placed here directly too.
        place(width(), true);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override {
        // The preferred size is a single line: buttons 100, 80 and 60 wide ask for 12 + 100 + 8 +
        // 80 + 8 + 60 + 12 = 280.
        int w = kMargins.left() + kMargins.right(), h = 0;
        for (auto* b : buttons_) {
            w += b->sizeHint().width() + (b == buttons_.front() ? 0 : kSpacing);
            h = std::max(h, b->sizeHint().height());
        }
        return {w, h + kMargins.top() + kMargins.bottom()};
    }
    QSize minimumSizeHint() const override {
        int w = 0;
        for (auto* b : buttons_) w = std::max(w, b->sizeHint().width());
        // The narrowest form fits the widest button. A width of 0 makes place() wrap before each
        // button after the first, which gives the height of one button per line.
        return {w + kMargins.left() + kMargins.right(), heightForWidth(0)};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    // Lays the buttons out in `width` (moving them when `apply`); the height used.
    int place(int width, bool apply) const {
        // With width 200 and buttons 100, 80 and 60 wide, 20 high, `right` is 188. The first sits
        // at x 12; the second would end at 200, so it wraps to y 24; the third fits beside it at x
        // 100. The height is 24 + 20 + 8 = 52.
        const int right = width - kMargins.right();
        int x = kMargins.left(), y = kMargins.top(), line = 0;
        for (auto* b : buttons_) {
            const QSize size = b->sizeHint();
            // A button at the start of a line stays there even if it is too wide; wrapping it
            // would only leave an empty line.
            if (x > kMargins.left() && x + size.width() > right) {
                x = kMargins.left();
                // Wrapped lines are half the button spacing apart, 4 pixels.
                y += line + kSpacing / 2;
                line = 0;
            }
            if (apply) b->setGeometry(x, y, size.width(), size.height());
            x += size.width() + kSpacing;
            line = std::max(line, size.height());
        }
        return y + line + kMargins.bottom();
    }

    std::vector<QPushButton*> buttons_;
};

QHBoxLayout* rowLayout() {
    // Made without a parent: the caller must add it to another layout, which then owns it. The
    // shared margins, with the fixed widths of symbol, name and value, line the columns up across
    // rows.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 3, 12, 3);
    row->setSpacing(8);
    return row;
}

}  // namespace

ImageAdjustmentView::ImageAdjustmentView(RowContext context, Theme theme,
                                         std::shared_ptr<ImageAdjustmentModel> model,
                                         QWidget* parent)
    : QWidget(parent), context_(std::move(context)), theme_(theme), model_(std::move(model)) {
    setObjectName("ImageAdjustmentView");
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    using T = Theme::Tint;
    addRow(body, Field::contrast, "circle.righthalf.filled", "Contrast", T::blue);
    addRow(body, Field::gammaVal, "sparkle", "Gamma", T::blue);
    addRow(body, Field::gain, "bolt.fill", "Gain", T::blue);
    addRow(body, Field::colorTemperature, "thermometer.medium", "Color Temp", T::blue);

    auto* q = rowLayout();
    q->addWidget(symbolLabel("chart.bar.fill", T::blue));
    auto* qName = new QLabel(context_.text("Quantization"), this);
    qName->setFont(Theme::caption());
    qName->setFixedWidth(72);
    q->addWidget(qName);
    quantization_ = new KnobSlider(this);
    // Whole levels, without the scale of the offset sliders. The range is set before valueChanged
    // is connected, because it moves a new slider from 0 to 2, which would otherwise reach the
    // model as an edit.
    quantization_->setRange(2, 256);
    quantization_->setAccessibleName(context_.text("Quantization"));
    q->addWidget(quantization_, 1);
    quantizationLabel_ = new QLabel(this);
    quantizationLabel_->setFont(Theme::caption());
    quantizationLabel_->setFixedWidth(38);
    quantizationLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    q->addWidget(quantizationLabel_);
    body->addLayout(q);
    connect(quantization_, &QSlider::valueChanged, this,
            [this](int v) { model_->setQuantization(v); });
    // A release after a drag or a click on the track ends the edit.
    connect(quantization_, &QSlider::sliderReleased, this,
            [this] { model_->endQuantizationEditing(); });
    // Qt emits actionTriggered before the slider's value takes the new position, so a commit made
    // here would send the old level. Posting it lets valueChanged update the model first. The
    // model is held weakly because it may be gone when the post runs.
    connect(quantization_, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is left out because a drag ends with sliderReleased; committing on each move
        // would save all the steps in between.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            model_->loop().post([weak = std::weak_ptr(model_)] {
                if (auto m = weak.lock()) m->endQuantizationEditing();
            });
    });

    addDivider(body);
    addRow(body, Field::rGamma, "r.circle", "Gamma R", T::red);
    addRow(body, Field::gGamma, "g.circle", "Gamma G", T::green);
    addRow(body, Field::bGamma, "b.circle", "Gamma B", T::blue);
    addDivider(body);
    addRow(body, Field::rGain, "r.circle.fill", "Gain R", T::red);
    addRow(body, Field::gGain, "g.circle.fill", "Gain G", T::green);
    addRow(body, Field::bGain, "b.circle.fill", "Gain B", T::blue);
    addDivider(body);

    auto* warning = new QHBoxLayout;
    warning->setContentsMargins(12, 5, 12, 5);
    warning->setSpacing(5);
    warning->addWidget(symbolLabel("exclamationmark.triangle.fill", T::yellow));
    warning_ = new QLabel(context_.text("Adjustments may affect HDR content!"), this);
    warning_->setFont(Theme::caption());
    warning->addWidget(warning_, 1);
    body->addLayout(warning);

    auto* buttons = new ButtonFlow(this);
    // The order of these calls is the order of the buttons on screen. They have no titles yet:
    // refresh() sets text, icon and colours from the state.
    invert_ = actionButton(buttons);
    pause_ = actionButton(buttons);
    reset_ = actionButton(buttons);
    body->addWidget(buttons);
    // Kept as a plain QWidget because ButtonFlow is known to this source file alone; refresh()
    // casts it back.
    buttons_ = buttons;
    connect(invert_, &QPushButton::clicked, this, [this] { model_->toggleInverted(); });
    connect(pause_, &QPushButton::clicked, this, [this] { model_->togglePaused(); });
    connect(reset_, &QPushButton::clicked, this, [this] { model_->resetAll(); });
    // Walks the sliders, symbols, dividers and the warning label, so it has to come after all of
    // them are built.
    tint();

    // The handlers use a plain `this`, while the model may be shared and outlive the view, so the
    // connections are kept as members of the view.
    connections_.push_back(
        model_->current.subscribe([this](const GammaAdjustment&) { refresh(); }));
    connections_.push_back(model_->highlighted.subscribe(
        [this](const std::array<bool, ImageAdjustmentModel::kFields>&) { refresh(); }));
}

void ImageAdjustmentView::addRow(QLayout* into, Field f, const char* symbol, const char* label,
                                 Theme::Tint accent) {
    // The enumerator's position indexes sliders, labels and accents alike, and refresh() turns the
    // index back into a Field. Reordering the enum is harmless here as long as its values stay 0
    // to kFields - 1.
    const auto i = std::size_t(f);
    accents_[i] = accent;
    auto* row = rowLayout();
    row->addWidget(symbolLabel(symbol, accent));
    auto* name = new QLabel(context_.text(label), this);
    name->setFont(Theme::caption());
    name->setFixedWidth(72);
    row->addWidget(name);
    auto* slider = new KnobSlider(this);
    // From -1000 to 1000, since QSlider holds integers and one step stands for a tenth: position
    // 374 means 37.4, shown as "+37%".
    slider->setRange(-100 * kSliderScale, 100 * kSliderScale);
    slider->setAccessibleName(context_.text(label));
    row->addWidget(slider, 1);
    auto* value = new QLabel(this);
    value->setFont(Theme::caption());
    value->setFixedWidth(38);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    // `into` must be a box layout, as QLayout itself has no addLayout() to call. The same holds
    // for addDivider().
    static_cast<QBoxLayout*>(into)->addLayout(row);
    sliders_[i] = slider;
    labels_[i] = value;
    connect(slider, &QSlider::valueChanged, this,
            [this, f](int v) { model_->setValue(f, double(v) / kSliderScale); });
    connect(slider, &QSlider::sliderReleased, this, [this, f] { model_->endEditing(f); });
    // A click on the track or a key step moves the value without a press on the knob: it
    // ends its edit at once, once the new value is in.
    connect(slider, &QSlider::actionTriggered, this, [this, f](int action) {
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            model_->loop().post([weak = std::weak_ptr(model_), f] {
                if (auto m = weak.lock()) m->endEditing(f);
            });
    });
}

void ImageAdjustmentView::addDivider(QLayout* into) {
    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    // A plain widget doesn't paint its background by itself; with this it fills with the palette's
    // Window colour, which tint() sets to the separator colour.
    line->setAutoFillBackground(true);
    dividers_.push_back(line);
    auto* box = new QHBoxLayout;
    box->setContentsMargins(12, 2, 12, 2);
    box->addWidget(line);
    static_cast<QBoxLayout*>(into)->addLayout(box);
}

QLabel* ImageAdjustmentView::symbolLabel(std::string name, Theme::Tint tint) {
    auto* icon = new QLabel(this);
    icon->setFixedWidth(18);
    icon->setAlignment(Qt::AlignCenter);
    // No picture is drawn here. The name and tint are noted so that tint() can draw the symbol now
    // and again after each theme change.
    symbols_.push_back({icon, std::move(name), tint});
    return icon;
}

void ImageAdjustmentView::setTheme(const Theme& theme) {
    theme_ = theme;
    tint();
    // The value labels and the buttons get their colours in refresh(), because these depend on the
    // state as well as the theme.
    refresh();
}

void ImageAdjustmentView::tint() {
    // The colour is baked into the pixmap, so a new theme needs a new image, not just a new
    // palette.
    for (const auto& s : symbols_)
        s.label->setPixmap(QPixmap::fromImage(SymbolIcons::image(s.name, 11, theme_.tint(s.tint))));
    for (std::size_t i = 0; i < ImageAdjustmentModel::kFields; ++i) {
        // The array holds QSlider pointers, but addRow() fills it with KnobSlider objects, which
        // the cast relies on. The quantization slider below is cast on the same ground.
        auto* slider = static_cast<KnobSlider*>(sliders_[i]);
        slider->setTheme(theme_);
        slider->setTint(theme_.tint(accents_[i]));
    }
    auto* quantization = static_cast<KnobSlider*>(quantization_);
    quantization->setTheme(theme_);
    quantization->setTint(theme_.tint(Theme::Tint::blue));
    setTitleColour(quantizationLabel_, theme_.secondary());
    setTitleColour(warning_, theme_.secondary());
    for (auto* line : dividers_) {
        QPalette p = line->palette();
        p.setColor(QPalette::Window, theme_.separator());
        line->setPalette(p);
    }
}

QPushButton* ImageAdjustmentView::actionButton(QWidget* row) {
    // Has no parent until add() below takes it over, so `row` must really be a ButtonFlow.
    auto* b = new QPushButton;
    b->setFlat(true);
    b->setFont(Theme::caption());
    b->setIconSize(QSize(10, 10));
    static_cast<ButtonFlow*>(row)->add(b);
    return b;
}

void ImageAdjustmentView::refresh() {
    const auto& a = model_->current.get();
    const auto& lit = model_->highlighted.get();
    for (std::size_t i = 0; i < ImageAdjustmentModel::kFields; ++i) {
        const double v = ImageAdjustmentModel::value(a, Field(i));
        {
            // Without the block, setValue() would emit valueChanged and write back into the model,
            // which would publish and refresh again. It would also lose precision: 12.34 becomes
            // position 123 and would return as 12.3.
            QSignalBlocker quiet(sliders_[i]);
            // A knob the user is holding stays under the pointer even if the state changes from
            // elsewhere; its label still follows the model.
            if (!sliders_[i]->isSliderDown())
                sliders_[i]->setValue(int(std::lround(v * kSliderScale)));
        }
        labels_[i]->setText(QString::fromStdString(ImageAdjustmentModel::percentLabel(v)));
        // A row just committed shows its value in the accent colour until the model's timer clears
        // the flag and publishes again.
        setTitleColour(labels_[i], lit[i] ? theme_.tint(accents_[i]) : theme_.secondary());
    }
    {
        QSignalBlocker quiet(quantization_);
        // The same two guards as for the offset sliders: no echo into the model and no pull on a
        // held knob.
        if (!quantization_->isSliderDown()) quantization_->setValue(int(a.quantizationLevels));
    }
    quantizationLabel_->setText(QString::fromStdString(
        ImageAdjustmentModel::quantizationLabel(double(a.quantizationLevels))));

    const auto style = [this](QPushButton* b, const char* title, const char* symbol, bool active) {
        b->setText(context_.text(title));
        const QColor fg = active ? theme_.tint(Theme::Tint::blue) : theme_.primary();
        // The icon is a pixmap and doesn't follow the style sheet's text colour, so it is drawn in
        // the same foreground here.
        b->setIcon(QIcon(QPixmap::fromImage(SymbolIcons::image(symbol, 10, fg))));
        // The background is the blue tint at 15 % when active, else the secondary colour at 8 %.
        // The alpha is set on a copy, so the theme's own colours stay as they are.
        const QColor bg = active ? [&] {
            QColor c = theme_.tint(Theme::Tint::blue);
            c.setAlphaF(0.15f);
            return c;
        }()
                                 : [&] {
                                       QColor c = theme_.secondary();
                                       c.setAlphaF(0.08f);
                                       return c;
                                   }();
        // HexArgb writes the alpha into the colour string; the default form of name() drops it,
        // and the faint backgrounds would come out solid.
        b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; "
                                 "border-radius: 5px; padding: 4px 8px; }")
                             .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb)));
    };
    style(invert_, "Invert Colors", "circle.lefthalf.filled", a.isInverted);
    // The title and symbol name what the next press does, so a paused adjustment offers "Resume",
    // while the blue look marks the pause as on.
    style(pause_, a.isPaused ? "Resume Adjustments" : "Pause Adjustments",
          a.isPaused ? "play.circle" : "pause.circle", a.isPaused);
    // Reset is a one-time action with no state of its own, so it keeps the inactive look.
    style(reset_, "Reset All", "arrow.counterclockwise", false);
    // A new title changes the buttons' widths, and maybe their lines.
    static_cast<ButtonFlow*>(buttons_)->relayout();
}

}  // namespace lumaren
