/*
 * Decides from the first preferred language whether the hint is needed and, if so, builds a row of
 * globe and text. When it is not needed, the constructor leaves the widget empty, without a layout
 * or a style connection.
 */
#include "Trovix/ui/sheets/LegalLanguageHint.hpp"

#include "Trovix/ui/sheets/SharedStrings.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace trovix::ui {

bool usesSecondaryLocalization(const QStringList& localizations) {
    // For example, "fr-CA" gives true, while "de-AT" and "EN" give false.
    const QString first = localizations.isEmpty() ? QStringLiteral("en") : localizations.first().toLower();
    return !first.startsWith("en") && !first.startsWith("de") && first != "base";
}

LegalLanguageHint::LegalLanguageHint(const style::PimStyle& style, const QStringList& localizations, QWidget* parent)
    : QWidget(parent), shown(usesSecondaryLocalization(localizations)) {
    if (!shown) return;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* globe = new QLabel;
    auto* text = new QLabel(sharedString("The legal texts are only available in German and English."));
    QFont footnote = text->font();
    // Three quarters of the normal line height, but at least 9: 20 gives 15, and 10 gives 9
    // instead of 7.
    footnote.setPixelSize(std::max(9, QFontMetrics(footnote).height() * 3 / 4));
    text->setFont(footnote);
    text->setWordWrap(true);
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The globe's colour is baked into its pixmap, so a change of look has to draw it anew.
    auto recolour = [globe, text, &style, side = QFontMetrics(footnote).height()] {
        const QColor secondary = ula::views::toQColor(style.secondary());
        globe->setPixmap(ula::views::symbolPixmap("globe", side, secondary, globe->devicePixelRatioF()));
        QPalette p = text->palette();
        p.setColor(QPalette::WindowText, secondary);
        text->setPalette(p);
    };
    recolour();
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, recolour);
    row->addWidget(globe, 0, Qt::AlignTop);
    row->addWidget(text, 1);
}

} // namespace trovix::ui
