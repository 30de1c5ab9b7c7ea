#pragma once

#include <QWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "LumarenApp/settings/AboutPage.hpp"
#include "Platform/Runtime/Signal.hpp"

class QPushButton;
class QVBoxLayout;

namespace lumaren {

// The About page: the app's icon, name, version and tagline, "Check for Updates…", the copy of
// the diagnostic report and the licence files. The diagnostics-only variant shows just the copy
// button and its help text. It draws `AboutPage` and calls its actions.
class AdvancedAboutTab final : public QWidget {
public:
    AdvancedAboutTab(AboutPage& model, bool diagnosticsOnly,
                     std::optional<std::filesystem::path> resourcesDir = std::nullopt,
                     QWidget* parent = nullptr);

    bool diagnosticsOnly() const { return diagnosticsOnly_; }
    QPushButton* copyButton() const { return copy_; }

private:
    void refresh();

    AboutPage& model_;
    const bool diagnosticsOnly_;
    QPushButton* copy_ = nullptr;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
