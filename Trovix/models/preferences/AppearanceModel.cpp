/*
 * Reads and writes the appearance settings: check boxes and list font size go to the settings
 * store, colours and the scheme to the shared style object. The check box table also supplies the
 * keys from which the constructor builds its stored values. Changes from the store and the style
 * are forwarded as one changed signal, after which a view can reread the getters. Two values are
 * kept in the model itself: the scheme last chosen here and the text colour remembered while the
 * custom colour is off.
 */
#include "Trovix/models/preferences/AppearanceModel.hpp"

#include "TrovixGlobal/SettingsKeys.hpp"

#include <algorithm>
#include <cmath>

namespace trovix::models::preferences {

namespace k = SettingsKeys;

// Built once on first use and shared by reference. The array size has to follow the rows: too many
// don't compile, and too few leave an empty entry at the end whose key the constructor would still
// read.
const std::array<AppearanceCheckBox, 9>& appearanceCheckBoxes() {
    static const std::array<AppearanceCheckBox, 9> boxes{{
        {2,
         "Show Bottom Path Bar",
         "Shows the path of the current selected item. Can also be used for navigation.",
         {k::settingsShowPathBarKey, true}},
        {3, "Show Busy Indicator", "Show the progress/busy indicator on the bottom.", {k::showBusyIndicatorKey, true}},
        {4,
         "Always Show Busy Indicator",
         "Don't hide the indicator even when there is no activity.",
         {k::alwaysShowBusyIndicatorKey, false}},
        {6,
         "Show Transcript Item Numbers",
         "Show Transcript Item Numbers to easily identify the items.",
         {k::showTranscriptItemNumbersKey, true}},
        {7,
         "Toggle Transcript automatically",
         "Automatically show and hide the transcript view depending on the content.",
         {k::autoToggleTranscriptKey, true}},
        {8, "Clear Transcript on Quit", "Removes all transcript items on App close.", {k::resetTranscriptKey, false}},
        {10, "Show Busy Sheet", "Show a modal view while a data processing is running.", {k::showBusySheetKey, true}},
        {11, "Show Path in List Header", "Here you can also switch folders easily", {k::showPathInListHeader, true}},
        {12,
         "Show File Type Icons",
         "Show different icons for different file types (PDF, images, text, etc.)",
         {k::showFileTypeIconsKey, true}},
    }};
    return boxes;
}

// The keys are gathered from the table, so a new check box needs no change here. The style is kept
// by reference and has to outlive the model.
AppearanceModel::AppearanceModel(platform::SettingsStore& settings, style::PimStyle& style, QObject* parent)
    : QObject(parent), values(settings,
                              [] {
                                  std::vector<std::string> keys{k::listFontSizeKey, style::selectedStyleTypeKey};
                                  for (const auto& box : appearanceCheckBoxes()) keys.push_back(box.setting.key);
                                  return keys;
                              }()),
      pimStyle(style) {
    connect(&values, &StoredSettings::changed, this, &AppearanceModel::changed);
    connect(&style, &style::PimStyle::styleChanged, this, &AppearanceModel::changed);
    connect(&style, &style::PimStyle::markColorChanged, this, &AppearanceModel::changed);
    connect(&style, &style::PimStyle::showListViewModifiedFileIndicatorChanged, this, &AppearanceModel::changed);
}

// A disabled box keeps its stored value: while the busy indicator is off, a write to its "always
// show" setting is dropped, and the old choice is back once the indicator is on.
void AppearanceModel::setValue(const BoolSetting& setting, bool on) {
    if (isEnabled(setting)) values.set(setting.key, on);
}

bool AppearanceModel::isEnabled(const BoolSetting& setting) const {
    if (std::string_view(setting.key) == k::alwaysShowBusyIndicatorKey)
        return values.boolValue(k::showBusyIndicatorKey, true);
    return true;
}

double AppearanceModel::listFontSize() const {
    return values.doubleValue(k::listFontSizeKey, defaultFontSize);
}

void AppearanceModel::setListFontSize(double size) {
    // NaN would pass through both round and clamp and be stored, so non-finite sizes are dropped
    // first. A size of 12.6 is rounded to 13 and then held within the limits.
    if (!std::isfinite(size)) return;
    values.set(k::listFontSizeKey, std::clamp(std::round(size), minimumFontSize, maximumFontSize));
}

QString AppearanceModel::fontSizeLabel() const {
    const double size = listFontSize();
    // A size stored by other means may be anything; the label never fails.
    if (!std::isfinite(size) || std::abs(size) > 1e15) return QStringLiteral("– pt");
    // The limit above keeps the value within long long, where the cast is defined. Fractions are
    // cut, not rounded: a stored 13.9 reads 13 pt.
    return QStringLiteral("%1 pt").arg(static_cast<long long>(std::trunc(size)));
}

QString AppearanceModel::schemeTitle() const {
    // The style's stored type wins; the scheme chosen here is the fallback when that value names
    // no known type, and without either the title is empty.
    if (const auto stored = ula::viewmodels::styleTypeFromRawValue(pimStyle.selectedStyleType()))
        return QString::fromUtf8(ula::viewmodels::rawValue(*stored).data());
    if (chosenScheme) return QString::fromUtf8(ula::viewmodels::rawValue(*chosenScheme).data());
    return {};
}

void AppearanceModel::chooseScheme(ula::viewmodels::StyleTypes type) {
    // Set before applyStyle(), whose signals may make a view read schemeTitle() at once. The emit
    // at the end covers a style that announces nothing.
    chosenScheme = type;
    pimStyle.applyStyle(type);
    Q_EMIT changed();
}

void AppearanceModel::setUseCustomTextColor(bool on) {
    if (on == useCustomTextColor()) return;
    if (on) {
        pimStyle.setPrimary(customTextColor());
    } else {
        // Must come before the primary colour is cleared, or the colour would be lost. Switching
        // back on takes it from here through customTextColor().
        wellColor = pimStyle.primary();
        pimStyle.setPrimary(std::nullopt);
    }
}

ula::viewmodels::Color AppearanceModel::customTextColor() const {
    if (const auto primary = pimStyle.primary()) return *primary;
    return wellColor.value_or(pimStyle.primaryOrLabel());
}

void AppearanceModel::setCustomTextColor(ula::viewmodels::Color color) {
    if (useCustomTextColor()) pimStyle.setPrimary(color);
}

void AppearanceModel::resetTextColor() {
    // Without this, customTextColor() would go on returning the remembered colour. If the primary
    // colour is already unset, the style may have nothing to announce, hence the emit below.
    wellColor.reset();
    pimStyle.setPrimary(std::nullopt);
    Q_EMIT changed();
}

void AppearanceModel::resetOcrSelectionColor() {
    pimStyle.setMarkColor(style::MarkColor::userOcrTextSelectionColor, pimStyle.defaultUserOcrTextSelectionColor());
}

void AppearanceModel::resetTint() {
    pimStyle.setColor(ula::viewmodels::StyleColor::tint, pimStyle.defaultTintColor());
}

void AppearanceModel::resetAllColors() {
    pimStyle.resetStylesToDefault();
    // Still needed after the style's own reset, because the remembered text colour lives in this
    // model.
    resetTextColor();
}

} // namespace trovix::models::preferences
