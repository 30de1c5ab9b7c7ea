#pragma once

#include <QObject>
#include <QRect>
#include <functional>
#include <vector>

namespace lumaren {

// On a desktop the toolkit keeps a pop-up (a menu, a pick list's open list) inside the screen it
// opens on; without a display server its one screen spans the whole desktop, and a pop-up at a
// display's edge would reach past it, onto the display beside it or off the desktop. Installed
// on the application there, this keeps each pop-up on the display it opens on as the toolkit
// keeps it on its screen: pushed back from the right and bottom edges of what the menu bar and
// the Dock leave of it, never past its left and top ones. Main loop.
class PopupPlacement final : public QObject {
public:
    // `displays`: what the menu bar and the Dock leave of each display, in global points (y
    // down), asked for as each pop-up shows.
    explicit PopupPlacement(std::function<std::vector<QRect>()> displays);
    ~PopupPlacement() override;
    PopupPlacement(const PopupPlacement&) = delete;
    PopupPlacement& operator=(const PopupPlacement&) = delete;

    // Where a pop-up drawn at `popup` goes: inside the display that holds its top-left corner,
    // where it opened (else the nearest one); where it is without a display.
    static QRect placed(const QRect& popup, const std::vector<QRect>& displays);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<std::vector<QRect>()> displays_;
};

}  // namespace lumaren
