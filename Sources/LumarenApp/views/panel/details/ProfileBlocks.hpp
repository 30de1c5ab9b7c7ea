#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/details/DetailRowKit.hpp"
#include "LumarenApp/views/panel/details/DisplayProfileController.hpp"
#include "Platform/Runtime/NotificationCenter.hpp"
#include "Platform/Screens.hpp"

namespace lumaren {

// Block "dprof-head": "Preset" with the active reference preset, else "Color Profile" with the
// profile's or colour space's name. It loads its controller when it comes on screen and at every
// panel opening, and reads the name again 500 ms after a burst of screen changes.
class ProfileHeadBlock final : public QWidget {
public:
    ProfileHeadBlock(RowContext context, std::shared_ptr<DisplayProfileController> controller,
                     PanelSectionState& state, platform::NotificationCenter* notifications,
                     platform::Screens* screens, Theme theme, QWidget* parent = nullptr);

    ExpandableRow* row() const { return row_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    RowContext context_;
    std::shared_ptr<DisplayProfileController> controller_;
    PanelSectionState& state_;
    Theme theme_;
    ExpandableRow* row_ = nullptr;
    std::vector<platform::Connection> observed_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The reference presets of a display, one checkmark row each.
class DisplayPresetView final : public QWidget {
public:
    DisplayPresetView(RowContext context, std::shared_ptr<DisplayProfileController> controller,
                      const ChoiceRowFactory& choiceRow, Theme theme, QWidget* parent = nullptr);
};

// Block "dprof-body": the preset list while a preset is active, else the profile list (the
// registered "ColorProfileView", handed this controller to write the applied profile's name).
class ProfileBodyBlock final : public QWidget {
public:
    ProfileBodyBlock(RowContext context, std::shared_ptr<DisplayProfileController> controller,
                     const PanelViews& views, PanelViewArgs args, ChoiceRowFactory choiceRow,
                     Theme theme, QWidget* parent = nullptr);

    bool showsPresets() const { return showing_ == Showing::presets; }

private:
    enum class Showing { nothing, presets, profiles };
    void rebuild();

    RowContext context_;
    std::shared_ptr<DisplayProfileController> controller_;
    const PanelViews& views_;
    PanelViewArgs args_;
    ChoiceRowFactory choiceRow_;
    Theme theme_;
    Showing showing_ = Showing::nothing;
    std::vector<platform::Connection> observed_;
};

}  // namespace lumaren
