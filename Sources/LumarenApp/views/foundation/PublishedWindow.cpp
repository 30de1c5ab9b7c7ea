#include "LumarenApp/views/foundation/PublishedWindow.hpp"

#include <QApplication>
#include <QEvent>
#include <algorithm>

#include "LumarenApp/views/foundation/WindowElements.hpp"
#include "LumarenApp/views/foundation/WindowImageOf.hpp"
#include "LumarenApp/views/foundation/WindowKeys.hpp"
#include "Platform/Runtime/QtDeliveries.hpp"

namespace lumaren {

namespace {

// How the system's tools name a window opened from another: a question asked there is a
// sheet of that window, as a dialog is (the app's own alerts belong to no window).
std::string childTitle(const QWidget& widget) {
    if (widget.windowType() == Qt::Popup) return "Lumaren menu";
    return "Lumaren sheet";
}

bool isModal(const QWidget& widget) {
    return widget.isModal() || widget.windowModality() != Qt::NonModal;
}

}  // namespace

PublishedWindow::PublishedWindow(Setup setup)
    : window_(&setup.window),
      list_(setup.list),
      loop_(setup.loop),
      layer_(setup.layer),
      toolCalls_(std::make_shared<LoopCall>(setup.loop)) {
    // The tools ask on threads of their own; `this` is only used on the loop, while the window
    // is published (the calls close with it).
    number_ = list_.registerWindow(std::move(setup.title), layer_, [this, calls = toolCalls_] {
        return calls->run<platform::WindowImage>(
            [this] {
                if (!laidOut()) return platform::WindowImage{};
                return windowImageOf(window_->grab().toImage());
            },
            {});
    });
    if (number_) {
        list_.setTakesMouse(number_, true);
        list_.setElementsSource(number_, [this, calls = toolCalls_] {
            return calls->run<std::vector<platform::WindowElement>>(
                [this] {
                    return laidOut() ? windowElements(*window_)
                                     : std::vector<platform::WindowElement>{};
                },
                {});
        });
        std::weak_ptr<bool> alive = alive_;
        mouseObserver_ =
            list_.observeMouse(number_, loop_, [this, alive](const platform::InputEvent& event) {
                if (alive.lock()) deliver(event);
            });
        list_.setActivatesOnPress(number_, setup.activatesOnPress);
        list_.setModal(number_, setup.modal);
        if (setup.sheetOf) list_.setSheetOf(number_, setup.sheetOf);
        // A pop-up tracks the mouse and the keyboard while it is open, as the system's menus do.
        list_.setTracksInput(number_, setup.window.windowType() == Qt::Popup);
        // Made key by a press, the window takes the keyboard in the toolkit too, as a person's
        // click makes it active: its views then get the focus they are given, rings and all.
        if (setup.activatesOnPress)
            keyStateObserver_ = list_.observeKey(number_, loop_, [this, alive](bool isKey) {
                if (alive.lock() && isKey && window_ && window_->isVisible() &&
                    !window_->isActiveWindow())
                    WindowKeys::takeKeyboard(*window_);
            });
        keyObserver_ =
            list_.observeKeys(number_, loop_, [this, alive](const platform::InputEvent& event) {
                if (alive.lock()) deliverKey(event);
            });
    }
    window_->installEventFilter(this);
    if (setup.childWindows)
        children_ = std::make_unique<OpenedWindows>(*window_, number_, list_, loop_, layer_ + 1);
    publish();
}

PublishedWindow::~PublishedWindow() {
    toolCalls_->close();
    alive_.reset();
    mouseObserver_.disconnect();
    keyObserver_.disconnect();
    keyStateObserver_.disconnect();
    children_.reset();
    if (window_) window_->removeEventFilter(this);
    if (number_) list_.unregisterWindow(number_);
}

void PublishedWindow::publish() {
    if (!window_ || !number_) return;
    const QRect g = window_->geometry();
    frame_ = {{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    list_.updateWindow(number_, frame_, 1.0, window_->isVisible());
}

std::vector<const PublishedWindow*> PublishedWindow::childWindows() const {
    return children_ ? children_->windows() : std::vector<const PublishedWindow*>{};
}

bool PublishedWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Hide:
                // Gone from under the pointer: its views hear it leave.
                mouse_.leave();
                publish();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
                publish();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PublishedWindow::deliver(const platform::InputEvent& event) {
    if (!window_ || !window_->isVisible()) {
        mouse_.reset();
        mouse_.leave();
        return;
    }
    const bool press = event.type == platform::kEventLeftMouseDown ||
                       event.type == platform::kEventRightMouseDown ||
                       event.type == platform::kEventScrollWheel;
    // A modal sheet or alert takes the window's presses, wheel and pointer away, as the system
    // does: nothing under it is hovered; one already on its way as the sheet came goes no
    // further either.
    if (children_ && children_->modalShown()) {
        if (event.type == platform::kEventMouseMoved) mouse_.leave();
        if (press || event.type == platform::kEventMouseMoved) return;
    }
    const QPointF global(event.location.x, event.location.y);
    mouse_.deliver(*window_, global - window_->geometry().topLeft(), global, event);
}

void PublishedWindow::deliverKey(const platform::InputEvent& event) {
    if (!window_ || !window_->isVisible()) return;
    // A modal sheet or alert over the window has the keyboard.
    QWidget* modal = children_ ? children_->modalWindow() : nullptr;
    WindowKeys::deliver(modal ? *modal : *window_, event);
}

bool PublishedWindow::laidOut() {
    if (!window_) return false;
    // Rows added to a shown window appear once their queued show and the layouts have run, and
    // a layout that moves a box asks its parent's to run in turn: the picture and the elements
    // show the window as it is drawn once all of them have. Queued calls that keep posting more
    // are left for the loop.
    constexpr int kPasses = 100;  // a pass per level of the deepest widget tree
    for (int pass = 0; pass < kPasses && window_; ++pass)
        if (platform::qtDeliveriesDuring([] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }) == 0)
            break;
    return window_ != nullptr;
}

// ---- OpenedWindows ----

OpenedWindows::OpenedWindows(QWidget& owner, std::uint32_t ownerNumber, platform::WindowList& list,
                             platform::MainLoop& loop, int layer)
    : owner_(&owner), ownerNumber_(ownerNumber), list_(list), loop_(loop), layer_(layer) {
    // A window shows: is it opened from the owner?
    qApp->installEventFilter(this);
}

OpenedWindows::~OpenedWindows() {
    alive_.reset();
    windows_.clear();
}

std::vector<const PublishedWindow*> OpenedWindows::windows() const {
    std::vector<const PublishedWindow*> out;
    for (const auto& [widget, window] : windows_) out.push_back(window.get());
    std::sort(out.begin(), out.end(),
              [](const auto* a, const auto* b) { return a->number() < b->number(); });
    return out;
}

QWidget* OpenedWindows::modalWindow() const {
    QWidget* newest = nullptr;
    std::uint32_t number = 0;
    for (const auto& [widget, window] : windows_)
        if (widget->isVisible() && isModal(*widget) && window->number() >= number) {
            newest = widget;
            number = window->number();
        }
    return newest;
}

bool OpenedWindows::opensFromHere(const QWidget& widget) const {
    for (QWidget* parent = widget.parentWidget(); parent;) {
        QWidget* top = parent->window();
        if (top == owner_ || windows_.count(top)) return true;
        parent = top->parentWidget();
    }
    return false;
}

std::uint32_t OpenedWindows::openedFrom(const QWidget& widget) const {
    QWidget* parent = widget.parentWidget();
    QWidget* top = parent ? parent->window() : nullptr;
    if (const auto it = windows_.find(top); it != windows_.end()) return it->second->number();
    return ownerNumber_;
}

bool OpenedWindows::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched == owner_) {
        // Its menus close with it (closing one may delete it: the list is taken first).
        std::vector<QPointer<QWidget>> menus;
        for (const auto& [widget, window] : windows_)
            if (widget->windowType() == Qt::Popup && widget->isVisible())
                menus.emplace_back(widget);
        for (auto& menu : menus)
            if (menu) menu->close();
        return false;
    }
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow() || widget == owner_ || windows_.count(widget) ||
        !opensFromHere(*widget))
        return false;
    windows_[widget] = std::make_unique<PublishedWindow>(
        PublishedWindow::Setup{.window = *widget,
                               .list = list_,
                               .loop = loop_,
                               .title = childTitle(*widget),
                               .layer = layer_,
                               .childWindows = false,
                               .sheetOf = isModal(*widget) ? openedFrom(*widget) : 0});
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(widget, &QObject::destroyed, this, [this, alive, widget] {
        if (alive.lock()) windows_.erase(widget);
    });
    return false;
}

}  // namespace lumaren
