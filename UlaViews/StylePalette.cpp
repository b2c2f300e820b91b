#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QStyleFactory>

namespace ula {

QColor toQColor(const Color& color) { return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha); }

Color fromQColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QPalette paletteFor(const UlaStyle& style) {
    const bool dark = style.showsDarkAppearance();
    const QColor window = toQColor(style.background());
    const QColor base = toQColor(style.tertiaryBackground());
    const QColor text = toQColor(style.primaryOrLabel());
    const QColor secondary = toQColor(style.secondary());
    const QColor disabled = toQColor(style.secondaryDisabled());
    const QColor tint = toQColor(style.tint());
    const QColor button = dark ? window.lighter(135) : base;

    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, toQColor(style.secondaryBackground()).toRgb());
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::Light, button.lighter(dark ? 130 : 105));
        p.setColor(group, QPalette::Midlight, button.lighter(dark ? 115 : 102));
        p.setColor(group, QPalette::Mid, dark ? button.lighter(140) : button.darker(125));
        p.setColor(group, QPalette::Dark, dark ? button.darker(160) : button.darker(150));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0, dark ? 160 : 90));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, QColor(Qt::white));
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::Highlight, tint);
        p.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
        p.setColor(group, QPalette::Link, tint);
        p.setColor(group, QPalette::LinkVisited, toQColor(style.tintInactive()));
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, toQColor(style.tintInactive()));
    return p;
}

ColorScheme colorSchemeOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

void followStyle(QApplication& application, UlaStyle& style) {
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(paletteFor(style));
    auto pending = std::make_shared<bool>(false);
    QObject::connect(&style, &UlaStyle::styleChanged, &style, [&style, pending] {
        if (*pending) return;
        *pending = true;
        QMetaObject::invokeMethod(
            &style,
            [&style, pending] {
                *pending = false;
                QApplication::setPalette(paletteFor(style));
            },
            Qt::QueuedConnection);
    });
}

} // namespace ula
