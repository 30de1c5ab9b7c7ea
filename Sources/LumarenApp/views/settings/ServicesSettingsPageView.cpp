#include "ServicesSettingsPageView.hpp"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "SettingsText.hpp"

namespace lumaren {

using namespace settingsview;

ServicesSettingsPageView::ServicesSettingsPageView(vy::ServicesSettingsPage& page,
                                                   QWidget* parent)
    : QWidget(parent), page_(page) {
    setAccessibleName(qt(page.tab()));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);

    const auto button = [this](const std::string& key) {
        auto* b = new QPushButton(qt(page_.text(key)), this);
        b->setFont(Theme::font(kBody));
        b->setAccessibleName(b->text());
        return b;
    };

    if (page.isFeedback()) {
        email_ = new QLineEdit(this);
        email_->setFont(Theme::font(kBody));
        email_->setPlaceholderText(qt(page.text("email")));
        email_->setAccessibleName(email_->placeholderText());
        email_->setText(qt(page.email.get()));
        connect(email_, &QLineEdit::textChanged, this,
                [this](const QString& text) { page_.email = text.toStdString(); });
        column->addWidget(email_);

        message_ = new QPlainTextEdit(this);
        message_->setFont(Theme::font(kBody));
        message_->setPlaceholderText(qt(page.text("message")));
        message_->setAccessibleName(message_->placeholderText());
        message_->setPlainText(qt(page.message.get()));
        // Three to five lines tall.
        const int line = QFontMetrics(message_->font()).lineSpacing();
        const int frame = 2 * (message_->frameWidth() + int(message_->document()->documentMargin()));
        message_->setMinimumHeight(3 * line + frame);
        message_->setMaximumHeight(5 * line + frame);
        connect(message_, &QPlainTextEdit::textChanged, this,
                [this] { page_.message = message_->toPlainText().toStdString(); });
        column->addWidget(message_);

        send_ = button("send");
        connect(send_, &QPushButton::clicked, this, [this] { page_.send(); });
        column->addWidget(send_, 0, Qt::AlignLeft);
    } else {
        column->addWidget(label("Lumaren", kTitle2, QFont::Bold, false, this));
        column->addWidget(label(page.versionLine(), kBody, QFont::Normal, false, this));
        updates_ = button("updates");
        connect(updates_, &QPushButton::clicked, this, [this] { page_.checkForUpdates(); });
        column->addWidget(updates_, 0, Qt::AlignLeft);
        download_ = button("download");
        download_->setFlat(true);
        auto linkPalette = download_->palette();
        linkPalette.setColor(QPalette::ButtonText, linkPalette.color(QPalette::Link));
        download_->setPalette(linkPalette);
        download_->setCursor(Qt::PointingHandCursor);
        connect(download_, &QPushButton::clicked, this, [this] { page_.openUpdate(); });
        column->addWidget(download_, 0, Qt::AlignLeft);
        credits_ = button("credits");
        connect(credits_, &QPushButton::clicked, this, [this] { page_.openCredits(); });
        column->addWidget(credits_, 0, Qt::AlignLeft);
    }

    status_ = label("", kBody, QFont::Normal, true, this);
    status_->setWordWrap(true);
    column->addWidget(status_);
    column->addStretch(1);

    const auto watch = [this](auto& published) {
        connections_.push_back(published.didChange.connect([this](const auto&) { refresh(); }));
    };
    watch(page.email);
    watch(page.message);
    watch(page.notice);
    watch(page.update);
    watch(page.working);
    refresh();
}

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
    status_->setVisible(!status.empty());
}

}  // namespace lumaren
