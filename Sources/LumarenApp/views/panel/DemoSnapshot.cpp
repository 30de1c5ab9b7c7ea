#include "DemoSnapshot.hpp"

#include <QBuffer>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QSaveFile>

#include "DisplayInfo.hpp"

namespace lumaren {

std::optional<std::string> DemoSnapshot::settingsPage(const std::optional<std::string>& state) {
    const std::string prefix = kSettingsPrefix;
    if (!state || !state->starts_with(prefix)) return std::nullopt;
    return state->substr(prefix.size());
}

int DemoSnapshot::write(QWidget& view, const std::string& path) {
    if (QLayout* layout = view.layout()) layout->activate();
    if (!view.testAttribute(Qt::WA_Resized)) view.adjustSize();
    const QSize size = view.size();
    if (size.isEmpty()) return kNotWritten;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1.0);
    image.fill(Qt::transparent);
    view.render(&image);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG") || png.isEmpty())
        return kNotWritten;
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return kNotWritten;
    if (file.write(png) != png.size()) {
        file.cancelWriting();
        return kNotWritten;
    }
    return file.commit() ? kWritten : kNotWritten;
}

int DemoSnapshot::render(const std::optional<std::string>& state, const std::string& path) {
    if (const auto page = settingsPage(state)) {
        if (!d_.settings) return kNotWritten;
        auto view = d_.settings->settingsSnapshotView(*page);
        return view ? write(*view, path) : kNotWritten;
    }
    PanelSectionState::DisplaySet all;
    if (d_.displays)
        for (const auto& d : d_.displays()) all.insert(d->displayID);
    d_.state.expandedDisplayIDs = all;
    d_.state.showSettings = true;
    d_.state.showTools = true;
    if (d_.rebuildBlocksIfNeeded) d_.rebuildBlocksIfNeeded(true);
    QWidget* view = d_.expandedSnapshotView ? d_.expandedSnapshotView() : nullptr;
    return view ? write(*view, path) : kNotWritten;
}

}  // namespace lumaren
