/*
 * Runs and paints a text button that can be clicked only once it has an action. Construction
 * leaves it disabled; storing an action enables it, and the change handler undoes any enabling
 * while there is none. The plain form gets its title colours through the palette, refreshed on
 * each style change, whereas the filled form reads its colours from the style as it paints.
 */
#include "Trovix/ui/chrome/PimButton.hpp"

#include "UlaViews/ButtonAction.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace trovix::ui {

void paintProminentFace(QPainter& p, const QRectF& box, QColor fill, bool pressed, bool enabled) {
    if (pressed) fill = fill.darker(115);
    // Scales the fill's own alpha instead of replacing it: a fill at 0.5 ends at 0.2 when
    // disabled.
    if (!enabled) fill.setAlphaF(fill.alphaF() * 0.4);
    QPainterPath face;
    face.addRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(face, fill);
}

PimButton::PimButton(const style::PimStyle& style, const QString& title, std::optional<int> fixedWidth,
                     std::function<void()> action, QWidget* parent)
    : PimButton(style, title, fixedWidth, parent) {
    setAction(std::move(action));
}

PimButton::PimButton(const style::PimStyle& style, const QString& title, std::optional<int> fixedWidth, QWidget* parent)
    : QPushButton(title, parent), style(style) {
    if (fixedWidth) setFixedWidth(*fixedWidth);
    setEnabled(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (action) action();
    });
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, &PimButton::applyColors);
    applyColors();
}

void PimButton::setAction(std::function<void()> value) {
    // The action is stored before enabling, because changeEvent() disables a button that has none.
    action = ula::views::requireAction(std::move(value), "PimButton");
    setEnabled(true);
}

ula::viewmodels::Color PimButton::textColor() const {
    return isEnabled() ? style.primaryOrLabel() : style.secondary();
}

void PimButton::applyColors() {
    // Each state's colour in its own group of the palette, so the style
    // draws the title of a disabled button in the disabled colour.
    QPalette p = palette();
    const QColor enabled = ula::views::toQColor(style.primaryOrLabel());
    for (auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::ButtonText, enabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, ula::views::toQColor(style.secondary()));
    setPalette(p);
    update();
}

void PimButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // The setEnabled(false) below sends this event again; that second pass finds the button
    // disabled and ends there.
    if (event->type() != QEvent::EnabledChange) return;
    // Without its action the button stays disabled, whoever enables it.
    if (!action && isEnabled()) setEnabled(false);
}

void PimButton::paintEvent(QPaintEvent* event) {
    if (!isProminent()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter p(this);
    paintProminentFace(p, rect(), ula::views::toQColor(style.buttonBackground()), isDown(), isEnabled());
    // The widget style does not draw the title on this path, so the colour for the current state
    // is chosen here.
    p.setPen(ula::views::toQColor(textColor()));
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace trovix::ui
