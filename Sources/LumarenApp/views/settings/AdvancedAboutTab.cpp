/*
 * Builds the About page or, for diagnostics only, a single row with a caption and the copy button.
 * Both forms end the same way: they subscribe to the model's copying and copied values, then call
 * refresh(), which gives the button its title and enabled state. Clicks go straight to the model,
 * and the button changes only when those values do.
 */
#include "LumarenApp/views/settings/AdvancedAboutTab.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumarenApp/views/foundation/AlertLook.hpp"
#include "LumarenApp/views/foundation/CenteredRow.hpp"
#include "LumarenApp/views/foundation/SymbolIcons.hpp"
#include "LumarenApp/views/settings/SettingsText.hpp"

namespace lumaren {

using namespace settingsview;

namespace {

constexpr const char* kHelp =
    "Copies versions, displays and the last 30 minutes of Lumaren's log to the clipboard, for a "
    "bug report.";

// The app's icon from the bundle, else the "display" symbol.
QPixmap appIcon(const std::optional<std::filesystem::path>& resourcesDir, const QColor& tint) {
    // The size matches the fixed 80x80 label that shows the icon.
    return AlertLook::appIcon(resourcesDir, 80, tint);
}

}  // namespace

AdvancedAboutTab::AdvancedAboutTab(AboutPage& model, bool diagnosticsOnly,
                                   std::optional<std::filesystem::path> resourcesDir,
                                   QWidget* parent)
    : QWidget(parent), model_(model), diagnosticsOnly_(diagnosticsOnly) {
    setAccessibleName(QStringLiteral("About"));
    // This branch returns early, so it has to create copy_, subscribe and refresh for itself.
    if (diagnosticsOnly) {
        // A row of a settings card: what the button copies beside it, as the pages' captions.
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(CenteredRow::kSpacing);
        auto* help = label(kHelp, CenteredRow::kDetailSize, QFont::Normal, true, this);
        help->setWordWrap(true);
        // The stretch gives the caption all the spare width, while the button keeps its own.
        row->addWidget(help, 1);
        copy_ = new QPushButton(this);
        copy_->setFont(Theme::font(kBody));
        connect(copy_, &QPushButton::clicked, this, [this] { model_.copyDebugInfo(); });
        row->addWidget(copy_, 0, Qt::AlignVCenter);
        connections_.push_back(model.copying.didChange.connect([this](const bool&) { refresh(); }));
        connections_.push_back(model.copied.didChange.connect([this](const bool&) { refresh(); }));
        refresh();
        return;
    }
    // The column's own spacing is zero, so each vertical gap is an explicit addSpacing.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 26, 30, 26);
    column->setSpacing(0);
    const auto centred = [&](QWidget* w, int above) {
        column->addSpacing(above);
        column->addWidget(w, 0, Qt::AlignHCenter);
    };

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(80, 80);
    // The tint is read from the palette once, here; refresh() doesn't redraw the icon.
    icon->setPixmap(appIcon(resourcesDir, palette().color(QPalette::WindowText)));
    centred(icon, 0);

    auto* nameRow = new QWidget(this);
    auto* row = new QHBoxLayout(nameRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Baseline alignment keeps the two font sizes on one line of text.
    row->addWidget(label("Lumaren", kTitle, QFont::Bold, false, nameRow), 0, Qt::AlignBaseline);
    row->addWidget(label("for Mac", kTitle3, QFont::Normal, true, nameRow), 0, Qt::AlignBaseline);
    centred(nameRow, 8);
    centred(label(model.versionLine(), kBody, QFont::Normal, true, this), 2);
    // Made without a parent; adding it to the column, which is already this widget's layout, gives
    // it one. It is added without a horizontal alignment so that it can wrap at full width.
    auto* tagline = label("Every display control macOS hides, in one menu bar panel.", kBody);
    tagline->setWordWrap(true);
    tagline->setAlignment(Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(tagline);

    auto* buttons = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    auto* check = new QPushButton(QStringLiteral("Check for Updates\u2026"), buttons);
    check->setAccessibleName(check->text());
    check->setFont(Theme::font(kBody));
    connect(check, &QPushButton::clicked, this, [this] { model_.checkForUpdates(); });
    buttonRow->addWidget(check);
    copy_ = new QPushButton(buttons);
    copy_->setFont(Theme::font(kBody));
    connect(copy_, &QPushButton::clicked, this, [this] { model_.copyDebugInfo(); });
    buttonRow->addWidget(copy_);
    centred(buttons, 18);

    auto* help = label(kHelp, kCaption, QFont::Normal, true, this);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignHCenter);
    // Full width, so the text wraps at the page's edges rather than at its own hint.
    column->addSpacing(6);
    column->addWidget(help);

    // With no list the gap is left out too; an empty list would still add the 12 points.
    if (const auto names = model.licenceFiles()) {
        column->addSpacing(12);
        for (const auto& name : *names) {
            auto* entry = new QPushButton(qt(name), this);
            entry->setFlat(true);
            entry->setFont(Theme::font(kCaption));
            entry->setAccessibleName(qt(name));
            // All entries share this object name, so finding them takes a search for several
            // children, not for one.
            entry->setObjectName(QStringLiteral("licence"));
            // The name is captured by value, because the list it comes from is gone by the time of
            // a click.
            connect(entry, &QPushButton::clicked, this, [this, name] { model_.openLicence(name); });
            column->addWidget(entry, 0, Qt::AlignHCenter);
        }
    }
    // Takes the height left over, which keeps the content at the top.
    column->addStretch(1);

    connections_.push_back(model.copying.didChange.connect([this](const bool&) { refresh(); }));
    connections_.push_back(model.copied.didChange.connect([this](const bool&) { refresh(); }));
    // The copy button has no text until this first call.
    refresh();
}

// Needs copy_ to exist. It reads the state from the model instead of taking the signalled value,
// so one function serves both signals in whichever order they come. The accessible name is set
// again each time because it copies the title, which can change.
void AdvancedAboutTab::refresh() {
    copy_->setText(qt(model_.copyTitle()));
    copy_->setAccessibleName(copy_->text());
    copy_->setEnabled(model_.copyEnabled());
}

}  // namespace lumaren
