#pragma once
// ImageButton: the kit's borderless button showing one symbol that shrinks
// to 0.7 of its size when clicked and grows back 0.2 s after the click (each
// click schedules its own return, on the shared scheduler). Main thread.

#include "UlaViewModels/Color.hpp"

#include <QAbstractButton>
#include <QVariantAnimation>

#include <functional>
#include <optional>
#include <string>

namespace ula::views {

class ImageButton : public QAbstractButton {
    Q_OBJECT
public:
    /// `font` sizes the symbol; without one the widget's own font does.
    ImageButton(std::string image, viewmodels::Color color, std::optional<QFont> font, std::function<void()> action,
                QWidget* parent = nullptr);

    bool isPressed() const { return pressed; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void handleClick();
    void setPressed(bool value);
    int symbolSize() const;

    const std::string image;
    const viewmodels::Color color;
    const std::function<void()> action;
    bool pressed = false;
    QVariantAnimation scaling; ///< 1.0 ↔ 0.7, 0.2 s ease-in-out
};

} // namespace ula::views
