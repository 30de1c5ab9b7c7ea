#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LumarenApp/presets/DisplayPreset.hpp"
#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "LumarenApp/views/presets/PresetListModel.hpp"

class QLabel;
class QVBoxLayout;

namespace lumaren {

class KeyedRows;
class Spinner;

// The inline preset form as the form's own folder makes it: for a stored preset (`editing`) or
// for a new one (none). `onClose` is the form's Cancel and the end of its Save; the list then
// removes it. `focusName` gives the name field the keyboard focus.
struct PresetForm {
    QWidget* widget = nullptr;
    std::function<void()> focusName;
    // Draws the form in another look, keeping what it holds; absent: it keeps its look.
    std::function<void(const Theme&)> setTheme;
};
using PresetFormFactory = std::function<PresetForm(const std::optional<DisplayPreset>& editing,
                                                   std::function<void()> onClose)>;

// A preset's face in the list: its chip (or the spinner while it is being applied), its name,
// semibold while it is the current preset, its shortcut, the current mark (always holding its
// place) and, while the pointer is over it, the options button. A click applies the preset; the
// options button and the context menu offer update, edit and delete. Disabled while any preset
// is being applied.
class PresetRowFace final : public PanelRowButton {
public:
    static constexpr int kIconSize = 26;
    static constexpr int kOptionsSize = 22;
    static constexpr double kMarkSize = 12;

    struct State {
        DisplayPreset preset;
        bool isCurrentMatch = false;
        bool showSpinner = false;
    };
    struct Actions {
        std::function<void()> apply, update, edit, remove;
    };

    PresetRowFace(RowContext context, State state, Actions actions, QWidget* parent = nullptr);

    void setState(State state);
    const State& state() const { return state_; }
    Spinner* spinner() const { return spinner_; }
    QAbstractButton* optionsButton() const { return options_; }
    QFont nameFont() const;
    // The options menu (also the context menu), not yet shown; the caller owns it.
    QMenu* makeMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void activate() override;
    void hoverChanged(bool hovered) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void sync();
    void place();
    void popUp(const QPoint& global);

    State state_;
    Actions actions_;
    Spinner* spinner_ = nullptr;
    QAbstractButton* options_ = nullptr;
    QPointer<QMenu> menu_;
};

// The list's last row, "New Preset": a blue plus chip and the title; a click opens the form for
// a new preset in its place.
class NewPresetRowFace final : public PanelRowButton {
public:
    NewPresetRowFace(RowContext context, std::function<void()> open, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> open_;
};

class PresetListView;

// The preset lists of one place (the panel's presets block, the settings window's presets page)
// in turn: a list made again there (in the other look, for other displays) while the one it
// replaces still shows takes over that one's open form, with what was typed in it.
struct PresetListSuccession {
    PresetListView* current = nullptr;
};

// The user's presets, one row each in the service's order, then the new-preset row: the
// panel's presets block and the settings window's presets page alike. At most one inline form
// is open; opening one closes the other, and the panel's closing closes it. Each instance keeps
// its own open form and starts with none, or with the form of the list it replaces. A row's update
// or delete that the presets file could not take shows the preset form's failure line where it
// was made, for as long as the form does: under the row updated, in the place of the row deleted.
class PresetListView final : public QWidget, public ThemedView {
public:
    struct Parts {
        std::function<Theme()> theme;
        // The inline form; none: "Edit…" and "New Preset" open nothing.
        PresetFormFactory form;
        // The lists of the same place; none: each list stands alone.
        std::shared_ptr<PresetListSuccession> succession;
    };

    PresetListView(RowContext context, PresetListModel::Services services, Parts parts,
                   QWidget* parent = nullptr);
    ~PresetListView() override;

    PresetListModel& model() { return *model_; }
    // The face of a preset's row (none while it shows its form or when there is no such row).
    PresetRowFace* face(const std::string& presetID) const;
    // The form a row or the new-preset row shows; none when closed.
    QWidget* form(const std::string& presetID) const;
    QWidget* newPresetForm() const;
    NewPresetRowFace* newPresetFace() const { return newFace_; }
    // The preset rows in order (their ids).
    std::vector<std::string> rowIDs() const;
    // The line that says a row's change was not saved; hidden while there is nothing to say.
    QLabel* failureLine() const { return failure_; }
    void setTheme(const Theme& theme) override;

private:
    class Row;

    // The form that shows, as its list holds it: its close goes through `close`, which the
    // list that takes the form over points at itself.
    struct OpenForm {
        PresetEditor editor;
        PresetForm form;
        std::shared_ptr<std::function<void()>> close;
        // What had the keyboard in it when another list took it over.
        QPointer<QWidget> focused;
    };

    void sync();
    void syncFailure();
    // The failure line under the row it belongs under (above the rows, under them).
    void placeFailure();
    // Opens or closes the inline forms to match the model, then springs the focus in.
    void syncForms();
    // Hands the open form over, out of this list's layout and closed here; none when closed.
    std::optional<OpenForm> releaseForm();
    QWidget* wrapForm(QWidget* form);
    void closeForm(QPointer<QWidget>& holder);

    RowContext context_;
    Parts parts_;
    Theme theme_;
    std::unique_ptr<PresetListModel> model_;
    KeyedRows* rows_ = nullptr;
    QLabel* failure_ = nullptr;
    // The row the failure line sits in; none: it sits in the column, above or under the rows.
    std::optional<std::string> failureRow_;
    QWidget* newRow_ = nullptr;
    NewPresetRowFace* newFace_ = nullptr;
    QPointer<QWidget> newForm_;
    // The editor whose form shows, and the form itself (wrapped in its padding).
    std::optional<PresetEditor> shownEditor_;
    QPointer<QWidget> editForm_;
    std::string editFormRow_;
    std::function<void()> focusName_;
    std::optional<OpenForm> open_;
    // The form taken over from the list this one replaces, until it shows here.
    std::optional<OpenForm> adopted_;
    // The opening spring; the name field takes the focus when it settles.
    SpringAnimator openFlight_;
    platform::Connection changed_;
};

}  // namespace lumaren
