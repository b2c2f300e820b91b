#pragma once
// HoverableButton: a flat push button with a hover highlight, for places that
// embed a plain control (the sort and filter buttons). Idle, its symbol and
// title take the idle tint (the palette's secondary text colour unless set);
// while the pointer is over it they take the hover tint (the palette's text
// colour unless set) and a rounded highlight (radius 5) in the hover tint at
// opacity 0.1 lies behind them. The highlight reaches 3 pixels beyond the
// content, inside the button's own area. Main thread.

#include <QPushButton>

#include <optional>
#include <string>

namespace trovix::ui {

class HoverableButton : public QPushButton {
    Q_OBJECT
public:
    explicit HoverableButton(QWidget* parent = nullptr);

    /// A symbol before the title (none by default), drawn in the current tint.
    void setSymbol(std::string name, int side);

    QColor idleTintColor() const;
    QColor hoverTintColor() const;
    void setIdleTintColor(QColor color);
    void setHoverTintColor(QColor color);
    bool isHovered() const { return hovered; }
    QColor currentTint() const { return hovered ? hoverTintColor() : idleTintColor(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    std::optional<QColor> idleTint, hoverTint;
    std::string symbolName;
    int symbolSidePx = 0;
    bool hovered = false;
};

} // namespace trovix::ui
