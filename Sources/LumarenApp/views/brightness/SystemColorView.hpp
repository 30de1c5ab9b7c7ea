#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/views/brightness/SystemColorViewModel.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

class ColourSwatch;

// The screen colour picker: the last picked colour with its HEX, RGB and HSB values and copy
// buttons, the sampling button, and the colour history (newest first) as swatches that copy
// their text.
class SystemColorView final : public QWidget {
public:
    struct History {
        std::function<std::vector<std::string>()> get;
        std::function<platform::Connection(std::function<void()>)> subscribe;
    };

    SystemColorView(RowContext context, Theme theme, std::shared_ptr<SystemColorViewModel> model,
                    History history, QWidget* parent = nullptr);

    SystemColorViewModel& model() { return *model_; }
    QPushButton* sampleButton() { return sample_; }
    QPushButton* historyToggle() { return historyToggle_; }
    bool historyShown() const { return showHistory_; }
    void setHistoryShown(bool shown);

private:
    struct ValueRow {
        QLabel* value = nullptr;
        QPushButton* copy = nullptr;
    };
    ValueRow valueRow(const char* label, QLayout* into);
    void refresh();
    void refreshHistory();

    RowContext context_;
    Theme theme_;
    std::shared_ptr<SystemColorViewModel> model_;
    History history_;
    ColourSwatch* swatch_ = nullptr;
    ValueRow hex_, rgb_, hsb_;
    QPushButton* sample_ = nullptr;
    QPushButton* historyToggle_ = nullptr;
    QWidget* historyGrid_ = nullptr;
    bool showHistory_ = false;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
