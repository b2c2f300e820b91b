#pragma once
// The cloud-conversion routes of the local API. Office documents are sent to
// the remote conversion service only after the user consented, in the
// application, to the current version of its terms; the API can read the
// state, switch conversion on where that consent exists, withdraw the consent,
// and clean up finished work items. It can never give the consent.
//
//   GET  /api/v1/cloud/status  {"enabled","conditions_accepted","scanned_folders",
//                               "items":{"preparing","uploaded","processing","completed","not_supported"}}
//   GET  /api/v1/cloud/items   ?state=<name>  {"total","items":[{"file_path","file_name",
//                               "folder_path","state","modification_date"?}]}
//   POST /api/v1/cloud/sync    {"enabled"?,"accept_conditions"?} → {"enabled","conditions_accepted","message"}
//
// enabled: the switch is on and the current terms are accepted; conditions_accepted:
// the current terms are accepted. State names: preparing, uploaded,
// processing, not_supported, completed (stored values 1, 3, 4, 5, 6); other
// stored values are counted nowhere. Work items marked deleted don't count.
//
// Sync, decided in this order:
//   accept_conditions true     403 forbidden (consentOnlyInAppMessage), nothing changes
//   accept_conditions false    consent withdrawn (OfficeConversionConsent::revoke), enabled ignored
//   enabled true               the switch on when the current terms are accepted, else 403
//   enabled false              consent withdrawn
//   otherwise (no body, an empty or undecodable one, neither member)
//                              clean-up: while conversion is allowed, every
//                              folder's completed work items are marked deleted
//
// The folders are the searched sidebar entries that are folders (not the mail
// source), in sidebar order. Each request opens each folder's cloud.sqlite3
// on its own connection, one folder after another, and closes it before the
// next; a store that can't be opened contributes nothing. A settings file that
// can't be written is answered 500. Stateless; any handler thread.

#include "Platform/SettingsStore.hpp"
#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace trovix::api {

/// The answer to every attempt to give the conversion consent through the API.
inline constexpr const char* consentOnlyInAppMessage =
    "Consent to the terms for converting Office files on our server can only be given by the user in the app "
    "(Settings > More). It cannot be given via the API.";

struct CloudHandler {
    platform::SettingsStore* settings;
    std::shared_ptr<DocumentApiHost> host;

    ApiResponse status() const;
    ApiResponse items(const ApiRequest& request) const;
    ApiResponse sync(const ApiRequest& request) const;

    /// The searchable folders whose stores are read, in sidebar order.
    std::vector<std::filesystem::path> searchableFolderUrls() const;
};

} // namespace trovix::api
