#pragma once
// BigButtonView: the large call-to-action of the setup and selection sheets:
// a rounded panel (radius 8, height 50) in the style's tint at opacity 0.8
// with a soft shadow and the title centred in the headline font. With a
// width it is that wide with padding all round; without, it stretches to the
// width it is given with padding above and below only.
//
// A click dips it to 0.8 of its size (or back, when clicked again while
// dipped), runs the action 0.1 s later while it is still dipped, and lets it
// spring back 0.15 s after the click. The delays run on the shared scheduler.
// Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace trovix::ui {

class BigButtonView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelHeight = 50;
    static constexpr int padding = 16;

    BigButtonView(const style::PimStyle& style, QString buttonText, std::function<void()> buttonPressed,
                  std::optional<int> buttonWidth = std::nullopt, QWidget* parent = nullptr);

    bool isZoomed() const { return zoomed; }
    /// The panel's place in the widget.
    QRect panelRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void press();
    void setZoomed(bool value);

    const style::PimStyle& style;
    const QString buttonText;
    const std::function<void()> buttonPressed;
    const std::optional<int> buttonWidth;
    bool zoomed = false;
    QVariantAnimation scaling;
};

} // namespace trovix::ui
