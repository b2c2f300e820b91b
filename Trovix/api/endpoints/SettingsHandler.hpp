#pragma once
// The settings routes of the local API: read the user's settings in five
// sections, change four of them, and list the indexed file types.
//
//   GET   /api/v1/settings             {"search","processing","server","appearance","sharing"}
//   GET   /api/v1/settings/search      GET and PATCH: the search section
//   GET   /api/v1/settings/processing  GET and PATCH: the processing section
//   GET   /api/v1/settings/appearance  GET and PATCH: the appearance section
//   GET   /api/v1/settings/sharing     GET and PATCH: the sharing section
//   GET   /api/v1/settings/server      read only: the API server's own state
//   GET   /api/v1/settings/file-types  {"file_types":[{"extension","category"}]}, fixed: the
//                                      table of file types (TrovixGlobal/FileTypes.hpp) in its
//                                      order, pdf as "document", image as "image", plainText as
//                                      "text" and the office kinds as "cloud_document"
//
// Sections (member → settings key, what reads when nothing of the member's
// JSON type is stored, rule for a change):
//   search      min_char_count                startSearchCharacterCountKey      3     integer 1…5
//               result_limit (absent for none) the count of the limit type      250   25, 100, 250, 500 or 1000
//               result_limit_type             limitSearchResultsTypeKey         2     integer 0…5 (wins over result_limit)
//               show_ocr_rects                showOcrRectsKey                   true
//               animate_ocr_rects             animateOcrRectsKey                true
//               show_edited_checkbox          checkBoxFuerBearbeitetEinblenden  false
//               auto_search_delay             automaticallySearchAfterKey       1     integer 0…5
//   processing  low_res_images                lowResImagesKey                   false
//               ignore_small_images           ignoreSmallImagesKey              true
//               slow_hard_drive               slowHardDrive                     false
//               disable_idle_timer            disableIdleTimerKey               true
//               use_cloud_service             the conversion consent            false true only with the current consent (else 403);
//                                                                                     false withdraws the consent
//               exclude_by_extension          excludeFilesWithPathExtensionActive false
//               excluded_extensions           the excluded-extensions file      []    [{"extension","info"?,"active"?}]
//                                                                                     replaces the list; answered as
//                                                                                     [{"extension","info","active"}]
//   server      enabled (apiServerEnabledKey, false), configured_port (apiServerPortKey, 44477),
//               actual_port (0 while not listening), auth_enabled (true), token_set,
//               file_transfer_enabled (apiFileTransferEnabledKey, false)
//   appearance  style_type                    selectedStyleType                 "Auto" "Auto", "Light" or "Dark", checked first
//               show_path_bar, show_busy_indicator, always_show_busy_indicator,
//               show_transcript_item_numbers, auto_toggle_transcript,
//               reset_transcript_on_close, show_not_processed_indicator,
//               show_busy_sheet, show_path_in_list_header, show_file_type_icons   truth values
//               font_size                     listFontSizeKey                   13    number 10…24
//   sharing     show_recent_scan_items        showRecentScanItems               true
//               number_of_recent_scan_items   numberOfRecentScanItems           25    number ≥ 1
//
// A patch writes nothing but these keys. Its body must be a JSON object whose
// members are the section's and have the types above (absent or null:
// unchanged); a member the section doesn't have (a misspelt one, or a
// settings key such as "apiServerPortKey") or one of another type is
// answered 400 before anything is written. The members are then checked and
// written one after another in the order above; the first value outside its
// rule ends the request with 400 and its message, and the members written
// before it keep their new values. The answer is the section read again. A
// settings file that can't be written is answered 500.
// Nothing secret is ever answered: the server section says only whether a
// token is set.
//
// Stateless; any handler thread. Reads go to the settings store, the consent
// record, the excluded-extensions file, the server's port and the token vault
// afresh on every call.

#include "Platform/SettingsStore.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "TrovixGlobal/FileTypes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <span>

namespace trovix::api {

class ApiTokenVault;

struct SettingsHandler {
    platform::SettingsStore* settings;
    ApiTokenVault* vault;
    /// The bound port of the server, 0 while not listening.
    std::function<std::uint16_t()> actualPort;

    ApiResponse allSettings() const;
    nlohmann::ordered_json searchSettings() const;
    nlohmann::ordered_json processingSettings() const;
    nlohmann::ordered_json serverSettings() const;
    nlohmann::ordered_json appearanceSettings() const;
    nlohmann::ordered_json sharingSettings() const;
    ApiResponse fileTypes() const;
    /// The body of the file-types answer for a table of file types.
    static nlohmann::ordered_json fileTypesAnswer(std::span<const FileType> types);

    ApiResponse patchSearch(const ApiRequest& request) const;
    ApiResponse patchProcessing(const ApiRequest& request) const;
    ApiResponse patchAppearance(const ApiRequest& request) const;
    ApiResponse patchSharing(const ApiRequest& request) const;
};

} // namespace trovix::api
