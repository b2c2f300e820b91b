// Defaults of the shared settings keys (see DefaultSettings.hpp).
#include "TrovixGlobal/DefaultSettings.hpp"

#include "TrovixGlobal/SettingsKeys.hpp"

#include <map>
#include <string>

namespace trovix::DefaultSettings {
namespace {

using nlohmann::json;

// Lookup table behind defaultValue and settingValue. The JSON type of an entry matters as much as
// its number, because settingValue picks the typed read from it: 25.0 is read as a double and 2 as
// an integer, so dropping the ".0" would change how the stored value is read.
const std::map<std::string, json, std::less<>>& defaults() {
    namespace k = SettingsKeys;
    // Built on the first call and constant afterwards; C++ makes that initialisation safe when
    // several threads arrive at once. The std::less<> comparator lets find take a string_view
    // without building a std::string.
    static const std::map<std::string, json, std::less<>> table = {
        {k::settingsShowPathBarKey, true},
        {k::showOcrRectsKey, true},
        {k::animateOcrRectsKey, true},
        {k::scaleAnimateOcrRectsKey, true},
        {k::limitSearchResultsTypeKey, 2},
        {k::startSearchCharacterCountKey, 3},
        {k::automaticallySearchAfterKey, 1},
        {k::lowResImagesKey, false},
        {k::useCloudServiceKey, false},
        {k::acceptCloudServiceConditionsKey, false},
        {k::officeConversionConsentResetNoticeKey, false},
        {k::showBusyIndicatorKey, true},
        {k::alwaysShowBusyIndicatorKey, false},
        {k::showTranscriptItemNumbersKey, true},
        {k::autoToggleTranscriptKey, true},
        {k::showListViewModifiedFileIndicatorKey, true},
        {k::showBusySheetKey, true},
        {k::resetTranscriptKey, false},
        {k::disableIdleTimerKey, true},
        {k::ignoreSmallImagesKey, true},
        {k::dontShowIntroductionAgain, false},
        {k::showRecentScanItems, true},
        {k::numberOfRecentScanItems, 25.0},
        {k::showPathInListHeader, true},
        {k::excludeFilesWithPathExtensionActive, false},
        {k::zoomLevelBackingField, 1.0},
        {k::isTranscriptViewVisible2, 1},
        {k::transcriptOcrItemGlobalCount, 0},
        {k::checkBoxFuerBearbeitetEinblenden, false},
        {k::slowHardDrive, false},
        {k::searchFolderUrlStringsKey, json::array()},
        {k::listFontSizeKey, 13.0},
        {k::sortOrderKey, std::string(rawValue(sortOrder))},
        {k::folderSortOrderKey, std::string(rawValue(folderSortOrder))},
        {k::transcriptWidthKey, 280.0},
        {k::showFileTypeIconsKey, true},
        {k::scanDateFormatStyleKey, 1},
        {k::scanDateShowCountKey, false},
        {k::apiServerEnabledKey, false},
        {k::apiServerPortKey, 44477},
        {k::apiServerAllowLanKey, false},
        {k::apiFileTransferEnabledKey, false},
    };
    return table;
}

} // namespace

std::optional<json> defaultValue(std::string_view key) {
    const auto& table = defaults();
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    // Hands out a copy, so a caller that changes the result leaves the table as it was.
    return it->second;
}

std::optional<json> settingValue(const platform::SettingsStore& settings, std::string_view key) {
    const auto fallback = defaultValue(key);
    // Without a table entry no type is known, so the stored value goes through unconverted.
    if (!fallback) return settings.value(key);
    if (fallback->is_boolean()) return settings.boolValue(key, fallback->get<bool>());
    // Must come before the is_number test, which is true for integers too; in the other order the
    // port 44477 would be read as a double.
    if (fallback->is_number_integer()) return settings.intValue(key, fallback->get<std::int64_t>());
    if (fallback->is_number()) return settings.doubleValue(key, fallback->get<double>());
    if (fallback->is_string()) return settings.stringValue(key, fallback->get<std::string>());
    // Only the array default gets this far. A key never written gives the table's empty array; a
    // stored one is read as a list of texts.
    if (!settings.hasValue(key)) return fallback;
    return settings.stringList(key);
}

SortOrders savedSortOrder(const platform::SettingsStore& settings) {
    // A missing key and an unknown text end in the same fallback. settingValue makes no such check
    // of the text against the raw values.
    return sortOrdersFromRawValue(settings.stringValue(SettingsKeys::sortOrderKey).value_or("")).value_or(sortOrder);
}

SortOrders savedFolderSortOrder(const platform::SettingsStore& settings) {
    return sortOrdersFromRawValue(settings.stringValue(SettingsKeys::folderSortOrderKey).value_or(""))
        .value_or(folderSortOrder);
}

std::optional<std::int64_t> resultLimit(std::int64_t limitType) {
    switch (limitType) {
    case 0:
        return 25;
    case 1:
        return 100;
    case 3:
        return 500;
    case 4:
        return 1000;
    case 5:
        return std::nullopt;
    default:
        // Type 2, the table's default, has no case of its own and lands here together with unknown
        // numbers: 2, 7 and -1 all give 250.
        return 250;
    }
}

DynamicTypeSize dynamicTypeSize(double fontSize) {
    // The bounds are exclusive and must stay in ascending order, since the first match wins. The
    // default list font size 13.0 fails "< 13" and passes "< 14", giving large; 18 gives
    // accessibility1.
    if (fontSize < 11) return DynamicTypeSize::xSmall;
    if (fontSize < 12) return DynamicTypeSize::small;
    if (fontSize < 13) return DynamicTypeSize::medium;
    if (fontSize < 14) return DynamicTypeSize::large;
    if (fontSize < 15) return DynamicTypeSize::xLarge;
    if (fontSize < 16) return DynamicTypeSize::xxLarge;
    if (fontSize < 17) return DynamicTypeSize::xxxLarge;
    if (fontSize < 19) return DynamicTypeSize::accessibility1;
    if (fontSize < 21) return DynamicTypeSize::accessibility2;
    return DynamicTypeSize::accessibility3;
}

} // namespace trovix::DefaultSettings
