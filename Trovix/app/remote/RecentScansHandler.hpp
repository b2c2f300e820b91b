#pragma once
// The recent scans over the local API: the number of unread scans, the list
// of recent scans and marking one read. The scans live in the process-wide
// ScannerItemsManager, which is used on the main thread: each request reads
// or changes it in one step there (through the remote control's hop, so a
// busy or ended main thread gives 500 "internal_error" instead of a hang).
//
//   GET  /api/v1/scans/recent/unread-count   {"unread_count"}
//   GET  /api/v1/scans/recent                {"items": [{"id", "file_name", "file_path", "file_type",
//                                              "created_at" (left out before 1970-01-01 00:00:01Z),
//                                              "is_read"}], "total", "unread_count"}
//   POST /api/v1/scans/recent/:id/read       {"message": "Marked as read"}; 400 "Invalid scan ID",
//                                            404 "Scan not found"
//
// The list is the manager's rows, newest first. A scan's id is its document
// identity (the combined hash as decimal text).
// The handler keeps no state of its own.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/app/remote/RemoteWindow.hpp"

#include <memory>

namespace trovix::app::remote {

class RecentScansHandler {
public:
    explicit RecentScansHandler(std::shared_ptr<const RemoteWindowAccess> access) : access(std::move(access)) {}

    api::ApiResponse unreadCount() const;
    api::ApiResponse list() const;
    api::ApiResponse markRead(const api::ApiRequest& request) const;

private:
    std::shared_ptr<const RemoteWindowAccess> access;
};

/// Adds the three recent-scans routes, each bound to its operation of `handler`.
void registerRecentScansRoutes(api::ApiRouter& router, const RecentScansHandler& handler);

} // namespace trovix::app::remote
