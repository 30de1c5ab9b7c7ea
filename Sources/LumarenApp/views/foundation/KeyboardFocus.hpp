#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren {

// Tab and Shift-Tab in a window go through its controls in the order of its rows: at each level
// of the window's views the children are taken by their place, top to bottom, then left to
// right. A control counts while it takes the focus from the keyboard, is enabled and shown, and
// some of it shows through the views around it (a closed block of the panel shows none); one
// scrolled out of view still counts, and the window brings it into view.
struct KeyboardFocus {
    // Views whose content scrolls: a control beyond their edges still counts.
    using Scrolls = std::function<bool(const QWidget&)>;

    static std::vector<QWidget*> chain(QWidget& window, const Scrolls& scrolls);
    // The control after (or before) `from` in the chain, round at the ends; the first (or the
    // last) when `from` is not in it; none when the chain is empty.
    static QWidget* next(QWidget& window, QWidget* from, bool forward, const Scrolls& scrolls);
    // What a window's `focusNextPrevChild` does: the focus moves on, as Tab moves it, and
    // `reveal` brings the control into view. Whether it moved. Moved on by the toolkit from a
    // control that hid or went, it stays with the window itself (nothing revealed).
    static bool move(QWidget& window, bool forward, const Scrolls& scrolls,
                     const std::function<void(QWidget&)>& reveal = {});
};

// The keyboard kept across views made anew: the control in `within` that has it while the old
// views still show is given it back (as soon as it shows again) when the new views took that
// control over (an open form, say), unless the keyboard went to another control meanwhile. A
// control that went leaves the keyboard with the window.
class KeptKeyboard {
public:
    explicit KeptKeyboard(const QWidget& within);
    void giveBack(const QWidget& within) const;

private:
    QPointer<QWidget> control_;
};

// The focus ring of a window: an accent ring around the control that took the keyboard's focus
// from the keyboard (Tab, Shift-Tab, a shortcut), drawn on a transparent view over `host` (the
// window's content) and cut to the scrolling views around the control; none while the focus
// came by a click or from the app. It follows the control as it moves and goes when the focus
// does.
class FocusRing final : public QWidget {
public:
    // How far the ring stands out of the control, and its width.
    static constexpr int kOutset = 3;
    static constexpr int kWidth = 3;

    FocusRing(QWidget& host, std::function<Theme()> theme, KeyboardFocus::Scrolls scrolls = {});
    ~FocusRing() override;

    // The control the ring is around; none while it shows no ring.
    QWidget* target() const { return target_; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(QWidget* control);
    void place();
    void unwatch();

    QWidget& host_;
    std::function<Theme()> theme_;
    KeyboardFocus::Scrolls scrolls_;
    QPointer<QWidget> target_;
    // The control and the views around it, watched for moves.
    std::vector<QPointer<QWidget>> watched_;
    // The ring in this view's coordinates.
    QRectF ring_;
};

}  // namespace lumaren
