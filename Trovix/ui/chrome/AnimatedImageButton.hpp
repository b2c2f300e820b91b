#pragma once
// AnimatedImageButton: a symbol in the style's tint at title size that dips
// to 0.7 of its size when tapped and springs back 0.06 s later; the callback
// runs at once, without waiting for the animation. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <string>

namespace trovix::ui {

class AnimatedImageButton : public QAbstractButton {
    Q_OBJECT
public:
    AnimatedImageButton(const style::PimStyle& style, std::string iconName, std::function<void()> callback,
                        QWidget* parent = nullptr);

    bool isButtonPressed() const { return pressedState; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setPressedState(bool value);

    const style::PimStyle& style;
    const std::string iconName;
    const std::function<void()> callback;
    bool pressedState = false;
    QVariantAnimation scaling;
};

} // namespace trovix::ui
