#pragma once

#include <functional>
#include <string>

#include "LumarenApp/views/panel/PanelRowButton.hpp"

namespace lumaren {

// The row that offers an update: a green download badge, "Update Available" and the version as
// a caption. A click runs the action; the pointer turns into a pointing hand over it.
class UpdateRow final : public PanelRowButton {
public:
    UpdateRow(RowContext context, std::string version, std::function<void()> action,
              QWidget* parent = nullptr);

    // The caption: "v" and the version.
    QString versionCaption() const;

protected:
    void activate() override;
    void hoverChanged(bool hovered) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::string version_;
    std::function<void()> action_;
};

}  // namespace lumaren
