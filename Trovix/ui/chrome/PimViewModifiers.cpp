#include "Trovix/ui/chrome/PimViewModifiers.hpp"

#include "UlaViews/StylePalette.hpp"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace trovix::ui {
namespace {

constexpr QPalette::ColorRole textRoles[] = {QPalette::WindowText, QPalette::Text, QPalette::ButtonText};

// A palette that resolves only the roles set here; the rest is inherited.
void setLook(QWidget* widget, std::optional<ula::Color> text, ula::Color highlight, ula::Color link) {
    QPalette palette;
    palette.setResolveMask(0);
    if (text)
        for (auto role : textRoles) palette.setColor(role, ula::toQColor(*text));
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

void secondaryLook(QWidget* widget, const PimStyle& style) {
    setLook(widget, style.secondary(), style.tintInactive(), style.tint());
}

} // namespace

void applyPimPrimary(QWidget* widget, const PimStyle& style) { follow(widget, style, primaryLook); }

void applyPimSecondary(QWidget* widget, const PimStyle& style) {
    auto* opacity = new QGraphicsOpacityEffect(widget);
    opacity->setOpacity(0.5);
    widget->setGraphicsEffect(opacity);
    follow(widget, style, secondaryLook);
}

} // namespace trovix::ui
