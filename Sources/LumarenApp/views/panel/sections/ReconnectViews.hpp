#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "LumarenApp/brightness/InputSwitchNeighbours.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"

class QVBoxLayout;

namespace lumaren {

class ConnectionErrors;
class SectionText;
class Spinner;
class SwitchControl;

// A display held out of the layout, as a plain row: its name and size, and a "Reconnect" capsule
// that gives way to a spinner while the display comes back. Taps while busy do nothing.
class DisconnectedDisplayRow final : public PanelRowButton {
public:
    DisconnectedDisplayRow(RowContext context, DisconnectedDisplay record, bool busy,
                           std::function<void()> onReconnect, QWidget* parent = nullptr);
    bool busy() const { return busy_; }
    Spinner* spinner() const { return spinner_; }
    QSize sizeHint() const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    DisconnectedDisplay record_;
    bool busy_;
    std::function<void()> onReconnect_;
    Spinner* spinner_ = nullptr;
};

// A display held out of the layout, as a switch row: the name dimmed over "Disconnected", a
// switch that reads on while a reconnect runs, and the last failure's text under it.
class DisconnectedSwitchRow final : public QWidget, public ThemedView {
public:
    DisconnectedSwitchRow(RowContext context, DisconnectedDisplay record, bool busy,
                          std::optional<std::string> error, std::function<void()> onReconnect,
                          QWidget* parent = nullptr);
    SwitchControl* toggle() const { return switch_; }
    SectionText* errorLine() const { return error_; }
    void setTheme(const Theme& theme) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    RowContext context_;
    DisconnectedDisplay record_;
    Theme theme_;
    SwitchControl* switch_ = nullptr;
    SectionText* error_ = nullptr;
};

// The "reconnect" block: the displays that can come back, as switch rows or as plain rows under
// a "Disconnected" caption, as the user chose.
class ReconnectDisplaysSection final : public QWidget, public ThemedView {
public:
    struct Dependencies {
        RowContext context;
        std::shared_ptr<ReconnectModel> model;
        ConnectionErrors& errors;
        std::function<std::vector<DisconnectedDisplay>()> reconnectable;
        std::function<bool()> showConnectionSwitches;
        // Everything whose change may change the list or its style.
        std::function<std::vector<platform::Connection>(std::function<void()>)> observe;
    };
    explicit ReconnectDisplaysSection(Dependencies d, QWidget* parent = nullptr);

    ReconnectStyle style() const { return style_; }
    const std::vector<QWidget*>& rows() const { return rows_; }
    void setTheme(const Theme& theme) override;

private:
    void rebuild();

    Dependencies d_;
    Theme theme_;
    ReconnectStyle style_ = ReconnectStyle::nothing;
    QVBoxLayout* column_ = nullptr;
    SectionText* caption_ = nullptr;
    std::vector<QWidget*> rows_;
    std::vector<platform::Connection> observers_;
};

}  // namespace lumaren
