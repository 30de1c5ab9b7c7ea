#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/details/DetailRowKit.hpp"
#include "LumarenApp/views/panel/details/InputBlockModel.hpp"

namespace lumaren {

// Block "dinput-head": the "Input" row, while the display's input can be driven.
class InputHeadBlock final : public QWidget, public ThemedView {
public:
    InputHeadBlock(RowContext context, std::shared_ptr<InputHeadModel> model,
                   PanelSectionState& state, Theme theme, QWidget* parent = nullptr);

    ExpandableRow* row() const { return row_; }
    InputHeadModel& model() { return *model_; }
    void setTheme(const Theme& theme) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    RowContext context_;
    std::shared_ptr<InputHeadModel> model_;
    PanelSectionState& state_;
    Theme theme_;
    bool listOpen_ = false;
    ExpandableRow* row_ = nullptr;
    std::vector<platform::Connection> observed_;
};

// Block "dinput-body": the monitor's inputs, the caption that says what a switch does, "Choose
// Again" after a hand-picked input, and a failure's text.
class InputBodyBlock final : public QWidget, public ThemedView {
public:
    InputBodyBlock(RowContext context, std::shared_ptr<InputBodyModel> model,
                   ChoiceRowFactory choiceRow, Theme theme, QWidget* parent = nullptr);

    InputBodyModel& model() { return *model_; }
    // What it shows is made again in the look: it holds nothing of the user's.
    void setTheme(const Theme& theme) override;

private:
    // What the block shows, to leave its rows alone when a change leaves that the same.
    struct Shown {
        bool shown = false;
        bool reading = false;
        std::vector<InputBodyModel::Row> rows;
        std::string caption;
        bool chooseAgain = false;
        std::optional<std::string> message;
        bool operator==(const Shown&) const = default;
    };

    void rebuild();

    RowContext context_;
    std::shared_ptr<InputBodyModel> model_;
    ChoiceRowFactory choiceRow_;
    Theme theme_;
    std::optional<Shown> built_;
    std::vector<platform::Connection> observed_;
};

}  // namespace lumaren
