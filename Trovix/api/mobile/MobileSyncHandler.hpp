#pragma once
// The mobile sync routes of the local API: which folders are shared with the
// companion phone, how far their sync has come, a structure sync on demand,
// and the confirmation of a pairing code typed on this computer.
//
//   GET  /api/v1/mobile/status           {"connected_folders","http_folders","polling_active",
//                                          "polling_interval_seconds":30}
//   GET  /api/v1/mobile/devices          {"connected_folders","folders":[{"folder_path","folder_name",
//                                          "client_identifier","backend":"http"|"nio",
//                                          "last_database_sync"?,"last_file_request_sync"?,"last_history_sync"?}]}
//   POST /api/v1/mobile/sync             {"folder_path"?} → {"synced_folders","message"}; 404 for an unknown path
//   POST /api/v1/mobile/confirm-pairing  {"code","folder_path"?} → {"status":"confirmed","folder_path",
//                                          "folder_name","message"}; 400, 404
//
// A folder is registered with the sync server ("http") when its identifier is
// a decimal 64-bit integer. folder_path matches a shared root folder's path
// exactly (composed Unicode forms equal, letter case and a trailing "/" count).
// A pairing code is sent without its spaces when it is then 9 characters
// long; the sync server judges the characters. After the server confirmed,
// the handler waits 1.5 s on the scheduler and restarts the sync poller.
// The folder token and the code are never logged.
//
// Stateless; any handler thread.

#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/mobile/MobileSharedFolders.hpp"

#include <memory>

namespace trovix::api {

struct MobileSyncHandler {
    std::shared_ptr<mobile::MobileSharedFolders> folders;
    /// Where the sync server's address is read (OrvEndpoints).
    const platform::SettingsStore* settings = nullptr;
    /// For the pause before the poller restarts.
    platform::Scheduler* scheduler = nullptr;

    ApiResponse status() const;
    ApiResponse devices() const;
    ApiResponse triggerSync(const ApiRequest& request) const;
    ApiResponse confirmPairing(const ApiRequest& request) const;
};

} // namespace trovix::api
