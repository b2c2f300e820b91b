/*
 * Reads and writes the stored search settings and supplies a fallback for each while nothing is
 * stored. Number setters limit their input to the valid range, and the two animation setters
 * ignore calls while their control is disabled. A write comes back through the change signal of
 * StoredSettings; there the mirrors are updated and the views told, so changes made elsewhere take
 * the same path. The two colours live in the style object, which has its own signal.
 */
#include "Trovix/models/preferences/SearchOptionsModel.hpp"

#include "TrovixGlobal/SettingsKeys.hpp"

#include <algorithm>

namespace trovix::models::preferences {

namespace k = SettingsKeys;

SearchOptionsModel::SearchOptionsModel(platform::SettingsStore& settings, style::PimStyle& style, Mirrors mirrors,
                                       QObject* parent)
    : QObject(parent),
      values(settings, {k::startSearchCharacterCountKey, k::showOcrRectsKey, k::animateOcrRectsKey,
                        k::scaleAnimateOcrRectsKey, k::limitSearchResultsTypeKey, k::checkBoxFuerBearbeitetEinblenden}),
      pimStyle(style), mirrors(std::move(mirrors)) {
    // `this->mirrors` is the member; the constructor's parameter of that name has been moved from.
    // Either mirror may be an empty std::function, hence the tests before the calls.
    connect(&values, &StoredSettings::changed, this, [this](const QString& key) {
        // Changes made here and elsewhere (the settings API) reach the
        // mirrors; they notify only when the value differs.
        if (key == k::animateOcrRectsKey && this->mirrors.animateOcrRects)
            this->mirrors.animateOcrRects(animateOcrRects());
        if (key == k::checkBoxFuerBearbeitetEinblenden && this->mirrors.checkBoxFuerBearbeitetEinblenden)
            this->mirrors.checkBoxFuerBearbeitetEinblenden(checkBoxFuerBearbeitetEinblenden());
        Q_EMIT changed();
    });
    // The colours aren't among the stored values watched above, so their changes need this second
    // connection.
    connect(&style, &style::PimStyle::markColorChanged, this, &SearchOptionsModel::changed);
}

QStringList SearchOptionsModel::limitChoices() {
    return {"25", "100", "250", "500", "1000", "No Limit"};
}

int SearchOptionsModel::startSearchCharacterCount() const {
    return static_cast<int>(values.intValue(k::startSearchCharacterCountKey, 3));
}
void SearchOptionsModel::setStartSearchCharacterCount(int count) {
    // Input out of range moves to the nearest limit: 0 is stored as 1 and 9 as 5.
    values.set(k::startSearchCharacterCountKey, std::clamp(count, 1, 5));
}
bool SearchOptionsModel::showOcrRects() const {
    return values.boolValue(k::showOcrRectsKey, true);
}
void SearchOptionsModel::setShowOcrRects(bool on) {
    values.set(k::showOcrRectsKey, on);
}
bool SearchOptionsModel::animateOcrRects() const {
    return values.boolValue(k::animateOcrRectsKey, true);
}
void SearchOptionsModel::setAnimateOcrRects(bool on) {
    // Ignored while the rectangles are hidden: nothing is stored and no change is signalled.
    if (!animationToggleEnabled()) return;
    values.set(k::animateOcrRectsKey, on);
}
bool SearchOptionsModel::scaleAnimateOcrRects() const {
    return values.boolValue(k::scaleAnimateOcrRectsKey, true);
}
void SearchOptionsModel::setScaleAnimateOcrRects(bool on) {
    if (!animationDetailsEnabled()) return;
    values.set(k::scaleAnimateOcrRectsKey, on);
}
int SearchOptionsModel::limitSearchResultsCount() const {
    // An index into limitChoices(), not a count: the fallback 2 means 250 results.
    return static_cast<int>(values.intValue(k::limitSearchResultsTypeKey, 2));
}
void SearchOptionsModel::setLimitSearchResultsCount(int index) {
    values.set(k::limitSearchResultsTypeKey, std::clamp(index, 0, 5));
}
bool SearchOptionsModel::checkBoxFuerBearbeitetEinblenden() const {
    return values.boolValue(k::checkBoxFuerBearbeitetEinblenden, false);
}
void SearchOptionsModel::setCheckBoxFuerBearbeitetEinblenden(bool on) {
    values.set(k::checkBoxFuerBearbeitetEinblenden, on);
}

void SearchOptionsModel::resetOcrRectsColor() {
    // Does nothing while the rectangles are hidden, in line with animationToggleEnabled.
    if (showOcrRects()) pimStyle.setMarkColor(style::MarkColor::ocrRectsColor, pimStyle.defaultOcrRectsColor());
}
void SearchOptionsModel::resetAnimatedOcrRectsColor() {
    if (animationDetailsEnabled())
        pimStyle.setMarkColor(style::MarkColor::animatedOcrRectsColor, pimStyle.defaultAnimatedOcrRectsColor());
}

} // namespace trovix::models::preferences
