#include "LumarenApp/views/panel/DemoSnapshot.hpp"

#include <QBuffer>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QSaveFile>

#include "LumarenApp/displays/DisplayInfo.hpp"

namespace lumaren {

std::optional<std::string> DemoSnapshot::settingsPage(const std::optional<std::string>& state) {
    const std::string prefix = kSettingsPrefix;
    if (!state || !state->starts_with(prefix)) return std::nullopt;
    return state->substr(prefix.size());
}

void DemoSnapshot::layOutAfresh(QWidget& view) {
    // Nothing of a view drawn without being shown was ever shown: a text that changed after its
    // first layout (a caption that now wraps onto a second line) told no layout above it, whose
    // items would still give it the room of the old text. Every size is asked again.
    const auto widgets = view.findChildren<QWidget*>();
    for (auto* w : widgets) {
        w->updateGeometry();
        if (QLayout* layout = w->layout()) layout->invalidate();
    }
    if (QLayout* layout = view.layout()) {
        layout->invalidate();
        layout->activate();
    }
    // A hidden widget's layout runs again only when asked: each, parents before their children.
    for (auto* w : widgets)
        if (QLayout* layout = w->layout()) layout->activate();
    // A page that grew takes the height it needs now.
    if (view.testAttribute(Qt::WA_Resized) && view.sizeHint().height() > view.height())
        view.resize(view.width(), view.sizeHint().height());
}

int DemoSnapshot::write(QWidget& view, const std::string& path) {
    layOutAfresh(view);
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
