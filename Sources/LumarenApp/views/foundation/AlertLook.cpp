#include "AlertLook.hpp"

#include <QAbstractButton>
#include <QMessageBox>

#include "SymbolIcons.hpp"
#include "Theme.hpp"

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

}  // namespace lumaren::AlertLook
