#pragma once

#include <functional>
#include <string>

#include "LumarenApp/views/foundation/KeyedRows.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/PanelRowButton.hpp"

namespace lumaren {

class Spinner;

// One choice of a list of mutually exclusive choices in the panel (resolutions, refresh rates,
// presets, input sources, profiles): a 16-point slot with a checkmark before the chosen entry
// (kept, transparent, before the others so every label lines up) or a spinner before an entry
// being applied, then the label, semibold when chosen. A click on another entry runs its action;
// the chosen and the pending entry take no click, nor does any within the panel's tap guard.
// For accessibility it is one button, "<label>, selected" when chosen.
class CheckmarkRow final : public PanelRowButton {
public:
    static constexpr int kLeading = 24;
    static constexpr int kTrailing = 12;
    static constexpr int kVertical = 3;
    static constexpr int kSlot = 16;
    static constexpr int kGap = 6;
    static constexpr double kCheckmarkSize = 11;

    struct Options {
        std::string label;  // shown verbatim; looked up only for accessibility
        bool isSelected = false;
        bool isPending = false;
        std::function<void()> action;
    };

    CheckmarkRow(RowContext context, Options options, QWidget* parent = nullptr);

    // A list's row under `key`: made once, brought up to date on every later setRows.
    static KeyedRows::Row keyedRow(const RowContext& context, const Theme& theme, std::string key,
                                   Options options);

    // New state from the list (the same row kept across a redraw).
    void setOptions(Options options);
    void setTheme(const Theme& theme) override;

    const Options& options() const { return options_; }
    const std::string& label() const { return options_.label; }
    bool isSelected() const { return options_.isSelected; }
    bool isPending() const { return options_.isPending; }
    // The spinner in the slot; there only while pending.
    Spinner* spinner() const { return spinner_; }
    // Whether the slot draws the checkmark (selected and not pending).
    bool showsCheckmark() const { return options_.isSelected && !options_.isPending; }

    // Body text, semibold for the chosen entry.
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void activate() override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void placeSpinner();

    Options options_;
    Spinner* spinner_ = nullptr;
};

}  // namespace lumaren
