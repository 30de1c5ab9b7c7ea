#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/SpringAnimator.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/modes/DisplayModeController.hpp"
#include "LumarenApp/views/panel/ExpandableRow.hpp"
#include "LumarenApp/views/panel/PanelSectionState.hpp"
#include "LumarenApp/views/panel/PanelViews.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace lumaren {

class DisplayManager;
class KeyedRows;
class SectionDivider;

// The blocks of a display's resolution and refresh-rate section in the panel: the two head rows,
// the full resolution list, the refresh-rate list and the tail that closes the section (notch
// switch, failure text, reconnect hint, divider). All blocks of one display share its
// DisplayModeController and redraw from it whenever it publishes; they keep no state of their
// own. Main thread.

// The title of a part of the resolution list ("HiDPI", "Non-HiDPI"): caption size, semibold, in
// the secondary colour, 24 points in; a heading for accessibility.
class ModeListHeader final : public QLabel, public ThemedView {
public:
    ModeListHeader(const RowContext& context, const std::string& title, QWidget* parent = nullptr);
    void setTheme(const Theme& theme) override;

private:
    Theme theme_;
};

// A list of choice rows over a display's mode controller, rebuilt from it whenever it
// publishes (and, as each list adds, when its pending pick changes).
class ModeChoiceList : public QWidget, public ThemedView {
public:
    const std::vector<std::string>& keys() const;
    QWidget* row(const std::string& key) const;
    void setTheme(const Theme& theme) override;

protected:
    ModeChoiceList(RowContext context, std::shared_ptr<DisplayModeController> controller,
                   const Theme& theme, QWidget* parent);
    // Rebuilds the rows from the controller; each list calls it once when made.
    virtual void sync() = 0;

    RowContext context_;
    std::shared_ptr<DisplayModeController> controller_;
    Theme theme_;
    QVBoxLayout* layout_;
    KeyedRows* rows_;
    std::vector<platform::Connection> connections_;
};

// Every resolution of the display: the Default size on top, then the HiDPI sizes and the
// others under their headers, each a CheckmarkRow keyed by its group; the current size checked,
// the one being switched to spinning. "No display modes available" when there are none.
// The rows' keys in order: "default-<id>" for the Default rows, "header-HiDPI" and
// "header-Non-HiDPI" for the headers, the group id for the others.
class ResolutionListView final : public ModeChoiceList {
public:
    ResolutionListView(RowContext context, std::shared_ptr<DisplayModeController> controller,
                       const Theme& theme, QWidget* parent = nullptr);

    // Shown instead of the rows when there are no groups.
    QLabel* emptyText() const { return empty_; }

private:
    void sync() override;

    QLabel* empty_;
};

// A head row of a display's mode section: an ExpandableRow bound to one of the section's open
// sets, remade whenever its caption changes. What it shows comes from the controller each time
// it publishes.
class ModeHeadBlock : public QWidget, public ThemedView {
public:
    // The row's options now; none while the block renders nothing.
    using Head = std::optional<ExpandableRow::Options> (*)(DisplayModeController&);

    // Null while the block renders nothing.
    ExpandableRow* row() const { return row_; }
    void setTheme(const Theme& theme) override;

protected:
    ModeHeadBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                  PanelSectionState& state, PanelSectionState::OpenSet openSet, Head head,
                  const Theme& theme, QWidget* parent);

private:
    void sync();

    RowContext context_;
    std::shared_ptr<DisplayModeController> controller_;
    PanelSectionState& state_;
    PanelSectionState::OpenSet openSet_;
    Head head_;
    Theme theme_;
    QVBoxLayout* layout_;
    ExpandableRow* row_ = nullptr;
    std::optional<std::string> subtitle_;
    std::vector<platform::Connection> connections_;
};

// "Resolution", with the current size as its caption; opens the display's resolution section.
class ResolutionHeadBlock final : public ModeHeadBlock {
public:
    ResolutionHeadBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                        PanelSectionState& state, const Theme& theme, QWidget* parent = nullptr);
};

// "Refresh Rate", with the current rate as its caption; shown only while the current size
// offers more than one refresh-rate row.
class RefreshHeadBlock final : public ModeHeadBlock {
public:
    RefreshHeadBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                     PanelSectionState& state, const Theme& theme, QWidget* parent = nullptr);
};

// The full list under the looks-like slider: there only while the slider has two sizes or more
// (with fewer, the slider block shows the list itself).
class ResolutionFullListBlock final : public QWidget, public ThemedView {
public:
    ResolutionFullListBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                            const Theme& theme, QWidget* parent = nullptr);
    // Null while the block renders nothing.
    ResolutionListView* list() const { return list_; }
    void setTheme(const Theme& theme) override;

private:
    void sync();

    RowContext context_;
    std::shared_ptr<DisplayModeController> controller_;
    Theme theme_;
    QVBoxLayout* layout_;
    ResolutionListView* list_ = nullptr;
    platform::Connection changed_;
};

// The refresh rates of the current size, one CheckmarkRow per distinct label keyed by the mode
// number; empty while there are fewer than two.
class RefreshListBlock final : public ModeChoiceList {
public:
    RefreshListBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                     const Theme& theme, QWidget* parent = nullptr);

private:
    void sync() override;
};

// A message under the mode blocks: a symbol and the text verbatim, in the caption size. It fades
// in when a message comes and out when it goes (the default animation), then takes no room.
class ModeMessageRow final : public QWidget, public ThemedView {
public:
    static constexpr double kFade = 0.35;

    using Colour = std::function<QColor(const Theme&)>;

    ModeMessageRow(platform::MainLoop& loop, std::string symbol, Colour colour,
                   QWidget* parent = nullptr);
    // A text shows (fading in unless already shown); none fades the row out.
    void setMessage(const std::optional<std::string>& message);
    void setTheme(const Theme& theme) override;
    QString text() const;
    QLabel* textLabel() const { return text_; }
    double opacity() const;
    // Shown, or still fading out.
    bool isShowing() const { return !isHidden(); }

private:
    void paintSymbol();
    void setOpacity(double opacity);

    std::string symbol_;
    Colour colour_;
    Theme theme_;
    QLabel* icon_;
    QLabel* text_;
    QGraphicsOpacityEffect* effect_;
    EaseOutFade fade_;
    bool wanted_ = false;
    double opacity_ = 0;
};

// The end of a display's mode section: the notch row (when given), the failure text, the
// smooth-scaling reconnect hint and the divider, in that order.
class ModeTailBlock final : public QWidget, public ThemedView {
public:
    ModeTailBlock(RowContext context, std::shared_ptr<DisplayModeController> controller,
                  QWidget* notchRow, const Theme& theme, QWidget* parent = nullptr);
    ModeMessageRow* errorRow() const { return error_; }
    SectionDivider* divider() const { return divider_; }
    void setTheme(const Theme& theme) override;

private:
    std::shared_ptr<DisplayModeController> controller_;
    ModeMessageRow* error_;
    ModeMessageRow* hint_;
    SectionDivider* divider_;
    std::vector<platform::Connection> connections_;
};

// What the mode list views are made with beyond a block's own arguments.
struct ModeListViewOptions {
    // The look the blocks take when made; none: light.
    std::function<Theme()> theme;
    // The notch row of a display's tail; none: the tail has no notch row.
    std::function<QWidget*(const PanelViewArgs&)> notchRow;
};

// Registers "ResolutionHeadBlock", "ResolutionFullListBlock", "RefreshHeadBlock",
// "RefreshListBlock" and "ModeTailBlock". Each needs the display's "mode" controller; without
// one a block is empty.
void registerModeListViews(PanelViews& views, ModeListViewOptions options = {});

// Registers the "mode" controller: one DisplayModeController per display, shared by that
// display's mode blocks.
void registerModeController(PanelViews& views, DisplayManager& displayManager,
                            DisplayModeController::Services services);

// The full resolution list over a controller, as the looks-like slider block shows it when the
// display has fewer than two slider sizes.
QWidget* makeResolutionListView(const RowContext& context,
                                std::shared_ptr<DisplayModeController> controller,
                                const Theme& theme);

}  // namespace lumaren
