#pragma once
// The one list of user-settings keys that several parts of the application
// read and write (preferences, views, indexing engine, HTTP settings). Each
// constant's text equals its name. Values live in platform::SettingsStore;
// DefaultSettings.hpp holds the default every reader uses.
//
// Also the two start-up writes on these keys: the installation identifiers and
// the one-time migration of the LAN default of the API server.

#include "Platform/SettingsStore.hpp"

#include <array>
#include <string_view>

namespace trovix::SettingsKeys {

// Installation identifiers, created at the first start.
inline constexpr const char* uuidStringKey = "uuidStringKey";
inline constexpr const char* uniqueIdentifier = "uniqueIdentifier";
inline constexpr const char* cloudServiceClientIdentifier = "cloudServiceClientIdentifier";

// Appearance and search.
inline constexpr const char* settingsShowPathBarKey = "settingsShowPathBarKey";
inline constexpr const char* showOcrRectsKey = "showOcrRectsKey";
inline constexpr const char* animateOcrRectsKey = "animateOcrRectsKey";
inline constexpr const char* scaleAnimateOcrRectsKey = "scaleAnimateOcrRectsKey";
inline constexpr const char* limitSearchResultsTypeKey = "limitSearchResultsTypeKey";
inline constexpr const char* startSearchCharacterCountKey = "startSearchCharacterCountKey";
inline constexpr const char* automaticallySearchAfterKey = "automaticallySearchAfterKey";
inline constexpr const char* lowResImagesKey = "lowResImagesKey";

// Office conversion by the remote service.
inline constexpr const char* useCloudServiceKey = "useCloudServiceKey";
inline constexpr const char* acceptCloudServiceConditionsKey = "acceptCloudServiceConditionsKey";
inline constexpr const char* officeConversionConsentVersionKey = "officeConversionConsentVersionKey";
inline constexpr const char* officeConversionConsentDateKey = "officeConversionConsentDateKey";
inline constexpr const char* officeConversionConsentResetNoticeKey = "officeConversionConsentResetNoticeKey";

// Busy indicators, transcript and list.
inline constexpr const char* showBusyIndicatorKey = "showBusyIndicatorKey";
inline constexpr const char* alwaysShowBusyIndicatorKey = "alwaysShowBusyIndicatorKey";
inline constexpr const char* showTranscriptItemNumbersKey = "showTranscriptItemNumbersKey";
inline constexpr const char* autoToggleTranscriptKey = "autoToggleTranscriptKey";
inline constexpr const char* showListViewModifiedFileIndicatorKey = "showListViewModifiedFileIndicatorKey";
inline constexpr const char* showBusySheetKey = "showBusySheetKey";
inline constexpr const char* resetTranscriptKey = "resetTranscriptKey";
inline constexpr const char* disableIdleTimerKey = "disableIdleTimerKey";
inline constexpr const char* ignoreSmallImagesKey = "ignoreSmallImagesKey";
inline constexpr const char* dontShowIntroductionAgain = "dontShowIntroductionAgain";
inline constexpr const char* showRecentScanItems = "showRecentScanItems";
inline constexpr const char* numberOfRecentScanItems = "numberOfRecentScanItems";
inline constexpr const char* showPathInListHeader = "showPathInListHeader";
inline constexpr const char* excludeFilesWithPathExtensionActive = "excludeFilesWithPathExtensionActive";
inline constexpr const char* selectedSidebarUrlPath = "selectedSidebarUrlPath";
inline constexpr const char* zoomLevelBackingField = "zoomLevelBackingField";
inline constexpr const char* isTranscriptViewVisible2 = "isTranscriptViewVisible2";
inline constexpr const char* transcriptOcrItemGlobalCount = "transcriptOcrItemGlobalCount";
inline constexpr const char* checkBoxFuerBearbeitetEinblenden = "checkBoxFuerBearbeitetEinblenden";
inline constexpr const char* slowHardDrive = "slowHardDrive";
inline constexpr const char* searchFolderUrlStringsKey = "searchFolderUrlStringsKey";
inline constexpr const char* listFontSizeKey = "listFontSizeKey";
inline constexpr const char* sortOrderKey = "sortOrderKey";
inline constexpr const char* folderSortOrderKey = "folderSortOrderKey";
inline constexpr const char* transcriptWidthKey = "transcriptWidthKey";
inline constexpr const char* showFileTypeIconsKey = "showFileTypeIconsKey";

// Frames of the search-filter and info panels.
inline constexpr const char* filterPanelWidthKey = "filterPanelWidthKey";
inline constexpr const char* filterPanelHeightKey = "filterPanelHeightKey";
inline constexpr const char* filterPanelXKey = "filterPanelXKey";
inline constexpr const char* filterPanelYKey = "filterPanelYKey";
inline constexpr const char* infoPanelWidthKey = "infoPanelWidthKey";
inline constexpr const char* infoPanelHeightKey = "infoPanelHeightKey";
inline constexpr const char* infoPanelXKey = "infoPanelXKey";
inline constexpr const char* infoPanelYKey = "infoPanelYKey";

// Recent scans list.
inline constexpr const char* scanDateFormatStyleKey = "scanDateFormatStyleKey";
inline constexpr const char* scanDateShowCountKey = "scanDateShowCountKey";

// Local HTTP API server.
inline constexpr const char* apiServerEnabledKey = "apiServerEnabledKey";
inline constexpr const char* apiServerPortKey = "apiServerPortKey";
inline constexpr const char* apiServerTokenKey = "apiServerTokenKey";
inline constexpr const char* apiServerAllowLanKey = "apiServerAllowLanKey";
inline constexpr const char* apiFileTransferEnabledKey = "apiFileTransferEnabledKey";
inline constexpr const char* lanDefaultMigrationDoneKey = "lanDefaultMigrationDoneKey";

/// Every key above, in the order above.
inline constexpr std::array<const char*, 58> all = {
    uuidStringKey,
    uniqueIdentifier,
    cloudServiceClientIdentifier,
    settingsShowPathBarKey,
    showOcrRectsKey,
    animateOcrRectsKey,
    scaleAnimateOcrRectsKey,
    limitSearchResultsTypeKey,
    startSearchCharacterCountKey,
    automaticallySearchAfterKey,
    lowResImagesKey,
    useCloudServiceKey,
    acceptCloudServiceConditionsKey,
    officeConversionConsentVersionKey,
    officeConversionConsentDateKey,
    officeConversionConsentResetNoticeKey,
    showBusyIndicatorKey,
    alwaysShowBusyIndicatorKey,
    showTranscriptItemNumbersKey,
    autoToggleTranscriptKey,
    showListViewModifiedFileIndicatorKey,
    showBusySheetKey,
    resetTranscriptKey,
    disableIdleTimerKey,
    ignoreSmallImagesKey,
    dontShowIntroductionAgain,
    showRecentScanItems,
    numberOfRecentScanItems,
    showPathInListHeader,
    excludeFilesWithPathExtensionActive,
    selectedSidebarUrlPath,
    zoomLevelBackingField,
    isTranscriptViewVisible2,
    transcriptOcrItemGlobalCount,
    checkBoxFuerBearbeitetEinblenden,
    slowHardDrive,
    searchFolderUrlStringsKey,
    listFontSizeKey,
    sortOrderKey,
    folderSortOrderKey,
    transcriptWidthKey,
    showFileTypeIconsKey,
    filterPanelWidthKey,
    filterPanelHeightKey,
    filterPanelXKey,
    filterPanelYKey,
    infoPanelWidthKey,
    infoPanelHeightKey,
    infoPanelXKey,
    infoPanelYKey,
    scanDateFormatStyleKey,
    scanDateShowCountKey,
    apiServerEnabledKey,
    apiServerPortKey,
    apiServerTokenKey,
    apiServerAllowLanKey,
    apiFileTransferEnabledKey,
    lanDefaultMigrationDoneKey,
};

} // namespace trovix::SettingsKeys

namespace trovix {

/// At every start: for "cloudServiceClientIdentifier", "uniqueIdentifier" and
/// "uuidStringKey", in this order, stores a new random upper-case UUID text
/// when the value is absent or empty. Throws platform::SettingsError when the
/// settings file can't be written (identifiers stored before stay).
void createInstallationIdentifiers(platform::SettingsStore& settings);

/// Once per installation: users of an earlier version who already ran the API
/// server keep reaching it from the local network. Does nothing once
/// "lanDefaultMigrationDoneKey" holds any value; otherwise, on an upgrade
/// (`earlierInstallation`), turns "apiServerAllowLanKey" on when it holds no
/// value and the server is enabled, and in every case marks the migration
/// done: a first start stays on loopback. Throws platform::SettingsError when
/// the settings file can't be written.
void migrateLanDefault(platform::SettingsStore& settings, bool earlierInstallation);

/// True when an earlier start left its mark: the installation identifiers
/// that every start stores in the settings. Nothing else counts: settings a
/// person wrote, a folder record made before the first start or data
/// restored from a backup are no earlier start. Asked before this start
/// writes the identifiers.
bool hasEarlierInstallation(const platform::SettingsStore& settings);

} // namespace trovix
