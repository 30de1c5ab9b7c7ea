#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <filesystem>
#include <optional>

class QAbstractButton;
class QMessageBox;

namespace lumaren {

// How the app's alerts look: its icon beside the text, paths kept on one line, and the button
// that destroys something marked as such.
namespace AlertLook {

inline constexpr int kIconSize = 64;

// The app's icon from the bundle's resources, else the "display" symbol in `tint`.
QPixmap appIcon(const std::optional<std::filesystem::path>& resourcesDir, int size,
                const QColor& tint);
// `text` with a word joiner after every "/" inside a word, so a path such as
// "(~/Applications)" never breaks after its slash.
QString keepPathsWhole(const QString& text);
// Gives the alert the app's icon in place of an empty indent.
void showAppIcon(QMessageBox& box, const std::optional<std::filesystem::path>& resourcesDir);
// Marks the button as the one that destroys: its title in the system's red.
void markDestructive(QAbstractButton& button);
// The red a destructive button's title is drawn in.
QColor destructiveColor();

// The widest an alert's text runs before it wraps, and the most lines it takes where that width
// allows.
inline constexpr int kMaxTextWidth = 480;
inline constexpr int kMaxLines = 3;
// Finishes an alert once its texts and buttons are in: the message in bold and whole on one line
// up to kMaxTextWidth (wrapped at that width beyond it), the buttons plain (their titles alone,
// no stock icons), and the text wide enough to take three lines or fewer.
void finish(QMessageBox& box);
// The width `text` in `font` takes on one line (its longest line, when it has several).
int oneLineWidth(const QString& text, const QFont& font);
// The width `text` in `font` takes to wrap onto `kMaxLines` lines or fewer, at most
// kMaxTextWidth (a longer text takes more lines there).
int widthForLines(const QString& text, const QFont& font);
// Gives the alert the look's palette, whatever the application's is: an alert shown before the
// application follows the system's appearance still shows it.
void followLook(QMessageBox& box, bool dark);

}  // namespace AlertLook

}  // namespace lumaren
