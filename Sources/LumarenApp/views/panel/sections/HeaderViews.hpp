#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "LumarenApp/displays/DisplayInfo.hpp"
#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "Platform/Pasteboard.hpp"

class QMenu;
class QVBoxLayout;

namespace lumaren {

class ConnectionErrors;
class SectionText;
class SwitchControl;

// The first row of a display's section: the display's name, its size in points and the chevron
// that opens or closes the section. Its context menu opens the system's Displays settings or
// copies the name. Where the user chose connection switches and displays can be taken out of
// the layout, a switch takes the chevron's place.
class DisplayRowView final : public PanelRowButton {
public:
    static constexpr int kPaddingH = 14;
    static constexpr int kPaddingV = 4;

    struct Options {
        std::shared_ptr<DisplayInfo> display;
        std::function<bool()> isExpanded;
        std::function<void()> onToggleExpand;
        // Whether the connection switch takes the chevron's place (read on every refresh); then
        // `disconnect` takes the display out.
        std::function<bool()> connectionSwitch;
        std::function<void()> disconnect;
        // A disconnect of this display is under way: the switch shows off and is disabled.
        std::function<bool()> disconnecting;
        std::function<bool(const std::string& url)> openURL;
        platform::Pasteboard* pasteboard = nullptr;
    };

    DisplayRowView(RowContext context, Options options, QWidget* parent = nullptr);

    // Reads the display, the expansion and whether the switch shows again.
    void refresh();
    // The connection switch; none where the chevron shows.
    SwitchControl* connectionSwitch() const { return switch_; }
    // The context menu's items, as shown (the divider is an empty entry).
    QMenu* makeContextMenu();

    QSize sizeHint() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSwitch();

    Options options_;
    bool expanded_ = false;
    SpringAnimator chevron_;
    SwitchControl* switch_ = nullptr;
};

// A display's always-open head block: its header row, the row's connection error under it, the
// display's brightness slider and, when wanted and possible, its volume slider. The first
// display sits right under the panel's top edge, every other one 8 points lower.
class DisplayHeaderBlock final : public QWidget, public ThemedView {
public:
    struct Dependencies {
        RowContext context;
        PanelSectionState& state;
        std::shared_ptr<DisplayInfo> display;
        ConnectionErrors& errors;
        std::function<bool()> showVolumeSliders;
        // Subscribes to the volume-slider and connection-switch settings.
        std::function<std::vector<platform::Connection>(std::function<void()>)> observeSettings;
        bool disconnectSupported = false;
        std::function<bool()> showConnectionSwitches;
        std::function<void()> disconnect;
        std::function<bool()> disconnecting;
        // Subscribes to the connection attempts' changes.
        std::function<platform::Connection(std::function<void()>)> observeConnections;
        std::function<bool(const std::string&)> openURL;
        platform::Pasteboard* pasteboard = nullptr;
        // The hosted sliders; may be empty (then nothing takes their place).
        std::function<QWidget*()> makeBrightnessSlider;
        std::function<QWidget*()> makeVolumeSlider;
    };

    explicit DisplayHeaderBlock(Dependencies d, QWidget* parent = nullptr);

    DisplayRowView* row() const { return row_; }
    SectionText* errorLine() const { return error_; }
    QWidget* volumeSlider() const { return volume_; }
    int topInset() const;
    void setTheme(const Theme& theme) override;

private:
    void refresh();

    Dependencies d_;
    QVBoxLayout* column_ = nullptr;
    DisplayRowView* row_ = nullptr;
    SectionText* error_ = nullptr;
    QWidget* brightness_ = nullptr;
    QWidget* volume_ = nullptr;
    std::vector<platform::Connection> observers_;
};

}  // namespace lumaren
