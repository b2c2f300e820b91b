#pragma once
// PimImageButton: the application's themed symbol button, in one of three
// forms decided when it is drawn:
//
//   borderless   filled buttons   form
//   yes          -                hover style, background shown (circle when asked)
//   no           on               filled button in buttonBackground; symbol in the given colour or primary
//   no           off              plain button; symbol in the given colour or primary
//
// Without a given colour and without a primary colour the symbol keeps the
// button's usual text colour. The symbol is `fontSize` points tall (the list
// font size; 13 by default). Main thread.

#include "Trovix/ui/chrome/PimHoverButton.hpp"

#include <functional>
#include <optional>
#include <string>

namespace trovix::ui {

class PimImageButton : public PimHoverButton {
    Q_OBJECT
public:
    enum class Form { hover, filled, plain };

    PimImageButton(const style::PimStyle& style, std::string icon, bool borderless,
                   std::optional<ula::viewmodels::Color> foregroundColor, bool circleBackground,
                   std::function<void()> action, double fontSize = 13, QWidget* parent = nullptr);

    Form form() const;
    /// The symbol's colour in the bordered forms; nothing means the button's usual text colour.
    std::optional<ula::viewmodels::Color> symbolColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const bool borderless;
    const std::optional<ula::viewmodels::Color> foreground;
};

} // namespace trovix::ui
