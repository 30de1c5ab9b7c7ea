#include "LumarenApp/views/foundation/AlertLook.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <cmath>

#include "LumarenApp/views/foundation/ApplicationAppearance.hpp"

#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"

namespace lumaren::AlertLook {

QPixmap appIcon(const std::optional<std::filesystem::path>& resourcesDir, int size,
                const QColor& tint) {
    if (resourcesDir)
        for (const char* name : {"AppIcon.png", "AppIcon.svg", "AppIcon"}) {
            QPixmap icon(QString::fromStdString((*resourcesDir / name).string()));
            if (!icon.isNull())
                return icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
    return QPixmap::fromImage(SymbolIcons::image("display", size, tint));
}

QString keepPathsWhole(const QString& text) {
    static const QChar kWordJoiner(0x2060);
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == u'/' && i + 1 < text.size() && !text[i + 1].isSpace() &&
            text[i + 1] != kWordJoiner)
            out += kWordJoiner;
    }
    return out;
}

void showAppIcon(QMessageBox& box, const std::optional<std::filesystem::path>& resourcesDir) {
    const QColor tint = box.palette().color(QPalette::WindowText);
    QPixmap icon = appIcon(resourcesDir, kIconSize, tint);
    box.setIconPixmap(icon);
}

QColor destructiveColor() {
    return Theme{}.tint(Theme::Tint::red);
}

void markDestructive(QAbstractButton& button) {
    auto palette = button.palette();
    const QColor red = destructiveColor();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, red);
    button.setPalette(palette);
    button.setProperty("destructive", true);
}

int widthForLines(const QString& text, const QFont& font) {
    const QFontMetrics metrics(font);
    const auto lines = [&](int width) {
        const QRect r = metrics.boundingRect(QRect(0, 0, width, 1 << 20),
                                             Qt::TextWordWrap | Qt::AlignLeft, text);
        return (r.height() + metrics.lineSpacing() - metrics.height()) / metrics.lineSpacing();
    };
    const int oneLine = metrics.horizontalAdvance(text);
    if (oneLine <= 0) return 0;
    // From a third of the text's length up, until the words fall into three lines.
    int width = std::min(kMaxTextWidth, int(std::ceil(oneLine / double(kMaxLines))));
    while (width < kMaxTextWidth && lines(width) > kMaxLines)
        width = std::min(kMaxTextWidth, width + 8);
    return std::min(width, oneLine);
}

int oneLineWidth(const QString& text, const QFont& font) {
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, text)
        .width();
}

namespace {

// The width of a label whose text runs `textWidth` wide.
int labelWidth(const QLabel& label, int textWidth) {
    const QMargins m = label.contentsMargins();
    return textWidth + m.left() + m.right() + 2 * label.margin();
}

}  // namespace

void finish(QMessageBox& box) {
    if (auto* title = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        // The box wraps its title only when it has grown wider than half its screen (500 at
        // most) and lays it out on one line otherwise, whatever room the title was given: a
        // narrower title would be cut at the width of the text below it. So the title takes its
        // whole line; one longer than the widest text makes the box wide enough to wrap it.
        title->setMinimumWidth(
            labelWidth(*title, std::min(kMaxTextWidth, oneLineWidth(title->text(), bold))));
    }
    // Below the title, the text wraps; at the title's width it could take many more lines.
    if (auto* info = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        info->setMinimumWidth(labelWidth(*info, widthForLines(info->text(), info->font())));
    for (auto* button : box.buttons()) button->setIcon(QIcon());
}

void followLook(QMessageBox& box, bool dark) {
    if (dark) {
        box.setPalette(ApplicationAppearance::darkPalette());
        return;
    }
    if (QApplication::palette().color(QPalette::Window).lightness() < 128)
        box.setPalette(QApplication::style()->standardPalette());
}

}  // namespace lumaren::AlertLook
