/*
 * Builds a row of controls that drives one MailHitNavigator and mirrors its state. Clicks go to
 * the navigator through step and setMode; its change signals then lead to refresh, which reads the
 * counter, the current section and the mode anew. The row keeps no copy of the hit position, so
 * steps made elsewhere show up here too. Navigator and style are held by reference and must
 * outlive the row.
 */
#include "Trovix/ui/mail/MailHitBar.hpp"

#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QToolButton>

namespace trovix::ui::mail {

MailHitBar::MailHitBar(const style::PimStyle& style, models::mail::MailHitNavigator& navigator, QWidget* parent)
    : QWidget(parent), style(style), navigator(navigator) {
    setObjectName("mailHitBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* previous = new PimImageButton(style, "chevron.up", true, style.primaryOrLabel(), false,
                                        [&navigator] { navigator.step(-1); });
    previous->setObjectName("mailHitPrevious");
    ula::views::setHelp(previous, tr("Previous hit") + " (Ctrl+Shift+G)");
    auto* next = new PimImageButton(style, "chevron.down", true, style.primaryOrLabel(), false,
                                    [&navigator] { navigator.step(+1); });
    next->setObjectName("mailHitNext");
    ula::views::setHelp(next, tr("Next hit") + " (Ctrl+G)");
    counter = new QLabel;
    counter->setObjectName("mailHitCounter");
    QFont counterFont = counter->font();
    counterFont.setPixelSize(12);
    counter->setFont(counterFont);
    counter->setStyleSheet(QString("color: %1").arg(ula::views::toQColor(style.secondary()).name(QColor::HexArgb)));
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(counter);
    row->addStretch(1);

    modePicker = new QWidget;
    modePicker->setObjectName("mailHitModePicker");
    auto* pickerRow = new QHBoxLayout(modePicker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    auto* group = new QButtonGroup(modePicker);
    pageButton = new QToolButton;
    pageButton->setObjectName("mailHitPageMode");
    pageButton->setText(tr("Page view"));
    textButton = new QToolButton;
    textButton->setObjectName("mailHitTextMode");
    textButton->setText(tr("Text view"));
    for (auto* button : {pageButton, textButton}) {
        button->setCheckable(true);
        group->addButton(button);
        pickerRow->addWidget(button);
    }
    // The lambdas go through this->navigator because the bare name would mean the constructor's
    // parameter, which they do not capture. They listen to clicked, which setChecked does not
    // emit, so refresh can set the buttons without calling setMode again.
    connect(pageButton, &QToolButton::clicked, this, [this] { this->navigator.setMode(models::mail::MailHitNavigator::Mode::page); });
    connect(textButton, &QToolButton::clicked, this, [this] { this->navigator.setMode(models::mail::MailHitNavigator::Mode::text); });
    row->addWidget(modePicker);

    for (auto signal : {&models::mail::MailHitNavigator::currentIndexChanged, &models::mail::MailHitNavigator::modelChanged,
                        &models::mail::MailHitNavigator::modeChanged})
        connect(&navigator, signal, this, &MailHitBar::refresh);
    // Comes last because refresh writes to the counter, both buttons and the picker. The picker
    // has its parent by now, so making it visible cannot open it as a window of its own.
    refresh();
}

QString MailHitBar::counterText(const models::mail::MailHitNavigator& navigator) {
    const QLocale locale;
    // The index counts from zero: index 1 among 7 hits reads "Hit 2 of 7". The locale formats both
    // numbers, with its own digit grouping.
    return tr("Hit %1 of %2")
        .arg(locale.toString(navigator.currentIndex().value_or(0) + 1),
             locale.toString(static_cast<qlonglong>(navigator.model().hits.size())));
}

void MailHitBar::refresh() {
    counter->setText(counterText(navigator));
    const auto section = navigator.currentSection();
    modePicker->setVisible(section && section->pageTarget());
    // The button group is exclusive, so unchecking the checked button has no effect by itself;
    // checking the other one releases it. Both calls are therefore needed, and their order does
    // not matter.
    pageButton->setChecked(navigator.mode() == models::mail::MailHitNavigator::Mode::page);
    textButton->setChecked(navigator.mode() == models::mail::MailHitNavigator::Mode::text);
}

} // namespace trovix::ui::mail
