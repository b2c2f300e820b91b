#pragma once
// PimButton: a text button in the style's colours: the title in primary while
// enabled and in secondary while disabled; with the style's filled buttons
// on, a filled button in buttonBackground. An optional exact width. The
// text colour follows every change of the style.
//
// A button is never without its action: an empty one is refused as the
// button is made (std::invalid_argument). A button whose action needs the
// button itself is made without one and stays disabled until setAction().
// Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QPushButton>

#include <functional>
#include <optional>

namespace trovix::ui {

class PimButton : public QPushButton {
    Q_OBJECT
public:
    PimButton(const style::PimStyle& style, const QString& title, std::optional<int> fixedWidth,
              std::function<void()> action, QWidget* parent = nullptr);
    /// A button whose action comes later: disabled until setAction().
    PimButton(const style::PimStyle& style, const QString& title, std::optional<int> fixedWidth,
              QWidget* parent = nullptr);

    /// Gives the button its action (not empty) and enables it.
    void setAction(std::function<void()> action);

    /// The title's colour now.
    ula::viewmodels::Color textColor() const;
    /// True while drawn as a filled button.
    bool isProminent() const { return style.buttonBackgroundEnabled(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    const style::PimStyle& style;
    std::function<void()> action;
};

/// Draws a filled ("prominent") button face in `fill`, darker while pressed.
void paintProminentFace(QPainter& painter, const QRectF& box, QColor fill, bool pressed, bool enabled);

} // namespace trovix::ui
