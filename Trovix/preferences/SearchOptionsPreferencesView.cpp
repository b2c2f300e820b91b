/*
 * Builds the Search pane as a column of numbered rows and keeps its controls in step with one
 * SearchOptionsModel. The check boxes come from boundCheckBox and write by themselves, while the
 * local showState handles the two combo boxes and the enabled state of the wells and Default
 * buttons. A user's change goes into the model first and is then read back, and the model's
 * changed signal runs the same read. Colours take another path: a well writes to the PimStyle and
 * follows its markColorChanged signal.
 */
#include "Trovix/preferences/SearchOptionsPreferencesView.hpp"

#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

namespace trovix::preferences {

namespace {

/// A colour well over one of the style's mark colours.
ColorWell* markColorWell(style::PimStyle& style, style::MarkColor which, const QString& objectName,
                         const QString& name) {
    // The well is filled from the style, follows it and hands picks back to it. `style` is
    // captured by reference, so it must outlive the well.
    auto* well = new ColorWell;
    well->setObjectName(objectName);
    well->setAccessibleName(name);
    well->setColor(ula::views::toQColor(style.markColor(which)));
    // The signal names the mark colour that changed, so the handler ignores changes that belong to
    // another well. With the well as context the connection ends when the well is deleted.
    QObject::connect(&style, &style::PimStyle::markColorChanged, well, [well, &style, which](style::MarkColor changed) {
        if (changed == which) well->setColor(ula::views::toQColor(style.markColor(which)));
    });
    // Only a pick in the colour dialog gets here, since setColor() emits nothing. A
    // markColorChanged that comes back from this write therefore cannot start a loop.
    QObject::connect(well, &ColorWell::picked, well, [&style, which](const QColor& color) {
        style.setMarkColor(which, ula::views::fromQColor(color));
    });
    return well;
}

} // namespace

SearchOptionsPreferencesView::SearchOptionsPreferencesView(style::PimStyle& style,
                                                           models::preferences::SearchOptionsModel::Mirrors mirrors,
                                                           platform::SettingsStore& settings, QWidget* parent)
    : TabItemView(parent), state(settings, style, std::move(mirrors)) {
    setObjectName("SearchOptionsPreferencesView");
    auto* col = column();
    models::preferences::SearchOptionsModel* m = &state;

    // 101: start after n characters.
    auto* startLabel = new QLabel(tr("Start search after"));
    ui::applyPimPrimary(startLabel, style);
    auto* start = new QComboBox;
    start->setObjectName("startSearchCharacterCount");
    // Filling an empty combo box selects its first entry and signals that. Nothing is connected
    // yet, so the stored value is not overwritten; keep the connects below the filling.
    start->addItems({"1", "2", "3", "4", "5"});
    start->setMaximumWidth(200);
    auto* characters = new QLabel(tr("Characters"));
    ui::applyPimPrimary(characters, style);
    col->addWidget(numberedRow(style, rowLine({startLabel, start, characters}), 101,
                               tr("Avoid inaccurate search results while the search term is too short.")));
    col->addWidget(new SettingsDivider(style));

    // 104: the rectangles, their colour and its default.
    auto* show = boundCheckBox(
        style, tr("Show coloured search results on details page"), "showOcrRects", m,
        &models::preferences::SearchOptionsModel::changed, [m] { return m->showOcrRects(); },
        [m](bool on) { m->setShowOcrRects(on); });
    auto* ocrWell = markColorWell(style, style::MarkColor::ocrRectsColor, "ocrRectsColor", tr("Search Result Color"));
    // The handler does not touch the well beside it, which learns of a new colour only through
    // markColorChanged.
    auto* ocrDefault =
        new ui::PimButton(style, preferencesText("Default"), std::nullopt, [m] { m->resetOcrRectsColor(); });
    ocrDefault->setObjectName("ocrRectsColorDefault");
    // Both Default buttons carry the same caption, so the well's name is added for screen readers,
    // as in "Default Search Result Color".
    ocrDefault->setAccessibleName(defaultButtonName(ocrWell->accessibleName()));
    col->addWidget(numberedRow(style, rowLine({show, ocrWell, ocrDefault}), 104,
                               tr("A coloured rectangle will show the search results on the details view.")));

    // 105: the animation, its colour and default.
    auto* animate = boundCheckBox(
        style, tr("Animate search results"), "animateOcrRects", m, &models::preferences::SearchOptionsModel::changed,
        [m] { return m->animateOcrRects(); }, [m](bool on) { m->setAnimateOcrRects(on); },
        [m] { return m->animationToggleEnabled(); });
    auto* animatedWell = markColorWell(style, style::MarkColor::animatedOcrRectsColor, "animatedOcrRectsColor",
                                       tr("Animated Search Result Color"));
    auto* animatedDefault =
        new ui::PimButton(style, preferencesText("Default"), std::nullopt, [m] { m->resetAnimatedOcrRectsColor(); });
    animatedDefault->setObjectName("animatedOcrRectsColorDefault");
    animatedDefault->setAccessibleName(defaultButtonName(animatedWell->accessibleName()));
    col->addWidget(numberedRow(style, rowLine({animate, animatedWell, animatedDefault}), 105,
                               tr("Animation for better visual feedback.")));

    // 1051: scale animation.
    auto* scale = boundCheckBox(
        style, tr("Scale animation"), "scaleAnimateOcrRects", m, &models::preferences::SearchOptionsModel::changed,
        [m] { return m->scaleAnimateOcrRects(); }, [m](bool on) { m->setScaleAnimateOcrRects(on); },
        [m] { return m->animationDetailsEnabled(); });
    // This box depends on animationDetailsEnabled(), the same condition that showState uses for
    // the animation's well and Default button.
    col->addWidget(numberedRow(style, rowLine({scale}), 1051,
                               tr("Zoom effect combined with pulsing. Only active with up to 5 search results.")));
    col->addWidget(new SettingsDivider(style));

    // 106: the result limit.
    auto* limitLabel = new QLabel(tr("Limit number of search results to: "));
    ui::applyPimPrimary(limitLabel, style);
    auto* limit = new QComboBox;
    limit->setObjectName("limitSearchResultsCount");
    limit->addItems(models::preferences::SearchOptionsModel::limitChoices());
    limit->setMaximumWidth(300);
    col->addWidget(numberedRow(style, rowLine({limitLabel, limit}), 106,
                               tr("You can speed up the search by limiting the number of search results.")));
    col->addWidget(new SettingsDivider(style));

    // 141: the 'edited' check box and its colour.
    auto* edited = boundCheckBox(
        style, tr("Show checkbox for 'edited'"), "checkBoxFuerBearbeitetEinblenden", m,
        &models::preferences::SearchOptionsModel::changed, [m] { return m->checkBoxFuerBearbeitetEinblenden(); },
        [m](bool on) { m->setCheckBoxFuerBearbeitetEinblenden(on); });
    auto* editedWell = markColorWell(style, style::MarkColor::transscriptCheckboxSelectionBackground,
                                     "transscriptCheckboxSelectionBackground", tr("Edited Mark Color"));
    col->addWidget(numberedRow(style, rowLine({edited, editedWell}), 141,
                               tr("Show a check box on the transcript's results to mark them as edited.")));

    // Reads the model into the controls that boundCheckBox does not cover. It captures the
    // pointers by value, because it runs from signal handlers after the constructor has returned.
    const auto showState = [=] {
        {
            // Without the blocker, setting the index would raise currentIndexChanged and write the
            // value straight back into the model.
            const QSignalBlocker quiet(start);
            // The entries start at 1 and the indexes at 0: a count of 3 selects index 2.
            start->setCurrentIndex(m->startSearchCharacterCount() - 1);
        }
        {
            const QSignalBlocker quiet(limit);
            // The limit is kept as the position in limitChoices(), not as the number shown there,
            // so reordering the choices would change what a stored value means.
            limit->setCurrentIndex(m->limitSearchResultsCount());
        }
        ocrWell->setEnabled(m->showOcrRects());
        ocrDefault->setEnabled(m->showOcrRects());
        animatedWell->setEnabled(m->animationDetailsEnabled());
        animatedDefault->setEnabled(m->animationDetailsEnabled());
        editedWell->setEnabled(m->checkBoxFuerBearbeitetEinblenden());
    };
    showState();
    connect(m, &models::preferences::SearchOptionsModel::changed, this, showState);
    // The inverse of showState's mapping: index 2 is written as 3. Reading back afterwards shows
    // what the model really holds.
    connect(start, &QComboBox::currentIndexChanged, this, [m, showState](int index) {
        m->setStartSearchCharacterCount(index + 1);
        showState();
    });
    connect(limit, &QComboBox::currentIndexChanged, this, [m, showState](int index) {
        m->setLimitSearchResultsCount(index);
        showState();
    });
    // boundCheckBox connected its own toggled handler earlier, and Qt calls slots in the order of
    // connection. The model is therefore already written when showState reads it.
    connect(show, &QCheckBox::toggled, this, showState);
    connect(animate, &QCheckBox::toggled, this, showState);
    connect(edited, &QCheckBox::toggled, this, showState);
}

} // namespace trovix::preferences
