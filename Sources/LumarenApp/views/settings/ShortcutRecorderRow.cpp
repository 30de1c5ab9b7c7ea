/*
 * Shows a shortcut and records a new one from the keys typed while it is recording.
 * startRecording() suspends the hot keys and takes keys by two routes, an application event filter
 * and, when there is an input source, a local input filter. Both lead to the keyDown() that takes
 * a key code, which writes the binding and calls stopRecording(). filter_ is set for as long as a
 * recording lasts, which pairs each suspend() with one resume(). After a change of state, sync()
 * brings the accessible texts, the remove button and the geometry into line.
 */
#include "LumarenApp/views/settings/ShortcutRecorderRow.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "LumarenApp/hidpi/PanelOpenGuard.hpp"
#include "LumarenApp/services/HotkeyService.hpp"
#include "LumarenApp/views/foundation/ShortcutKeyTable.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/panel/CanvasSubscriptions.hpp"
#include "LumarenApp/views/panel/MenuItemIcon.hpp"
#include "Platform/Runtime/Log.hpp"

namespace lumaren {

namespace {

const platform::Log& recorderLog() {
    static const platform::Log l("hotkey");
    return l;
}

constexpr const char* kRecordingText = "Type shortcut\u2026 (Esc to cancel)";
constexpr const char* kEmptyText = "Record Shortcut";
constexpr const char* kRemoveText = "Remove Shortcut";

// The borderless button that clears the shortcut: the symbol alone, in the secondary colour.
class RemoveButton final : public QAbstractButton {
public:
    static constexpr int kSide = 16;

    RemoveButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::ArrowCursor);
        // Tab reaches the button, but a click does not move the keyboard focus to it.
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(kSide, kSide);
    }
    void setTheme(const Theme& theme) {
        theme_ = theme;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolIcons::draw(p, "xmark.circle.fill", rect(), ShortcutRecorderRow::kRemoveSymbolSize,
                          theme_.secondary());
    }

private:
    Theme theme_;
};

}  // namespace

// Takes every key event the application delivers while its row records: presses go to the
// row, releases and shortcut overrides are swallowed, so no key reaches another view and no
// menu shortcut fires.
class ShortcutRecorderRow::KeyFilter final : public QObject {
public:
    explicit KeyFilter(ShortcutRecorderRow& row) : row_(row) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ShortcutOverride:
            case QEvent::KeyRelease:
                // Accepting the override makes Qt deliver the key as a normal KeyPress, which the
                // next case records, instead of matching it against shortcuts.
                event->accept();
                return true;
            case QEvent::KeyPress: {
                event->accept();
                // The row may stop (which removes this filter) or even go while it handles the key;
                // nothing here is touched afterwards.
                row_.keyDown(static_cast<const QKeyEvent&>(*event));
                return true;
            }
            default:
                return false;
        }
    }

private:
    ShortcutRecorderRow& row_;
};

ShortcutRecorderRow::ShortcutRecorderRow(RowContext context, Dependencies dependencies,
                                         Options options, QWidget* parent)
    : PanelRowButton(std::move(context), parent),
      deps_(dependencies),
      options_(std::move(options)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* remove = new RemoveButton(context_.text(kRemoveText), this);
    remove_ = remove;
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        if (isRecording() || !options_.shortcut.set) return;
        options_.shortcut.set(std::nullopt);
        // Reads the binding back, so the row shows what is stored now and not what was asked for.
        refresh();
    });
    // Every other row starting, the settings window or the preset form closing.
    connections_.push_back(deps_.notifications.addObserver(PanelOpenGuard::kStopShortcutRecording,
                                                           [this](const platform::Notification& n) {
                                                               // startRecording() posts this name with the row
                                                               // itself as the object. A row ignores its own post
                                                               // and stops for one from any other sender.
                                                               if (n.object != this)
                                                                   stopRecording();
                                                           }));
    if (options_.stopsOnPanelClose)
        connections_.push_back(deps_.notifications.addObserver(
            CanvasSubscriptions::kPanelDidClose, [this](const auto&) { stopRecording(); }));
    refresh();
}

ShortcutRecorderRow::~ShortcutRecorderRow() {
    connections_.clear();
    // A row destroyed while recording would otherwise leave the hot keys suspended and its filter
    // installed. The sync() at the end of the stop can still use remove_, a child that lives until
    // the base destructor runs.
    stopRecording();
}

void ShortcutRecorderRow::refresh() {
    shown_ = options_.shortcut.get ? options_.shortcut.get() : std::nullopt;
    sync();
}

QString ShortcutRecorderRow::stateText() const {
    if (isRecording()) return context_.text(kRecordingText);
    if (shown_) return QString::fromStdString(shown_->display());
    return context_.text(kEmptyText);
}

void ShortcutRecorderRow::sync() {
    setAccessibleName(context_.text(options_.label));
    setAccessibleDescription(stateText());
    // Removal is offered only for a shortcut that is set, and not in the middle of a recording.
    remove_->setVisible(!isRecording() && shown_.has_value());
    placeRemoveButton();
    updateGeometry();
    update();
}

void ShortcutRecorderRow::setTheme(const Theme& theme) {
    PanelRowButton::setTheme(theme);
    // The cast holds because remove_ is set once, in the constructor, to a RemoveButton.
    static_cast<RemoveButton*>(remove_)->setTheme(theme);
}

void ShortcutRecorderRow::activate() {
    if (isRecording())
        stopRecording();
    else
        startRecording();
}

void ShortcutRecorderRow::startRecording() {
    // A second start would call suspend() again, while stopping calls resume() only once.
    if (filter_) return;
    // Posted ahead of the suspend() below, because another row that is recording answers it with
    // stopRecording(), which calls resume().
    deps_.notifications.post(PanelOpenGuard::kStopShortcutRecording, this);
    filter_ = std::make_unique<KeyFilter>(*this);
    deps_.hotkeys.suspend();
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(filter_.get());
    if (deps_.input) {
        // The keys the system sends the app's windows; each is taken here and goes no further.
        const std::weak_ptr<int> alive = alive_;
        monitor_ = deps_.input->addLocalFilter(
            std::uint64_t{1} << platform::kEventKeyDown, *context_.loop,
            [this,
             alive](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
                // alive is tested first because isRecording() needs the row to exist. An event
                // that comes too late is handed back unchanged.
                if (alive.expired() || !isRecording()) return event;
                // The cast keeps 16 bits, so a code of 70000 would turn into 4464, a different
                // key. Codes out of range are swallowed without being recorded.
                if (event.keyCode >= 0 && event.keyCode <= 0xFFFF) {
                    const auto code = static_cast<std::uint16_t>(event.keyCode);
                    keyDown(code, event.flags, ShortcutKeyTable::characters(code));
                }
                return std::nullopt;
            });
    }
    recorderLog().info("recording started: ", options_.label);
    sync();
}

void ShortcutRecorderRow::stopRecording() {
    // Hiding, the notifications and the destructor call this whether or not the row is recording;
    // without the return they would call resume() with no suspend() before it.
    if (!filter_) return;
    recorderLog().info("recording stopped: ", options_.label);
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(filter_.get());
    filter_.reset();
    if (monitor_) monitor_->remove();
    monitor_.reset();
    deps_.hotkeys.resume();
    sync();
}

// A key without an entry, such as Shift pressed alone, is logged and the recording goes on, so the
// full combination can still follow.
void ShortcutRecorderRow::keyDown(const QKeyEvent& event) {
    const auto key = ShortcutKeyTable::key(event.key(), event.modifiers());
    if (!key) {
        recorderLog().info("recorder keyDown: no key code for key ", event.key());
        return;
    }
    keyDown(key->code, ShortcutKeyTable::modifierFlags(event.modifiers()), key->characters);
}

void ShortcutRecorderRow::keyDown(std::uint16_t code, std::uint64_t modifierFlags,
                                  const std::optional<std::string>& characters) {
    recorderLog().info("recorder keyDown: code ", code);
    // Only the code is compared, so Escape cancels whatever modifiers are held, and the stored
    // shortcut stays as it was.
    if (code == ShortcutKeyTable::kEscape) {
        stopRecording();
        return;
    }
    const auto candidate = KeyboardShortcut::fromModifierFlags(
        code, modifierFlags, KeyboardShortcut::labelForKey(code, characters));
    // This key and its modifiers make no shortcut; the row keeps recording and waits for the next
    // press.
    if (!candidate) return;
    // The binding is written while the hot keys are still suspended; the registration that
    // counts is the one stopping makes, with the new shortcut stored.
    const std::weak_ptr<int> alive = alive_;
    if (options_.shortcut.set) options_.shortcut.set(candidate);
    // The setter can run code that destroys this row. alive_ goes with the row, so once it has
    // expired no member may be touched.
    if (alive.expired()) return;
    // Shows what the binding holds after the write, or the candidate itself when there is no
    // getter.
    shown_ = options_.shortcut.get ? options_.shortcut.get() : candidate;
    stopRecording();
}

void ShortcutRecorderRow::hideEvent(QHideEvent* event) {
    PanelRowButton::hideEvent(event);
    // A row out of sight must not go on taking the application's keys with the hot keys suspended.
    stopRecording();
}

// Both sizeHint() and paintEvent() take the font from here, so the measured width matches the
// drawn one. The prompts are set in the caption style, a real shortcut in the callout style.
QFont ShortcutRecorderRow::stateFont() const {
    if (isRecording() || !shown_) return Theme::caption();
    return Theme::callout();
}

QColor ShortcutRecorderRow::stateColor() const {
    return isRecording() ? theme_.accentText() : theme_.secondaryReadable();
}

QSize ShortcutRecorderRow::sizeHint() const {
    const QFontMetrics label(Theme::body());
    const QFontMetrics state(stateFont());
    int width = kPaddingH * 2 + options_.leadingInset +
                label.horizontalAdvance(context_.text(options_.label)) + kSpacing +
                state.horizontalAdvance(stateText());
    // isVisibleTo() answers for the button's own state even before the row is on screen, when
    // isVisible() would be false and the hint too narrow.
    if (remove_->isVisibleTo(this)) width += kSpacing + RemoveButton::kSide;
    // The button's 16 counts even while it is hidden, so its appearing does not change the height:
    // texts 15 and 12 high give 16 plus the padding.
    const int height =
        std::max({label.height(), state.height(), int(RemoveButton::kSide)}) + 2 * kPaddingV;
    return {std::max(width, kWidth), height};
}

// The texts are left out of the minimum width because paintEvent() elides them when room is short.
QSize ShortcutRecorderRow::minimumSizeHint() const {
    return {kPaddingH * 2 + options_.leadingInset, sizeHint().height()};
}

void ShortcutRecorderRow::placeRemoveButton() {
    // Centred by whole pixels: a row 28 high puts the button at y = 6, and so does one 29 high.
    remove_->move(width() - kPaddingH - RemoveButton::kSide, (height() - RemoveButton::kSide) / 2);
}

void ShortcutRecorderRow::resizeEvent(QResizeEvent* event) {
    PanelRowButton::resizeEvent(event);
    placeRemoveButton();
}

void ShortcutRecorderRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF row = beginPaint(p);

    const double left = kPaddingH + options_.leadingInset;
    double right = row.width() - kPaddingH;
    if (remove_->isVisibleTo(this)) right -= RemoveButton::kSide + kSpacing;

    // The state keeps its full width; the label gives way.
    const auto stateFontNow = stateFont();
    const QFontMetricsF stateMetrics(stateFontNow);
    const auto state = stateText();
    const double stateWidth = std::min(stateMetrics.horizontalAdvance(state), right - left);
    p.setFont(stateFontNow);
    p.setPen(stateColor());
    p.drawText(QRectF(right - stateWidth, 0, stateWidth, row.height()),
               Qt::AlignRight | Qt::AlignVCenter,
               stateMetrics.elidedText(state, Qt::ElideRight, stateWidth));

    const auto body = Theme::body();
    // With left 10, right 210 and a spacing of 8, a state 60 wide leaves the label 132. A state of
    // 250 is cut to 200, and the label's -8 becomes 0.
    const double labelWidth = std::max(0.0, right - stateWidth - kSpacing - left);
    p.setFont(body);
    p.setPen(theme_.primary());
    p.drawText(
        QRectF(left, 0, labelWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(body).elidedText(context_.text(options_.label), Qt::ElideRight, labelWidth));
}

}  // namespace lumaren
