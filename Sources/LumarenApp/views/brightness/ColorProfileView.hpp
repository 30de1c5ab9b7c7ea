#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/views/brightness/ColorProfileModel.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class CheckmarkRow;

// The profiles a display can be given, its current one marked: the loading line while the list
// is first read, a choice row per profile, and the red error line of a failed switch. Shown, it
// loads the list.
class ColorProfileView final : public QWidget {
public:
    ColorProfileView(RowContext context, Theme theme, std::shared_ptr<ColorProfileModel> model,
                     QWidget* parent = nullptr);

    ColorProfileModel& model() { return *model_; }
    const std::vector<CheckmarkRow*>& rows() const { return rows_; }
    QWidget* loadingLine() { return loading_; }
    QLabel* errorLine() { return error_; }

private:
    void refresh();

    RowContext context_;
    Theme theme_;
    std::shared_ptr<ColorProfileModel> model_;
    QWidget* loading_ = nullptr;
    QWidget* list_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<CheckmarkRow*> rows_;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
