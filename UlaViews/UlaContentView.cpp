/*
 * Builds the content at construction but leaves the style until the first show event; after that,
 * palette changes reach the style only when the colour scheme differs from the last one reported.
 */
#include "UlaViews/UlaContentView.hpp"

#include "UlaViews/StylePalette.hpp"

#include <QEvent>
#include <QVBoxLayout>

namespace ula::views {

UlaContentView::UlaContentView(const std::function<QWidget*()>& content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content());
}

void UlaContentView::showEvent(QShowEvent*) {
    if (ownStyle) return;
    ownStyle = std::make_unique<viewmodels::UlaStyle>();
    reported = colorSchemeOf(palette());
    ownStyle->setColorScheme(reported);
}

void UlaContentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Changes before the first show can be skipped, because showEvent reads the palette as it is
    // then.
    if (event->type() != QEvent::PaletteChange || !ownStyle) return;
    const viewmodels::ColorScheme scheme = colorSchemeOf(palette());
    if (scheme == reported) return;
    reported = scheme;
    ownStyle->setColorScheme(scheme);
}

} // namespace ula::views
