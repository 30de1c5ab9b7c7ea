#pragma once

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "LumarenApp/views/brightness/ImageAdjustmentModel.hpp"
#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/RowContext.hpp"
#include "Platform/Runtime/Signal.hpp"

namespace lumaren {

// One display's image adjustment: four general sliders, the quantization slider, the three
// per-channel gamma and gain sliders, the HDR warning and the invert, pause and reset buttons.
// It draws and edits the display's ImageAdjustmentModel; several views may share one.
class ImageAdjustmentView final : public QWidget, public ThemedView {
public:
    // Sliders move in tenths.
    static constexpr int kSliderScale = 10;

    ImageAdjustmentView(RowContext context, Theme theme,
                        std::shared_ptr<ImageAdjustmentModel> model, QWidget* parent = nullptr);

    ImageAdjustmentModel& model() { return *model_; }
    QSlider* slider(ImageAdjustmentModel::Field f) { return sliders_[std::size_t(f)]; }
    QLabel* valueLabel(ImageAdjustmentModel::Field f) { return labels_[std::size_t(f)]; }
    QSlider* quantizationSlider() { return quantization_; }
    QLabel* quantizationLabel() { return quantizationLabel_; }
    QPushButton* invertButton() { return invert_; }
    QPushButton* pauseButton() { return pause_; }
    QPushButton* resetButton() { return reset_; }

    void setTheme(const Theme& theme) override;

private:
    struct Symbol {
        QLabel* label;
        std::string name;
        Theme::Tint tint;
    };
    void addRow(QLayout* into, ImageAdjustmentModel::Field f, const char* symbol, const char* label,
                Theme::Tint accent);
    void addDivider(QLayout* into);
    QPushButton* actionButton(QWidget* row);
    QLabel* symbolLabel(std::string name, Theme::Tint tint);
    // The colours of the look, on everything but what refresh() draws.
    void tint();
    void refresh();

    RowContext context_;
    Theme theme_;
    std::shared_ptr<ImageAdjustmentModel> model_;
    std::array<QSlider*, ImageAdjustmentModel::kFields> sliders_{};
    std::array<QLabel*, ImageAdjustmentModel::kFields> labels_{};
    std::array<Theme::Tint, ImageAdjustmentModel::kFields> accents_{};
    QSlider* quantization_ = nullptr;
    QLabel* quantizationLabel_ = nullptr;
    QPushButton* invert_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* reset_ = nullptr;
    QWidget* buttons_ = nullptr;
    QLabel* warning_ = nullptr;
    std::vector<Symbol> symbols_;
    std::vector<QFrame*> dividers_;
    std::vector<platform::Connection> connections_;
};

}  // namespace lumaren
