#include "UlaViews/StylePalette.hpp"

#include "UlaViews/ColorHelpers.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace ula::views {

QColor toQColor(const viewmodels::Color& color) {
    return QColor::fromRgbF(color.red, color.green, color.blue, color.alpha);
}

viewmodels::Color fromQColor(const QColor& color) {
    const QColor rgb = color.toRgb();
    return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QPalette paletteFor(const viewmodels::UlaStyle& style) {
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
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        p.setColor(QPalette::Disabled, role, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, toQColor(style.tintInactive()));
    // A disabled field lies flat on the window, so it doesn't look editable.
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    return p;
}

QColor outlineFor(const QPalette& palette) {
    return nearestReaching(palette.color(QPalette::Base), palette.color(QPalette::Text),
                           {palette.color(QPalette::Base), palette.color(QPalette::Window)}, outlineContrast);
}

viewmodels::ColorScheme colorSchemeOf(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128 ? viewmodels::ColorScheme::dark
                                                             : viewmodels::ColorScheme::light;
}

namespace {

/// Fusion with outlines that read: the outlines of check boxes, radio
/// buttons and text fields are drawn again in outlineFor() of their palette
/// (Fusion draws them a shade darker than the window, which vanishes on a
/// dark window and stays faint on a light one). Focused ones keep Fusion's
/// highlighted outline.
class OutlinedFusionStyle final : public QProxyStyle {
public:
    OutlinedFusionStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton && element != PE_FrameLineEdit)
            return;
        const bool focusShown = (option->state & State_HasFocus) &&
                                (element == PE_FrameLineEdit || (option->state & State_KeyboardFocusChange));
        if (focusShown) return;
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(outlineFor(option->palette), 1));
        switch (element) {
        case PE_IndicatorCheckBox:
            painter->drawRect(box);
            break;
        case PE_FrameLineEdit:
            painter->drawRoundedRect(box, 2, 2);
            break;
        case PE_IndicatorRadioButton: {
            // Fusion's circle: centred one pixel in, its radius half the width less one.
            const QRect rect = option->rect;
            const QPointF centre = rect.center() + QPointF(1, 1);
            const qreal radius = (rect.width() + (rect.width() + 1) % 2) / 2.0 - 1;
            painter->drawEllipse(centre, radius, radius);
            break;
        }
        default:
            break;
        }
        painter->restore();
    }
};

} // namespace

void followStyle(QApplication& application, viewmodels::UlaStyle& style) {
    application.setStyle(new OutlinedFusionStyle);
    QApplication::setPalette(paletteFor(style));
    auto pending = std::make_shared<bool>(false);
    QObject::connect(&style, &viewmodels::UlaStyle::styleChanged, &style, [&style, pending] {
        if (*pending) return;
        *pending = true;
        QMetaObject::invokeMethod(
            &style,
            [&style, pending] {
                *pending = false;
                QApplication::setPalette(paletteFor(style));
                // A widget under a style sheet was given a copy of the
                // palette in force when the sheet was applied, and keeps it
                // through the application's change: applying each sheet
                // again gives them the new one.
                for (QWidget* widget : QApplication::allWidgets())
                    if (!widget->styleSheet().isEmpty()) widget->setStyleSheet(widget->styleSheet());
            },
            Qt::QueuedConnection);
    });
}

} // namespace ula::views
