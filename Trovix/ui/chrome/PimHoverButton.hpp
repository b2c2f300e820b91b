#pragma once
// PimHoverButton: a button in the application's hover style. Its label (a
// symbol or a text) takes the active colour while the pointer is over it and
// the inactive colour otherwise; with a background it is padded (6 left and
// right, 4 above and below) and lays the active colour at opacity 0.1 under
// itself while hovered, as a circle or a rounded rectangle (radius 5). It
// shrinks to 0.92 while pressed. Hover changes ease in and out over 0.15 s,
// press changes ease out over 0.1 s.
//
// Colours: active = the one given, else the style's primary, else the usual
// text colour; inactive = the one given, else the style's secondary.
// Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <optional>
#include <string>

namespace trovix::ui {

struct HoverButtonLook {
    std::optional<ula::viewmodels::Color> activeColor;
    std::optional<ula::viewmodels::Color> inactiveColor;
    bool showBackground = true;
    bool circleBackground = false;
};

class PimHoverButton : public QAbstractButton {
    Q_OBJECT
public:
    PimHoverButton(const style::PimStyle& style, HoverButtonLook look, QWidget* parent = nullptr);

    /// Shows the symbol `name`, `pointSize` tall, instead of the text.
    void setSymbol(std::string name, double pointSize);
    const std::string& symbol() const { return symbolName; }

    bool isHovered() const { return hovered; }
    void setHovered(bool value);
    ula::viewmodels::Color activeColor() const;
    ula::viewmodels::Color inactiveColor() const;
    /// The label's colour in the current hover state (once its change has run).
    ula::viewmodels::Color foregroundColor() const { return hovered ? activeColor() : inactiveColor(); }
    const HoverButtonLook& look() const { return buttonLook; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    /// The label's size without padding.
    QSize labelSize() const;
    /// Draws the label centred in `area` in `color`.
    void paintLabel(QPainter& painter, const QRectF& area, const QColor& color) const;

    const style::PimStyle& style;

private:
    const HoverButtonLook buttonLook;
    std::string symbolName;
    double symbolPointSize = 13;
    bool hovered = false;
    QVariantAnimation hoverFade; ///< 0 idle … 1 hovered
    QVariantAnimation pressScale;
};

/// The symbol's side in pixels for a point size: symbols stand a little
/// taller than the letters of the same size.
int symbolSide(double pointSize);

} // namespace trovix::ui
