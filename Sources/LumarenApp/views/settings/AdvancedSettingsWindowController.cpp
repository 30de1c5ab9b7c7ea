#include "AdvancedSettingsWindowController.hpp"

#include <QCloseEvent>
#include <QEvent>
#include <QVBoxLayout>
#include <cmath>

#include "PanelOpenGuard.hpp"
#include "PreferencesSidebar.hpp"
#include "WindowElements.hpp"
#include "WindowImageOf.hpp"

namespace lumaren {

// The top-level window: closing hides it and tells the controller; moves and resizes keep the
// controller's frame; every repaint of its content refreshes the picture the window list hands
// out.
class AdvancedSettingsWindowController::Window final : public QWidget {
public:
    explicit Window(AdvancedSettingsWindowController& owner)
        : QWidget(nullptr, Qt::Window), owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        owner_.windowWillClose();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        owner_.geometryChanged();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        owner_.geometryChanged();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == owner_.sidebar_) ++owner_.paints_;
        if (event->type() == QEvent::UpdateRequest && watched == this) owner_.scheduleSnapshot();
        return QWidget::eventFilter(watched, event);
    }

private:
    friend class AdvancedSettingsWindowController;
    AdvancedSettingsWindowController& owner_;
};

AdvancedSettingsWindowController::AdvancedSettingsWindowController(Dependencies dependencies)
    : d_(std::move(dependencies)), selection_(d_.defaults) {}

AdvancedSettingsWindowController::~AdvancedSettingsWindowController() {
    alive_.reset();
    if (d_.windows && number_) d_.windows->unregisterWindow(number_);
    window_.reset();
}

QWidget* AdvancedSettingsWindowController::window() const {
    return window_.get();
}

bool AdvancedSettingsWindowController::isShown() const {
    return window_ && window_->isVisible();
}

void AdvancedSettingsWindowController::show(const std::optional<std::string>& tab) {
    if (tab) {
        if (selection_.page.get() != *tab) selection_.page.set(*tab);
        if (d_.defaults.stringForKey(SettingsSelection::kPageKey) != *tab)
            d_.defaults.setString(SettingsSelection::kPageKey, *tab);
    }
    if (!window_) makeWindow();
    if (d_.workspace) d_.workspace->setActivationPolicy(platform::ActivationPolicy::regular);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (d_.windows && number_) d_.windows->makeKey(number_);
    publish();
    scheduleSnapshot();
    // One report per call, whether or not the page changed.
    if (d_.reportOpen) d_.reportOpen(selection_.page.get());
}

void AdvancedSettingsWindowController::windowWillClose() {
    if (!window_ || !window_->isVisible()) return;
    saveFrame();
    window_->hide();
    publish();
    d_.notifications.post(PanelOpenGuard::kStopShortcutRecording);
    if (d_.workspace) d_.workspace->setActivationPolicy(platform::ActivationPolicy::accessory);
}

void AdvancedSettingsWindowController::makeWindow() {
    window_ = std::make_unique<Window>(*this);
    auto& w = *window_;
    w.setObjectName(QStringLiteral("settingsWindow"));
    w.setWindowTitle(QString::fromStdString(d_.title));
    w.setAccessibleName(QString::fromStdString(d_.title));
    w.setMinimumSize(kMinimumWidth, kMinimumHeight);
    auto* layout = new QVBoxLayout(&w);
    layout->setContentsMargins(0, 0, 0, 0);
    if (d_.makeSidebar) {
        auto sidebar = d_.makeSidebar(selection_);
        sidebar_ = sidebar.release();
        layout->addWidget(sidebar_);
        sidebar_->installEventFilter(&w);
    }
    w.installEventFilter(&w);
    if (d_.windows) {
        std::weak_ptr<int> alive = alive_;
        number_ = d_.windows->registerWindow(kWindowTitle, 0, [this] {
            return windowImageOf(snapshot());
        });
        if (number_) {
            d_.windows->setTakesMouse(number_, true);
            d_.windows->setElementsSource(number_, [this] {
                std::lock_guard lock(imageMutex_);
                return elements_;
            });
        }
    }
    setFrame(initialFrame());
}

platform::Rect AdvancedSettingsWindowController::initialFrame() const {
    // A frame saved by an earlier run replaces the centred one.
    if (const auto saved = d_.defaults.dictionaryForKey(kFrameKey)) {
        const auto number = [&saved](const char* key) {
            const auto it = saved->find(key);
            return it != saved->end() && it->is_number() ? std::optional(it->get<double>())
                                                         : std::optional<double>();
        };
        const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
        if (x && y && w && h && std::isfinite(*x) && std::isfinite(*y) && *w >= kMinimumWidth &&
            *h >= kMinimumHeight && *w < 100000 && *h < 100000)
            return {{*x, *y}, {*w, *h}};
    }
    platform::Rect frame{{0, 0}, {double(kWidth), double(kHeight)}};
    const auto screens =
        d_.screens ? d_.screens->screens() : std::vector<platform::ScreenDescription>{};
    if (!screens.empty()) {
        // The main screen's origin is the same in both y directions.
        const auto& s = screens.front().frame;
        frame.origin = {std::round(s.origin.x + (s.size.width - kWidth) / 2),
                        std::round(s.origin.y + (s.size.height - kHeight) / 2)};
    }
    return frame;
}

void AdvancedSettingsWindowController::setFrame(const platform::Rect& frame) {
    frame_ = frame;
    settingFrame_ = true;
    window_->setGeometry(int(std::lround(frame.origin.x)), int(std::lround(frame.origin.y)),
                         int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
    settingFrame_ = false;
    publish();
}

void AdvancedSettingsWindowController::geometryChanged() {
    if (!window_ || settingFrame_) return;
    const auto g = window_->geometry();
    frame_ = {{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    publish();
    if (window_->isVisible()) saveFrame();
}

void AdvancedSettingsWindowController::saveFrame() {
    const nlohmann::json frame{{"x", frame_.origin.x},
                               {"y", frame_.origin.y},
                               {"width", frame_.size.width},
                               {"height", frame_.size.height}};
    if (d_.defaults.object(kFrameKey) != frame) d_.defaults.setObject(kFrameKey, frame);
}

void AdvancedSettingsWindowController::publish() {
    if (d_.windows && number_) d_.windows->updateWindow(number_, frame_, 1.0, isShown());
}

void AdvancedSettingsWindowController::scheduleSnapshot() {
    if (!window_ || std::exchange(snapshotPending_, true)) return;
    std::weak_ptr<int> alive = alive_;
    d_.loop.post([this, alive] {
        if (!alive.lock()) return;
        snapshotPending_ = false;
        takeSnapshot();
    });
}

void AdvancedSettingsWindowController::takeSnapshot() {
    if (!window_) return;
    QImage img = window_->grab().toImage();
    auto elements = windowElements(*window_);
    std::lock_guard lock(imageMutex_);
    image_ = std::move(img);
    elements_ = std::move(elements);
}

QImage AdvancedSettingsWindowController::snapshot() const {
    std::lock_guard lock(imageMutex_);
    return image_;
}

}  // namespace lumaren
