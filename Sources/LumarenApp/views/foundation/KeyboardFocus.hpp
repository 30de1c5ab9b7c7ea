#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <typeindex>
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
    // control that hid or went, it stays with the window itself (nothing revealed); from one
    // that was disabled (a button busy with what it started), likewise until the control is
    // enabled again, which then has it back.
    static bool move(QWidget& window, bool forward, const Scrolls& scrolls,
                     const std::function<void(QWidget&)>& reveal = {});
};

class FocusRing;

// The keyboard kept across views made anew. Taken while the old views still show: the control
// in `within` that has the keyboard, or that the window holds it for (a button busy for a
// moment). Given back under `within` (where the new views are) to that control when the new
// views took it over (an open form, say), or, where views are made again under the same key (a
// block of the panel by its id, a settings page), to the control made in its place: under the
// view of that key, at the same place in it, alike in type and names. It has the keyboard as
// soon as it shows and is enabled, unless the keyboard went to another control meanwhile, and
// its ring, when it had one, comes back with it. A control that went and was not made again
// leaves the keyboard with the window.
class KeptKeyboard {
public:
    // The key of a view that is made again with the same key; empty for any other view.
    using Key = std::function<QString(const QWidget&)>;

    explicit KeptKeyboard(const QWidget& within, Key key = {});
    void giveBack(const QWidget& within) const;

private:
    // One level down from a keyed view to the control: the view's type, name and accessible
    // name, and how many of its parent's children alike came before it.
    struct Step {
        std::type_index type;
        QString name;
        QString accessibleName;
        int ordinal;
        bool matches(const QWidget& w) const;
    };
    QWidget* madeAgain(const QWidget& within) const;

    QPointer<QWidget> control_;
    QPointer<FocusRing> ring_;
    Key key_;
    QString keyed_;
    std::vector<Step> path_;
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
    // The ring around `control`, when one is; none otherwise.
    static FocusRing* around(const QWidget& control);
    // Rings a control that has the keyboard back, as it had its ring before.
    void ringAgain(QWidget& control);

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
