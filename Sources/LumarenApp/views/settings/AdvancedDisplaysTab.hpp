#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/settings/DisplaysPageModel.hpp"
#include "Platform/Runtime/MainLoop.hpp"
#include "Platform/Runtime/Signal.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/WindowServer.hpp"

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace lumaren {

class DesktopWallpaper;

// What the displays page needs beside its model.
struct DisplaysPageServices {
    platform::MainLoop& loop;
    // Each panel's physical size.
    platform::WindowServer& windowServer;
    DisplayManager& displayManager;
    // The app's own virtual displays; may be empty (none).
    std::function<bool(platform::DisplayID)> isVirtualDisplay = {};
    // The desktop pictures' thumbnails; may be null (the pictures keep their plain screen).
    DesktopWallpaper* wallpaper = nullptr;
    // The per-display page of the chosen display, for the page key "displays"; may be empty.
    std::function<QWidget*(std::shared_ptr<DisplayInfo>)> makeDisplayPage = {};
    // The drag-to-arrange editor the sheet shows; may be empty.
    std::function<QWidget*()> makeArrangement = {};
    // A text key to its shown text; empty: the key itself.
    std::function<std::string(const std::string&)> localize = {};
    // The look the page is made in (absent: light).
    std::function<Theme()> theme = {};
};

// One display in the strip: its desktop picture inside a bezel of the panel's proportions and
// size, a base under a built-in display, and the name below. A checkable button: checked while
// the display is the chosen one.
class DisplayPicture final : public QAbstractButton, public ThemedView {
public:
    static constexpr int kNameSpacing = 6;
    static constexpr double kScreenRadius = 2;
    static constexpr double kBezelRadius = 5;
    static constexpr double kBaseRadius = 3;

    DisplayPicture(platform::MainLoop& loop, std::shared_ptr<DisplayInfo> display,
                   platform::Size sizeMM, DesktopWallpaper* wallpaper, QWidget* parent = nullptr);
    ~DisplayPicture() override;

    const std::shared_ptr<DisplayInfo>& display() const { return display_; }
    const DisplayPictureGeometry& geometry() const { return geometry_; }
    bool isSelected() const { return isChecked(); }
    bool hasWallpaper() const { return wallpaper_.has_value(); }
    void setTheme(const Theme& theme) override;
    // The picture's outer rectangle (bezel and base), in this widget's coordinates.
    QRectF pictureRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void load();
    void follow();
    double bezel() const;
    double baseHeight() const;
    int nameHeight() const;

    platform::MainLoop& loop_;
    std::shared_ptr<DisplayInfo> display_;
    DisplayPictureGeometry geometry_;
    platform::Size sizeMM_;
    DesktopWallpaper* source_;
    std::optional<QImage> wallpaper_;
    bool loading_ = false;
    Theme theme_;
    std::vector<platform::Connection> connections_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    platform::TaskSet tasks_;
};

// The "displays" row's strip of pictures and the chosen display's page under it, with
// "Arrange…" for two or more displays. The strip scrolls sideways when it does not fit.
class AdvancedDisplaysTab final : public QWidget, public ThemedView {
public:
    static constexpr int kPictureSpacing = 20;
    static constexpr int kStripPaddingH = 20;
    static constexpr int kStripPaddingV = 16;
    static constexpr int kMultiplePadding = 100;
    static constexpr double kNotchWidth = 18;
    static constexpr double kNotchHeight = 9;
    static constexpr double kNotchDrop = 16.5;

    explicit AdvancedDisplaysTab(DisplaysPageServices services, QWidget* parent = nullptr);
    ~AdvancedDisplaysTab() override;

    DisplaysPageModel& model() { return model_; }
    void setTheme(const Theme& theme) override;

    std::vector<DisplayPicture*> pictures() const { return pictures_; }
    QPushButton* arrangeButton() const { return arrange_; }
    QScrollArea* stripScroll() const { return scroll_; }
    // The chosen display's page; null when there is none.
    QWidget* displayPage() const { return page_; }
    // The arrangement sheet while it is open.
    QDialog* sheet() const { return sheet_; }
    bool arranging() const { return sheet_ != nullptr; }

    // What a person set on the page, for the page made again in another look: the display
    // picked and whether the arrangement sheet is open.
    struct Kept {
        std::optional<platform::DisplayID> selection;
        bool arranging = false;
    };
    Kept kept() const { return {model_.selection(), arranging()}; }
    void restore(const Kept& kept);
    // Where the notch is drawn, in this widget's coordinates; empty without a chosen display.
    QRectF notchRect() const;

private:
    class StripBlock;
    class NotchOverlay;
    QString text(const std::string& key) const;
    void rebuild();
    void openSheet();

    DisplaysPageServices services_;
    DisplaysPageModel model_;
    Theme theme_;
    QVBoxLayout* column_ = nullptr;
    StripBlock* block_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* stripContent_ = nullptr;
    QHBoxLayout* stripRow_ = nullptr;
    NotchOverlay* notch_ = nullptr;
    QPushButton* arrange_ = nullptr;
    std::vector<DisplayPicture*> pictures_;
    QWidget* page_ = nullptr;
    std::optional<platform::DisplayID> pageDisplay_;
    QPointer<QDialog> sheet_;
    platform::Connection changed_;
};

// The displays page with what the settings window hands it.
QWidget* makeAdvancedDisplaysTab(DisplaysPageServices services);

}  // namespace lumaren
