/*
 * Answers how far the search folders have been processed, and starts the processing of one
 * document or the scan of one folder again. progress() reports the registry's progress items and
 * the work queue, while stats() and folderProcessing() count documents by state through
 * apiStateCounts, so their names match those of the other endpoints. Requests about one folder
 * first go through FolderHandler::folderOfRequest, whose refusal is returned as it is. The two
 * requests that start work make all their checks before handing it over, so a refused one has
 * changed nothing.
 */
#include "Trovix/api/documents/ProcessingHandler.hpp"

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/FolderHandler.hpp"
#include "Trovix/api/documents/FolderRescans.hpp"
#include "Trovix/api/documents/ProcessingStateNames.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/ProcessingDrive.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
using S = PimItemProcessingStates;

// `notProcessedCount` is read as still including the finished documents, so these are taken off:
// 10 with 4 completed gives "not_processed" 6. Should more be completed than counted, the floor
// keeps the answer at 0 instead of a negative number.
void putProgressNumbers(Json& object, const indexing::ProgressItem& item) {
    object["not_processed"] = std::max<std::int64_t>(0, item.notProcessedCount - item.completedCount);
    object["completed"] = item.completedCount;
    object["ocr_pages"] = item.ocrPagesCount;
    object["progress"] = item.progress;
}

/// `item` with the counts of `documents`.
indexing::ProgressItem withCounts(indexing::ProgressItem item, const indexing::FolderDocumentCounts& documents) {
    item.notProcessedCount = documents.documents;
    item.completedCount = documents.finished;
    return item;
}

// Covers more than the API name "processing": uploaded and downloaded, which clients see as
// "syncing", count too. readyForProcessing does not, so such a document can be reprocessed without
// force.
bool isBeingProcessed(S state) {
    return state == S::textFileProcessing || state == S::cloudProcessing || state == S::imageReady ||
           state == S::uploaded || state == S::downloaded;
}

} // namespace

ApiResponse ProcessingHandler::progress() const {
    auto& registry = *context.registry;
    Json folders = Json::array();
    for (const auto& item : registry.progressAync().progressItems()) {
        const std::string path = ula::composedIfUtf8(item.searchableFolder.string());
        Json folder;
        // The id is computed from the same composed text that is answered as "path", so the two
        // always belong together.
        folder["folder_id"] = std::to_string(ApiDocumentLookup::folderId(path));
        folder["path"] = path;
        putProgressNumbers(folder, item);
        folders.push_back(std::move(folder));
    }

    const auto tasks = registry.taskManager();
    // The queue is read before outstandingCount() below. Work that moves from the queue to saving
    // between the two readings was then still counted here; in the opposite order both could miss
    // it, and is_processing would turn false too early.
    const std::int64_t active = tasks->activeTasks();
    const std::int64_t queued = tasks->queuedTasks();

    // Documents out at the conversion service keep processing going.
    bool converting = false;
    for (const auto& [key, ignored] : registry.balancedDataManagerDict()) {
        const auto manager = registry.managerForKey(key);
        // A key whose manager is gone by now is passed over. One document in any of these states
        // settles the answer, so the search ends at the first folder that has one.
        if (manager && manager->pimItemsDict().containsPimItem({S::uploaded, S::downloaded, S::cloudProcessing})) {
            converting = true;
            break;
        }
    }

    // A result is saved, and a repair hands documents back to processing,
    // after the work queue let go of them: until that is done, their text
    // may not be found yet.
    const bool saving = processing::ProcessingTasks::shared().outstandingCount() > 0;

    Json queue;
    queue["active_tasks"] = active;
    queue["queued_tasks"] = queued;
    Json body;
    body["folders"] = std::move(folders);
    body["queue"] = std::move(queue);
    body["is_processing"] = converting || saving || active > 0 || queued > 0;
    body["ui_busy_indicator"] = context.host->processingBusy();
    return ApiResponse::json(200, body);
}

ApiResponse ProcessingHandler::stats() const {
    auto& registry = *context.registry;
    std::int64_t totalDocuments = 0;
    std::map<std::string, std::int64_t> byState;
    Json folders = Json::array();
    for (const auto& [key, ignored] : registry.balancedDataManagerDict()) {
        const auto manager = registry.managerForKey(key);
        if (!manager) continue; // removed meanwhile
        const auto counts = apiStateCounts(manager->processingStateCounts());
        // The sums run over folders, not distinct documents: one held by two folders counts in
        // both.
        for (const auto& [name, count] : counts.byName) byState[name] += count;
        const auto countOf = [&counts](const char* name) {
            const auto it = counts.byName.find(name);
            // A state without documents has no entry in `byName`, so a missing name means 0.
            return it == counts.byName.end() ? std::int64_t{0} : it->second;
        };
        Json folder;
        folder["folder_id"] = std::to_string(ApiDocumentLookup::folderId(key));
        folder["path"] = key;
        folder["total"] = counts.total;
        folder["completed"] = countOf("completed");
        folder["error"] = countOf("error");
        folders.push_back(std::move(folder));
        totalDocuments += counts.total;
    }
    Json body;
    body["total_documents"] = totalDocuments;
    body["by_state"] = byState;
    body["folders"] = std::move(folders);
    return ApiResponse::json(200, body);
}

ApiResponse ProcessingHandler::folderProcessing(const ApiRequest& request) const {
    auto folder = FolderHandler{context}.folderOfRequest(request);
    if (auto* answer = std::get_if<ApiResponse>(&folder)) return *answer;
    const std::string& path = std::get<SearchFolderEntry>(folder).urlString;

    auto& registry = *context.registry;
    // Stands when the progress items don't list this folder: counts of 0 and a progress of 1.0, so
    // an idle folder reads as done.
    indexing::ProgressItem numbers{path, 0, 0, 0, 1.0};
    for (const auto& item : registry.progressAync().progressItems())
        if (item.searchableFolder == std::filesystem::path(path)) {
            numbers = item;
            break;
        }
    // One reading of the folder's documents gives its counts per state and
    // its progress counts, so the answer adds up.
    const auto manager = registry.managerForKey(path);
    const auto states = manager ? manager->processingStateCounts() : std::map<S, std::int64_t>{};
    const auto counts = apiStateCounts(states);
    // Only the two document counts are replaced; ocr_pages and progress stay those of the progress
    // item. Without a manager the item's own counts are answered, next to an empty by_state and
    // total_files 0.
    if (manager) numbers = withCounts(numbers, indexing::FolderDocumentCounts::of(states, 0));

    Json progress;
    putProgressNumbers(progress, numbers);
    Json body;
    body["folder_id"] = request.pathParameters.at("id");
    body["path"] = path;
    body["progress"] = std::move(progress);
    body["by_state"] = counts.byName;
    body["total_files"] = counts.total;
    return ApiResponse::json(200, body);
}

ApiResponse ProcessingHandler::reprocessDocument(const ApiRequest& request) const {
    const auto id = request.pathParameters.find("id");
    const auto hash = id == request.pathParameters.end() ? std::nullopt : ApiDocumentLookup::readIdentifier(id->second);
    // A missing id and one that can't be read get the same 400; a readable id without a document
    // goes on to documentNotFound.
    if (!hash) return ApiResponse::error(400, "bad_request", "Invalid document ID");
    auto found = ApiDocumentLookup::resolve(*hash, *context.registry);
    if (!found) return documentNotFound(context);

    const S state = found->pimItem.processingState();
    // Checked before force is looked at, so force can't push an unsupported document into
    // processing.
    if (state == S::notSupported)
        return ApiResponse::error(400, "bad_request", "Document type is not supported for processing");
    if (isBeingProcessed(state) && !forceRequested(request.body))
        return ApiResponse::error(409, "conflict",
                                  "Document is currently being processed. Use {\"force\": true} to override.");

    indexing::ProcessingDrive(found->bdm, *context.registry).reprocessItems(found->pimItem);

    Json body;
    body["id"] = id->second;
    body["file_name"] = apiPathText(found->pimItem.fileName());
    // `state` was copied before reprocessItems, so this is the state the document had when the
    // request came; new_state is a fixed text and not read back.
    body["previous_state"] = apiProcessingStateName(state);
    body["new_state"] = "not_processed";
    body["message"] = "Document queued for reprocessing";
    return ApiResponse::json(202, body);
}

ApiResponse ProcessingHandler::rescanFolder(const ApiRequest& request) const {
    auto folder = FolderHandler{context}.folderOfRequest(request);
    if (auto* answer = std::get_if<ApiResponse>(&folder)) return *answer;
    const auto& entry = std::get<SearchFolderEntry>(folder);
    // An entry that is no folder gets no manager and ends in the 404 below. A folder without one
    // may still be opening; that is asked first, so the client is told to wait and not that the
    // folder is inactive.
    const auto manager = entry.isFolder() ? context.registry->managerForKey(entry.urlString) : nullptr;
    if (!manager && entry.isFolder() && context.registry->lookUpFolder(entry.urlString).opening)
        return foldersStillOpening();
    if (!manager) return ApiResponse::error(404, "not_found", "Folder has no active data manager");
    // Has to come before the scan is requested: a folder whose place another one took must not be
    // scanned under the old entry.
    if (auto refusal = FolderHandler{context}.replacedFolderRefusal(entry.urlString)) return *refusal;

    context.rescans->request(manager);

    Json body;
    body["folder_id"] = request.pathParameters.at("id");
    body["path"] = entry.urlString;
    body["message"] = "Folder scan initiated";
    return ApiResponse::json(202, body);
}

} // namespace trovix::api
