/*
 * Builds one settings page in one of two forms, chosen when it is constructed: a feedback form
 * with two fields and a send button, or a card with the version, update, download and credits
 * controls. Typing goes straight into the page object's published values, and buttons call its
 * methods. Changes to the watched values lead to refresh(), which reads the page object again and
 * brings the widgets in line. Only one form's controls are made, so refresh() tests each pointer
 * before using it.
 */
#include "LumarenApp/views/settings/ServicesSettingsPageView.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "LumarenApp/views/settings/SettingsGroup.hpp"
#include "LumarenApp/views/settings/SettingsText.hpp"

namespace lumaren {

using namespace settingsview;

ServicesSettingsPageView::ServicesSettingsPageView(vy::ServicesSettingsPage& page, Theme theme,
                                                   QWidget* parent)
    : QWidget(parent), page_(page) {
    setAccessibleName(qt(page.tab()));
    auto* column = new QVBoxLayout(this);
    // The page's edges are the pane's, as the other pages'.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    const auto button = [this](const std::string& key) {
        auto* b = new QPushButton(qt(page_.text(key)), this);
        b->setFont(Theme::font(kBody));
        b->setAccessibleName(b->text());
        return b;
    };
    auto* card = new SettingsFormBox(this);
    card->setTheme(theme);
    // A row of the card: its widgets one under the other, leading-aligned; a field across the
    // row's width.
    const auto row = [card](std::initializer_list<QWidget*> widgets, QWidget* field = nullptr) {
        // Adding a widget to the cell's layout makes the cell its parent, in place of the page it
        // was created with.
        auto* cell = new QWidget;
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        for (auto* w : widgets) stack->addWidget(w, 0, Qt::AlignLeft);
        // Without an alignment the field fills the row's width; the widgets above keep their own
        // width at the left.
        if (field) stack->addWidget(field);
        return card->addRow(cell);
    };

    // Asked only here, so a built page keeps its form for as long as it lives.
    if (page.isFeedback()) {
        email_ = new QLineEdit(this);
        email_->setFont(Theme::font(kBody));
        email_->setPlaceholderText(qt(page.text("email")));
        email_->setAccessibleName(email_->placeholderText());
        // Filled before textChanged is connected, so the stored text isn't written back while the
        // page is being built.
        email_->setText(qt(page.email.get()));
        connect(email_, &QLineEdit::textChanged, this,
                [this](const QString& text) { page_.email = text.toStdString(); });

        message_ = new QPlainTextEdit(this);
        message_->setFont(Theme::font(kBody));
        message_->setPlaceholderText(qt(page.text("message")));
        message_->setAccessibleName(message_->placeholderText());
        message_->setPlainText(qt(page.message.get()));
        // Tab goes on to the next control, as from every other field.
        message_->setTabChangesFocus(true);
        // Three to five lines tall.
        const int line = QFontMetrics(message_->font()).lineSpacing();
        // The height around the text, top and bottom. With a line of 16, a frame width of 1 and a
        // document margin of 4 it is 2 * (1 + 4) = 10, giving a minimum of 58 and a maximum of 90.
        const int frame =
            2 * (message_->frameWidth() + int(message_->document()->documentMargin()));
        message_->setMinimumHeight(3 * line + frame);
        message_->setMaximumHeight(5 * line + frame);
        connect(message_, &QPlainTextEdit::textChanged, this,
                [this] { page_.message = message_->toPlainText().toStdString(); });

        row({}, email_);
        row({}, message_);
        column->addWidget(card);

        send_ = button("send");
        connect(send_, &QPushButton::clicked, this, [this] { page_.send(); });
        column->addWidget(send_, 0, Qt::AlignLeft);
    } else {
        auto* name = label("Lumaren", kTitle2, QFont::Bold, false, this);
        setTextColour(name, theme.primary());
        auto* version = label(page.versionLine(), kBody, QFont::Normal, false, this);
        setTextColour(version, theme.primary());
        updates_ = button("updates");
        connect(updates_, &QPushButton::clicked, this, [this] { page_.checkForUpdates(); });
        download_ = button("download");
        download_->setFlat(true);
        // A copy of the button's palette, so only this button takes the link colour for its text.
        auto linkPalette = download_->palette();
        linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
        download_->setPalette(linkPalette);
        download_->setCursor(Qt::PointingHandCursor);
        connect(download_, &QPushButton::clicked, this, [this] { page_.openUpdate(); });
        credits_ = button("credits");
        connect(credits_, &QPushButton::clicked, this, [this] { page_.openCredits(); });
        row({name, version, updates_, download_, credits_});
        column->addWidget(card);
    }

    status_ = label("", kBody, QFont::Normal, true, this);
    status_->setWordWrap(true);
    status_->setContentsMargins(SettingsGroup::kTitleInset, 0, 0, 0);
    column->addWidget(status_);
    // Takes the spare height, which keeps the card and status at the top.
    column->addStretch(1);

    // Generic because the watched values differ in type; the new value is ignored, since refresh()
    // reads everything again.
    const auto watch = [this](auto& published) {
        connections_.push_back(published.didChange.connect([this](const auto&) { refresh(); }));
    };
    watch(page.email);
    watch(page.message);
    watch(page.notice);
    watch(page.update);
    watch(page.working);
    // Sets the first enabled, visible and status states, which nothing above has done.
    refresh();
}

// Safe to repeat: fields are written only when their text differs from the page's. While the user
// types, the two already match, so the text isn't set again and the cursor stays put. A value
// changed elsewhere differs once, is copied in, and the resulting textChanged hands back the same
// text.
void ServicesSettingsPageView::refresh() {
    if (email_ && email_->text().toStdString() != page_.email.get())
        email_->setText(qt(page_.email.get()));
    if (message_ && message_->toPlainText().toStdString() != page_.message.get())
        message_->setPlainText(qt(page_.message.get()));
    if (send_) send_->setEnabled(page_.canSend());
    if (updates_) updates_->setEnabled(page_.canCheck());
    if (download_) download_->setVisible(page_.update.get().has_value());
    if (credits_) credits_->setVisible(page_.creditsFolder().has_value());
    const auto status = page_.status();
    status_->setText(qt(status));
    status_->setAccessibleName(status_->text());
    // A hidden label takes no room in the column, so an empty status leaves no gap.
    status_->setVisible(!status.empty());
}

}  // namespace lumaren
