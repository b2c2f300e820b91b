/*
 * Builds a settings tab of sixteen numbered rows on top of one model and keeps the two in step.
 * The constructor does nearly all the work: it creates the rows in order, ties each control to a
 * write into the model or the style, and ends with a closure that reads the state back into the
 * controls that aren't bound check boxes. Display updates hang on the model's changed signal. The
 * handlers keep a plain pointer to the model, which is a member of the view, and some keep a
 * reference to the style, so the style must outlive the view.
 */
#include "Trovix/preferences/AppearancePreferencesView.hpp"

#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

namespace trovix::preferences {

namespace {

// Finds the table entry that describes the check box of a row. The result refers into the table,
// so the table must outlive its use. A number without an entry gets the first entry instead, so
// every row passed to addCheckBoxRow (2 to 4, 6 to 8 and 10 to 12) needs an entry of its own.
const models::preferences::AppearanceCheckBox& checkBoxOfRow(int row) {
    for (const auto& box : models::preferences::appearanceCheckBoxes())
        if (box.row == row) return box;
    return models::preferences::appearanceCheckBoxes().front();
}

} // namespace

AppearancePreferencesView::AppearancePreferencesView(style::PimStyle& style, platform::SettingsStore& settings,
                                                     QWidget* parent)
    : TabItemView(parent), state(settings, style) {
    setObjectName("AppearancePreferencesView");
    auto* col = column();
    models::preferences::AppearanceModel* m = &state;

    // Runs only during construction, so it may capture locals by reference. The closures it hands
    // to boundCheckBox live on after that, which is why they take the model pointer and the
    // setting by value.
    const auto addCheckBoxRow = [&](int row) {
        const auto& box = checkBoxOfRow(row);
        const models::preferences::BoolSetting setting = box.setting;
        auto* check = boundCheckBox(
            style, tr(box.label), QString::fromUtf8(setting.key), m, &models::preferences::AppearanceModel::changed,
            [m, setting] { return m->value(setting); }, [m, setting](bool on) { m->setValue(setting, on); },
            [m, setting] { return m->isEnabled(setting); });
        col->addWidget(numberedRow(style, rowLine({check}), row, tr(box.help)));
    };
    // Each "Default" button tells a screen reader what it puts back.
    const auto defaultButton = [&](const char* name, const QString& what, std::function<void()> action) {
        auto* button = new ui::PimButton(style, preferencesText("Default"), std::nullopt, std::move(action));
        button->setObjectName(name);
        button->setAccessibleName(defaultButtonName(what));
        return button;
    };

    // 1: the scheme.
    auto* schemeLabel = new QLabel(tr("Appearance"));
    ui::applyPimPrimary(schemeLabel, style);
    auto* scheme = new QToolButton;
    scheme->setObjectName("selectedStyle");
    schemeLabel->setBuddy(scheme);
    scheme->setPopupMode(QToolButton::InstantPopup);
    scheme->setFixedWidth(200);
    auto* schemes = new QMenu(scheme);
    // The raw value serves as menu text and as object name, without translation. fromUtf8 gets
    // only a pointer, so the text must end in a null character.
    for (const auto type : ula::viewmodels::allStyleTypes) {
        QAction* item = schemes->addAction(QString::fromUtf8(ula::viewmodels::rawValue(type).data()));
        item->setObjectName(QString::fromUtf8(ula::viewmodels::rawValue(type).data()));
        connect(item, &QAction::triggered, this, [m, type] { m->chooseScheme(type); });
    }
    // setMenu doesn't take ownership. The menu goes away with the button because the button is its
    // parent.
    scheme->setMenu(schemes);
    col->addWidget(numberedRow(style, rowLine({schemeLabel, scheme}), 1,
                               tr("Switch between dark and light mode or use the system setting with the 'Auto' "
                                  "option.")));
    col->addWidget(new SettingsDivider(style));
    addCheckBoxRow(2);
    col->addWidget(new SettingsDivider(style));
    addCheckBoxRow(3);
    addCheckBoxRow(4);
    col->addWidget(new SettingsDivider(style));

    auto* transcript = new QLabel(tr("Transcript"));
    ui::applyPimSecondary(transcript, style);
    col->addWidget(transcript);
    // 5: the user's OCR selection colour.
    auto* ocrLabel = new QLabel(tr("Ocr Rect Color"));
    ui::applyPimPrimary(ocrLabel, style);
    auto* ocrWell = new ColorWell;
    ocrWell->setObjectName("userOcrTextSelectionColor");
    ocrLabel->setBuddy(ocrWell);
    // A picked colour is written to the style, not to the model. showState reads it back from the
    // style once the model emits changed.
    connect(ocrWell, &ColorWell::picked, this, [&style](const QColor& color) {
        style.setMarkColor(style::MarkColor::userOcrTextSelectionColor, ula::views::fromQColor(color));
    });
    col->addWidget(
        numberedRow(style,
                    rowLine({ocrLabel, ocrWell,
                             defaultButton("userOcrTextSelectionColorDefault", ocrLabel->text(),
                                           [m] { m->resetOcrSelectionColor(); })}),
                    5, tr("Select the highlight color for the user painted ocr rect.")));
    addCheckBoxRow(6);
    addCheckBoxRow(7);
    addCheckBoxRow(8);
    col->addWidget(new SettingsDivider(style));

    // 9: the not-processed indicator, through the style.
    auto* indicator = boundCheckBox(
        style, tr("Show indicator for not processed files"), "showListViewNotProcessedFileIndicator", m,
        &models::preferences::AppearanceModel::changed, [m] { return m->notProcessedIndicator(); },
        [m](bool on) { m->setNotProcessedIndicator(on); });
    col->addWidget(numberedRow(style, rowLine({indicator}), 9, tr("Shows an icon with a 'M' beside the list items.")));
    addCheckBoxRow(10);
    addCheckBoxRow(11);
    addCheckBoxRow(12);
    col->addWidget(new SettingsDivider(style));

    // 13: the font size.
    auto* fontBlock = new QWidget;
    auto* fontLayout = new QVBoxLayout(fontBlock);
    fontLayout->setContentsMargins(0, 0, 0, 0);
    auto* fontLabel = new QLabel(tr("Font Size"));
    ui::applyPimPrimary(fontLabel, style);
    auto* sizeLabel = new QLabel;
    sizeLabel->setObjectName("listFontSizeLabel");
    ui::applyPimSecondary(sizeLabel, style);
    fontLayout->addWidget(
        rowLine({fontLabel, sizeLabel,
                 defaultButton("listFontSizeDefault", fontLabel->text(),
                               [m] { m->setListFontSize(models::preferences::AppearanceModel::defaultFontSize); })},
                true));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName("listFontSize");
    fontLabel->setBuddy(slider);
    // The label stands in another row: it names the slider for a screen reader too.
    slider->setAccessibleName(fontLabel->text());
    // The range must be set before valueChanged is connected. A new slider stands at 0, so a
    // minimum of 10 moves it to 10 and emits the signal; with the handler already attached, merely
    // building the tab would overwrite the stored size.
    slider->setRange(static_cast<int>(models::preferences::AppearanceModel::minimumFontSize),
                     static_cast<int>(models::preferences::AppearanceModel::maximumFontSize));
    slider->setSingleStep(1);
    // Qt's default page step of 10 would cross most of a range from 10 to 24 in one go. With 1, a
    // click in the groove reaches the neighbouring size.
    slider->setPageStep(1);
    slider->setMinimumWidth(360);
    fontLayout->addWidget(slider);
    connect(slider, &QSlider::valueChanged, this, [m](int size) { m->setListFontSize(size); });
    col->addWidget(numberedRow(style, fontBlock, 13, tr("Adjust the font and icon size across the app")));
    col->addWidget(new SettingsDivider(style));

    // 14: the tint.
    auto* tintLabel = new QLabel(tr("Tint Color"));
    ui::applyPimPrimary(tintLabel, style);
    auto* tintWell = new ColorWell;
    tintWell->setObjectName("tint");
    tintLabel->setBuddy(tintWell);
    connect(tintWell, &ColorWell::picked, this, [&style](const QColor& color) {
        style.setColor(ula::viewmodels::StyleColor::tint, ula::views::fromQColor(color));
    });
    col->addWidget(
        numberedRow(style, rowLine({tintLabel, tintWell, defaultButton("tintDefault", tintLabel->text(), [m] { m->resetTint(); })}), 14,
                    tr("Choose the accent color used for buttons, highlights, and interactive elements.")));

    // 15: the custom text colour.
    auto* textColor = boundCheckBox(
        style, tr("Text Color"), "useCustomTextColor", m, &models::preferences::AppearanceModel::changed,
        [m] { return m->useCustomTextColor(); }, [m](bool on) { m->setUseCustomTextColor(on); });
    auto* textWell = new ColorWell;
    textWell->setObjectName("customTextColor");
    // No label names this well, since the check box carries the row's text, so the well borrows
    // that text for screen readers.
    textWell->setAccessibleName(textColor->text());
    connect(textWell, &ColorWell::picked, this,
            [m](const QColor& color) { m->setCustomTextColor(ula::views::fromQColor(color)); });
    col->addWidget(numberedRow(
        style, rowLine({textColor, textWell, defaultButton("customTextColorDefault", textColor->text(), [m] { m->resetTextColor(); })}),
        15, tr("Use a custom text color instead of the system default.")));

    // 16: every colour back.
    auto* resetAll = new ui::PimButton(style, preferencesText("Reset All Colors to Default"), std::nullopt,
                                       [m] { m->resetAllColors(); });
    resetAll->setObjectName("resetAllColors");
    col->addWidget(numberedRow(style, rowLine({resetAll}), 16,
                               tr("Resets all colors including tint, text, and OCR highlight colors to factory "
                                  "defaults.")));

    // Copies the pointers to the widgets and the model, because the constructor's locals are gone
    // when a later change calls this. A new control that isn't a bound check box has to be added
    // here to follow the model.
    const auto showState = [=, &style] {
        scheme->setText(m->schemeTitle());
        sizeLabel->setText(m->fontSizeLabel());
        {
            // Without the blocker, setValue would emit valueChanged and write the size back while
            // only showing it. The cast drops any fraction, and that shortened value would then
            // replace the stored one.
            const QSignalBlocker quiet(slider);
            slider->setValue(static_cast<int>(m->listFontSize()));
        }
        ocrWell->setColor(ula::views::toQColor(style.markColor(style::MarkColor::userOcrTextSelectionColor)));
        tintWell->setColor(ula::views::toQColor(style.tint()));
        textWell->setColor(ula::views::toQColor(m->customTextColor()));
        textWell->setEnabled(m->useCustomTextColor());
    };
    // The signal reports later changes only, so the controls need this first call to start with
    // the stored values.
    showState();
    connect(m, &models::preferences::AppearanceModel::changed, this, showState);
}

} // namespace trovix::preferences
