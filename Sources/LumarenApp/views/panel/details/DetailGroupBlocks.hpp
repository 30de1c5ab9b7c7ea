#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/details/DetailRowKit.hpp"

namespace lumaren {

// A caption between the groups of a display's details, with a divider above it when asked.
class GroupHeaderBlock final : public QWidget {
public:
    GroupHeaderBlock(const RowContext& context, const std::string& title, bool divider,
                     const Theme& theme, QWidget* parent = nullptr);
    bool hasDivider() const { return divider_; }

private:
    bool divider_;
};

// Block "dimg-head": the "Image Adjustment" row over the display's membership of imageOpenIDs.
class ImageHeadBlock final : public QWidget {
public:
    ImageHeadBlock(RowContext context, std::shared_ptr<DisplayInfo> display,
                   PanelSectionState& state, Theme theme, QWidget* parent = nullptr);
    ExpandableRow* row() const { return row_; }

private:
    ExpandableRow* row_;
    platform::Connection observed_;
};

// Block "dimg-body": the registered image-adjustment view, 8 points in on the leading side. It
// reads whether its section is open from the section state it is handed.
QWidget* makeImageBodyBlock(const PanelViews& views, const PanelViewArgs& args);

// Block "dmid": the HDR row, then (only for a display eligible for Extra Brightness) the
// "Brightness" caption with the Extra Brightness row, then the "Connection" caption. Whether the
// display is eligible is asked again whenever the display changes.
class DetailMiddleBlock final : public QWidget {
public:
    DetailMiddleBlock(const PanelViews& views, PanelViewArgs args,
                      std::function<bool(const DisplayInfo&)> extraBrightnessEligible, Theme theme,
                      QWidget* parent = nullptr);
    bool showsBrightnessGroup() const { return brightness_ != nullptr; }

private:
    void update();

    const PanelViews& views_;
    PanelViewArgs args_;
    std::function<bool(const DisplayInfo&)> eligible_;
    Theme theme_;
    QWidget* brightness_ = nullptr;
    std::vector<platform::Connection> observed_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Block "dtail": the main-display row, then the disconnect row, as registered.
QWidget* makeDetailTailBlock(const PanelViews& views, const PanelViewArgs& args);

}  // namespace lumaren
