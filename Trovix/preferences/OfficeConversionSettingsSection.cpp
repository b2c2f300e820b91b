/*
 * Shows the state of the consent to the Office conversion and offers the buttons that fit it. The
 * constructor creates the widgets once, and showState() then sets their text and visibility from
 * the model. The buttons do not update the section themselves: withdrawing goes to the model,
 * whose changed signal leads back to showState(), while the other two open the terms popup with
 * the model's settings.
 */
#include "Trovix/preferences/OfficeConversionSettingsSection.hpp"

#include "Trovix/preferences/CloudServiceLicenceAgreementView.hpp"
#include "Trovix/preferences/SettingsParts.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace trovix::preferences {

namespace {

// Scales the label's present font, so a second call would shrink it again: 13 points become 11.05,
// then about 9.39. The font must be sized in points, as pointSizeF() is -1 for one sized in
// pixels.
void useFootnote(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setWordWrap(true);
}

} // namespace

OfficeConversionSettingsSection::OfficeConversionSettingsSection(const style::PimStyle& style,
                                                                 platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), style(style), model(settings) {
    setObjectName("OfficeConversionSettingsSection");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* title = new QLabel(tr(models::preferences::OfficeConversionModel::title));
    ula::views::followStyleSheet(title, [&look = style] {
        return QStringLiteral("color: %1").arg(ula::views::toQColor(look.secondary()).name(QColor::HexArgb));
    });
    layout->addWidget(title);

    // Icon and text share this container, so showState() hides or shows both with one call.
    notice = new QWidget;
    notice->setObjectName("resetNotice");
    auto* noticeLayout = new QHBoxLayout(notice);
    noticeLayout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel;
    ula::views::followSymbol(icon, "info.circle", 14,
                             [] { return ula::views::statusColor(ula::views::StatusColor::orange); });
    auto* noticeText = new QLabel(preferencesText(models::preferences::OfficeConversionModel::noticeText));
    useFootnote(noticeText);
    ula::views::followStatusColor(noticeText, ula::views::StatusColor::orange);
    // Top alignment keeps the icon beside the first line when the text wraps.
    noticeLayout->addWidget(icon, 0, Qt::AlignTop);
    noticeLayout->addWidget(noticeText, 1);
    layout->addWidget(notice);

    status = new QLabel;
    status->setObjectName("officeConversionStatus");
    useFootnote(status);
    layout->addWidget(status);

    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    withdraw = new ui::PimButton(style, preferencesText("Turn off and withdraw consent"), std::nullopt,
                                 [this] { model.revoke(); });
    withdraw->setObjectName("withdrawConsent");
    showTerms = new ui::PimButton(style, preferencesText("Show terms"), std::nullopt, [this] { presentTerms(); });
    showTerms->setObjectName("showTerms");
    turnOn = new ui::PimButton(style, preferencesText("Turn on conversion \u2026"), std::nullopt,
                               [this] { presentTerms(); });
    turnOn->setObjectName("turnOnConversionEllipsis");
    buttonLayout->addWidget(withdraw);
    buttonLayout->addWidget(showTerms);
    buttonLayout->addWidget(turnOn);
    // Takes up the spare width, so the visible buttons stay together at the leading edge.
    buttonLayout->addStretch(1);
    buttonRow = numberedRow(style, buttons, 9205, QString());
    layout->addWidget(buttonRow);

    connect(&model, &models::preferences::OfficeConversionModel::changed, this, [this] { showState(); });
    // Has to come after all widgets are created, because showState() dereferences their pointers.
    showState();
}

// With consent given, the withdraw and terms buttons show; without it, the turn-on button alone.
// The notice follows its own condition.
void OfficeConversionSettingsSection::showState() {
    const bool given = model.consentGiven();
    notice->setVisible(model.showsNotice());
    status->setText(model.statusLine());
    withdraw->setVisible(given);
    showTerms->setVisible(given);
    turnOn->setVisible(!given);
}

// The QPointer turns null once the popup is destroyed, so a click while it exists does nothing and
// a later one opens a new popup.
void OfficeConversionSettingsSection::presentTerms() {
    if (shownTerms) return;
    shownTerms = presentLicenceAgreement(style, buttonRow, model.settings());
}

} // namespace trovix::preferences
