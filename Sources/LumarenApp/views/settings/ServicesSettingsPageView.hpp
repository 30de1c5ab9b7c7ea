#pragma once

#include <QWidget>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "VyApp/ServicesSettingsPage.hpp"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumaren {

// The services settings page: the feedback form for "feedback" (the e-mail field, the message
// field, the send button), the product block (name, version, the update check with its download
// link, the credits) for every other section, each in a card as the other pages' rows, and the
// status line. It draws `vy::ServicesSettingsPage` and writes the fields into it.
class ServicesSettingsPageView final : public QWidget {
public:
    explicit ServicesSettingsPageView(vy::ServicesSettingsPage& page, Theme theme = {},
                                      QWidget* parent = nullptr);

    QLineEdit* emailField() const { return email_; }
    QPlainTextEdit* messageField() const { return message_; }
    QPushButton* sendButton() const { return send_; }
    QPushButton* updatesButton() const { return updates_; }
    QPushButton* downloadLink() const { return download_; }
    QPushButton* creditsButton() const { return credits_; }
    QLabel* statusLine() const { return status_; }

private:
    void refresh();

    vy::ServicesSettingsPage& page_;
    QLineEdit* email_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* updates_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* credits_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
