#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <vector>

#include "LumarenApp/views/foundation/Theme.hpp"
#include "LumarenApp/views/foundation/ThemedView.hpp"
#include "LumarenApp/views/panel/sections/SectionModels.hpp"

class QHBoxLayout;

namespace lumaren {

class CoreBrightnessService;

// The effects' glyphs, drawn centred on `centre`. The crescent and the striped disc are cut in
// an image of their own, so what they cut away shows whatever lies under the glyph (the
// button's circle), never a hole through it.
void paintEffectGlyph(QPainter& p, EffectGlyph glyph, const QColor& color, const QPointF& centre);

// One round effect button: a 36-point circle with the glyph, the caption and "On" or "Off".
// A press shows nothing until the state changes.
class EffectCircleButton final : public QAbstractButton, public ThemedView {
public:
    static constexpr double kCircle = 36;

    EffectCircleButton(RowContext context, EffectButtonLook look, std::function<void()> action,
                       QWidget* parent = nullptr);
    const EffectButtonLook& look() const { return look_; }
    // The same effect turned on or off: drawn and named anew where it stands.
    void setLook(EffectButtonLook look);
    void setTheme(const Theme& theme) override;
    // The circle's centre in the button.
    QPointF circleCentre() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    RowContext context_;
    EffectButtonLook look_;
    Theme theme_;
};

// Dark Mode, Night Shift and True Tone side by side, each only where available. Reads the
// system's state each time it comes on screen.
class ScreenEffectsView final : public QWidget, public ThemedView {
public:
    ScreenEffectsView(RowContext context, CoreBrightnessService& effects, bool darkModeSwitchable,
                      QWidget* parent = nullptr);
    const std::vector<EffectCircleButton*>& buttons() const { return buttons_; }
    void setTheme(const Theme& theme) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    EffectsState state() const;

    RowContext context_;
    CoreBrightnessService& effects_;
    const bool darkModeSwitchable_;
    Theme theme_;
    QHBoxLayout* row_ = nullptr;
    std::vector<EffectCircleButton*> buttons_;
    std::vector<EffectButtonLook> shown_;
    std::vector<platform::Connection> observers_;
};

}  // namespace lumaren
