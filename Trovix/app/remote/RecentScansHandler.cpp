/*
 * Answers requests about recent scans by copying what it needs from the shared scanner manager on
 * the main thread and building the JSON afterwards from the copies. The list and the mark-read
 * operation are tied by the id: the list gives out each item's combined hash as text, and marking
 * reads that number back and searches the current items for it. An empty result of the main-thread
 * step becomes the window-unavailable reply.
 */
#include "Trovix/app/remote/RecentScansHandler.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/app/remote/NavigationHandler.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

namespace trovix::app::remote {

namespace {

using Json = nlohmann::ordered_json;
using mobile::ScannerItemsManager;

// Holds copies only, so a row stays valid when the manager's items change after the main-thread
// step.
struct ScanRow {
    std::string id;
    std::string fileName;
    std::string filePath;
    std::string fileType;
    // Empty when the item has no usable creation date; the reply then leaves the member out.
    std::optional<WallTime> createdAt;
    bool isRead = true;
};

struct ScanList {
    std::vector<ScanRow> rows;
    std::int64_t unreadCount = 0;
};

/// One consistent snapshot of the recent scans. Main thread.
ScanList readScans() {
    const auto manager = ScannerItemsManager::shared();
    // The unread paths, the count and the items are read in one main-thread step, so the read
    // marks and the count fit together.
    const auto unread = manager->unreadUrlStrings();
    ScanList list;
    list.unreadCount = manager->unreadCount();
    for (const PimItem& item : manager->items()) {
        ScanRow row;
        row.id = std::to_string(item.combinedHash());
        row.fileName = item.fileName();
        row.filePath = item.urlString();
        const std::string extension = item.url().extension().string(); // ".pdf", or empty
        // The leading point is dropped, so ".PDF" becomes "pdf". The empty case is kept apart
        // because substr(1) on an empty string throws.
        row.fileType = ula::lowercased(extension.empty() ? extension : extension.substr(1));
        // A date before one second past the epoch, zero included, counts as unknown.
        if (item.fileCreatedDate() >= WallTime(std::chrono::seconds(1))) row.createdAt = item.fileCreatedDate();
        // The path is looked up in its composed Unicode form, while file_path above keeps the
        // item's own spelling. A path not found in the unread set counts as read.
        row.isRead = !unread.contains(ula::composedIfUtf8(item.urlString()));
        list.rows.push_back(std::move(row));
    }
    return list;
}

/// The scan id of a path parameter: an unsigned 32-bit decimal number, digits
/// with an optional leading "+".
std::optional<std::uint32_t> scanId(const api::ApiRequest& request) {
    const auto parameter = request.pathParameters.find("id");
    // A minus sign is refused here, before the number is read.
    if (parameter == request.pathParameters.end() || parameter->second.starts_with('-')) return std::nullopt;
    return api::ApiDocumentLookup::readIdentifier(parameter->second);
}

} // namespace

api::ApiResponse RecentScansHandler::unreadCount() const {
    // Asks only for the number, without building the rows.
    const auto count = access->onMain([](RemoteWindow&) { return ScannerItemsManager::shared()->unreadCount(); });
    if (!count) return NavigationHandler::windowUnavailable();
    return api::ApiResponse::json(200, {{"unread_count", *count}});
}

api::ApiResponse RecentScansHandler::list() const {
    const auto list = access->onMain([](RemoteWindow&) { return readScans(); });
    if (!list) return NavigationHandler::windowUnavailable();
    Json items = Json::array();
    for (const auto& row : list->rows) {
        Json item;
        item["id"] = row.id;
        item["file_name"] = row.fileName;
        item["file_path"] = row.filePath;
        item["file_type"] = row.fileType;
        if (row.createdAt) item["created_at"] = api::formatApiDate(*row.createdAt);
        item["is_read"] = row.isRead;
        items.push_back(std::move(item));
    }
    Json body;
    body["items"] = std::move(items);
    // The number of rows in this very reply; the list isn't split into pages.
    body["total"] = list->rows.size();
    body["unread_count"] = list->unreadCount;
    return api::ApiResponse::json(200, body);
}

api::ApiResponse RecentScansHandler::markRead(const api::ApiRequest& request) const {
    const auto id = scanId(request);
    if (!id) return api::ApiResponse::error(400, "bad_request", "Invalid scan ID");
    // The result has two layers: an empty optional means the step didn't run, false means no item
    // has this id. They become different replies below.
    const auto found = access->onMain([id = *id](RemoteWindow&) {
        const auto manager = ScannerItemsManager::shared();
        for (const PimItem& item : manager->items()) {
            // The id is compared with the items present now, so a scan that has left the list
            // since the client read it gives 404.
            if (item.combinedHash() != id) continue;
            manager->markAsRead(item.urlString());
            // Stops at the first match. A scan that was already read is found as well and answers
            // with success.
            return true;
        }
        return false;
    });
    if (!found) return NavigationHandler::windowUnavailable();
    if (!*found) return api::ApiResponse::error(404, "not_found", "Scan not found");
    return api::ApiResponse::json(200, {{"message", "Marked as read"}});
}

void registerRecentScansRoutes(api::ApiRouter& router, const RecentScansHandler& handler) {
    using M = api::HttpMethod;
    using R = api::ApiRequest;
    // Each route keeps its own copy, so the caller's handler may go away after registration. The
    // copies share one window access.
    const RecentScansHandler h = handler;
    router.add(M::get, "/api/v1/scans/recent/unread-count", [h](const R&) { return h.unreadCount(); });
    router.add(M::get, "/api/v1/scans/recent", [h](const R&) { return h.list(); });
    router.add(M::post, "/api/v1/scans/recent/:id/read", [h](const R& r) { return h.markRead(r); });
}

} // namespace trovix::app::remote
