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
void setLook(QWidget* widget, std::optional<ula::viewmodels::Color> text, ula::viewmodels::Color highlight,
             ula::viewmodels::Color link) {
    QPalette palette;
    palette.setResolveMask(0);
    if (text) ula::views::setEnabledTextColor(palette, ula::views::toQColor(*text));
    palette.setColor(QPalette::Highlight, ula::views::toQColor(highlight));
    palette.setColor(QPalette::Link, ula::views::toQColor(link));
    widget->setPalette(palette);
}

void follow(QWidget* widget, const style::PimStyle& style, void (*apply)(QWidget*, const style::PimStyle&)) {
    apply(widget, style);
    QObject::connect(&style, &ula::viewmodels::UlaStyle::styleChanged, widget,
                     [widget, &style, apply] { apply(widget, style); });
}

void primaryLook(QWidget* widget, const style::PimStyle& style) {
    setLook(widget, style.primary(), style.tint(), style.tint());
}

// Half of the way from the secondary colour to the background, as far as
// the text still reads.
void secondaryLook(QWidget* widget, const style::PimStyle& style) {
    const QColor background = ula::views::toQColor(style.background());
    const QColor secondary = ula::views::toQColor(style.secondary());
    const QColor faded = ula::views::nearestReaching(ula::views::mixed(secondary, background, 0.5), secondary,
                                                     {background}, ula::views::textContrast);
    setLook(widget, ula::views::fromQColor(faded), style.tintInactive(), style.tint());
}

/// A label or button that shows a symbol and no text.
bool showsOnlyASymbol(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().isEmpty() && !label->pixmap().isNull();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text().isEmpty() && !button->icon().isNull();
    return false;
}

} // namespace

void applyPimPrimary(QWidget* widget, const style::PimStyle& style) {
    follow(widget, style, primaryLook);
}

void applyPimSecondary(QWidget* widget, const style::PimStyle& style) {
    if (showsOnlyASymbol(widget)) {
        auto* opacity = new QGraphicsOpacityEffect(widget);
        opacity->setOpacity(0.5);
        widget->setGraphicsEffect(opacity);
    }
    follow(widget, style, secondaryLook);
}

} // namespace trovix::ui
