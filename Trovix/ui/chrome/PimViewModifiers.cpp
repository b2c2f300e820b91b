#include "Trovix/ui/chrome/PimViewModifiers.hpp"

#include "UlaViews/ColorHelpers.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QWidget>

namespace trovix::ui {
namespace {

// A palette that resolves only the roles set here; the rest is inherited,
// the disabled text colour included.
void setLook(QWidget* widget, std::optional<ula::Color> text, ula::Color highlight, ula::Color link) {
    QPalette palette;
    palette.setResolveMask(0);
    if (text) ula::setEnabledTextColor(palette, ula::toQColor(*text));
    palette.setColor(QPalette::Highlight, ula::toQColor(highlight));
    palette.setColor(QPalette::Link, ula::toQColor(link));
    widget->setPalette(palette);
}

void follow(QWidget* widget, const PimStyle& style, void (*apply)(QWidget*, const PimStyle&)) {
    apply(widget, style);
    QObject::connect(&style, &ula::UlaStyle::styleChanged, widget, [widget, &style, apply] { apply(widget, style); });
}

void primaryLook(QWidget* widget, const PimStyle& style) {
    setLook(widget, style.primary(), style.tint(), style.tint());
}

// Half of the way from the secondary colour to the background, as far as
// the text still reads.
void secondaryLook(QWidget* widget, const PimStyle& style) {
    const QColor background = ula::toQColor(style.background());
    const QColor secondary = ula::toQColor(style.secondary());
    const QColor faded =
        ula::nearestReaching(ula::mixed(secondary, background, 0.5), secondary, {background}, ula::textContrast);
    setLook(widget, ula::fromQColor(faded), style.tintInactive(), style.tint());
}

/// A label or button that shows a symbol and no text.
bool showsOnlyASymbol(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().isEmpty() && !label->pixmap().isNull();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().isEmpty() && !button->icon().isNull();
    return false;
}

} // namespace

void applyPimPrimary(QWidget* widget, const PimStyle& style) { follow(widget, style, primaryLook); }

void applyPimSecondary(QWidget* widget, const PimStyle& style) {
    if (showsOnlyASymbol(widget)) {
        auto* opacity = new QGraphicsOpacityEffect(widget);
        opacity->setOpacity(0.5);
        widget->setGraphicsEffect(opacity);
    }
    follow(widget, style, secondaryLook);
}

} // namespace trovix::ui
