/*
 * Answers requests about indexed documents: finding one by its file path, describing it, sending a
 * page picture or its OCR rectangles, and taking documents out of the index. The handlers for a
 * single id start with documentOfRequest, which gives either the resolved document or a finished
 * error answer that they return as it is. The resolved result carries the record, its folder key
 * and the data manager through which the folder's stores are reached. The path lookup and the bulk
 * removal resolve for themselves, since a path must first be matched to a watched folder and a
 * batch reports its misses id by id.
 */
#include "Trovix/api/documents/DocumentHandler.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/IndexedDocumentFile.hpp"
#include "Trovix/api/documents/ProcessingStateNames.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentRemoval.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/processing/PageThumbnail.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <filesystem>
#include <variant>

namespace fs = std::filesystem;

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;

// Shared by the path lookup and the metadata answer, so that both describe a folder alike. The id
// is derived from the key alone and written as text.
Json folderRef(const std::string& key) {
    Json folder;
    folder["id"] = std::to_string(ApiDocumentLookup::folderId(key));
    folder["path"] = key;
    return folder;
}

// True from 1970-01-01 00:00:01 on. A date of exactly the epoch, or half a second after it, is
// taken as not set, and metadata then leaves "created_at" out.
bool isAfterEpochSecond(platform::WallTime date) { return date >= platform::WallTime(std::chrono::seconds(1)); }

/// The document of the request's `:id`, or the answer for an invalid (400)
/// or unknown (404, or 503 while the folders open) identifier.
std::variant<ApiDocumentLookup::Result, ApiResponse> documentOfRequest(const ApiRequest& request,
                                                                       const DocumentApiContext& context) {
    const auto id = request.pathParameters.find("id");
    // A missing parameter and one that does not read as an identifier both end as an empty hash,
    // so both get the 400 below.
    const auto hash = id == request.pathParameters.end() ? std::nullopt : ApiDocumentLookup::readIdentifier(id->second);
    if (!hash) return ApiResponse::error(400, "bad_request", "Invalid document ID");
    auto found = ApiDocumentLookup::resolve(*hash, *context.registry);
    if (!found) return documentNotFound(context);
    return std::move(*found);
}

/// The page number of `page`: the number when it reads as one, else 1.
std::int64_t pageNumber(const ApiRequest& request) { return queryNumber(request.query("page")).value_or(1); }

// The corners carry no labels in the JSON, so a client tells them apart by position alone: p0 to
// p3 must keep this order.
Json rectItem(const OcrRect& rect) {
    Json item;
    item["text"] = rect.ocrContent();
    item["points"] = Json::array({Json::array({rect.p0x(), rect.p0y()}), Json::array({rect.p1x(), rect.p1y()}),
                                  Json::array({rect.p2x(), rect.p2y()}), Json::array({rect.p3x(), rect.p3y()})});
    return item;
}

// `page` is the number clients see, counted from 1, while the store counts from 0; the caller
// converts. The set has no order, so neither have the rectangles. Starting from Json::array()
// makes an empty set come out as [] and not null.
Json ocrPage(std::int64_t page, const std::unordered_set<OcrRect>& rects) {
    Json items = Json::array();
    for (const auto& rect : rects) items.push_back(rectItem(rect));
    Json entry;
    entry["page"] = page;
    entry["rects"] = std::move(items);
    return entry;
}

void remove(const ApiDocumentLookup::Result& found) {
    found.bdm->documentRemoval().removeItems({found.pimItem}, false);
}

} // namespace

// Tries each spelling of the path in turn: finds the innermost watched folder around it, then asks
// that folder's manager for the record. What was reached by the end decides between the answers
// for an unwatched and an unindexed file.
ApiResponse DocumentHandler::documentByPath(const ApiRequest& request) const {
    const auto given = request.query("path");
    if (!given || !given->starts_with('/'))
        return ApiResponse::error(400, "bad_request", "Expected an absolute file path in query parameter 'path'");
    // The path as given; else, for a name that is not UTF-8, the path whose
    // API text it is (ApiPathText.hpp).
    std::vector<std::string> paths{normalizedPath(*given)};
    // Added second, so a record found under the path as given wins.
    if (const auto bytes = pathOfApiText(*given)) paths.push_back(normalizedPath(*bytes));

    auto& registry = *context.registry;
    std::string chosen;
    std::optional<PimItem> item;
    bool watched = false;
    for (const std::string& path : paths) {
        std::string key;
        for (const auto& [folder, ignored] : registry.balancedDataManagerDict()) {
            // The closing slash keeps the folder /docs from claiming /docs2/a.pdf; a key that
            // already ends in one, such as "/", is not given a second.
            const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
            // Watched folders may be nested, and the longest key wins: with /docs and /docs/tax,
            // the file /docs/tax/a.pdf belongs to /docs/tax whatever the order of the registry.
            if (path.starts_with(prefix) && folder.size() > key.size()) key = folder;
        }
        const auto manager = key.empty() ? nullptr : registry.managerForKey(key);
        if (!manager) continue;
        watched = true;
        chosen = key;
        // By the path; a document stored under another spelling of it is
        // found by the hash computed from the file, which may be another
        // document's identity: only a record of this very path counts.
        item = manager->itemForUrl(path);
        // With an error code, a failing check counts as "no such file" instead of throwing.
        std::error_code ec;
        if (!item && fs::exists(path, ec)) {
            const std::uint32_t hash = combinedHash(path, std::nullopt);
            item = manager->pimItemsDict().pimItem(hash);
            // The database is asked only when the manager's dictionary has no record;
            // balancerIdForHash picks the part of the store that holds this hash.
            if (!item) item = manager->databaseBalancer().pimItemsHashesDict().pimItem(hash, balancerIdForHash(hash));
            if (item && ula::composedIfUtf8(item->urlString()) != path) item.reset();
        }
        // Stopping here keeps `chosen` the folder of the item that was found.
        if (item) break;
    }
    // A path outside the folders known so far may belong to one still opening, so this check must
    // come before the final 404.
    if (!watched && context.foldersOpening()) return foldersStillOpening();
    if (!watched) return ApiResponse::error(404, "not_found", "File is not inside a watched folder");
    if (!item) return ApiResponse::error(404, "not_found", "File is not indexed yet");

    Json body;
    body["id"] = std::to_string(item->combinedHash());
    body["file_path"] = apiPathText(item->urlString());
    body["file_name"] = apiPathText(item->fileName());
    body["processing_state"] = processingStateText(item->processingState());
    // A negative count is left out of the answer; zero is reported.
    if (item->totalPageCount() >= 0) body["page_count"] = item->totalPageCount();
    if (item->indexedDate()) body["indexed_at"] = formatApiDate(*item->indexedDate());
    body["modified_at"] = formatApiDate(item->fileModifiedDate());
    body["folder"] = folderRef(chosen);
    return ApiResponse::json(200, body);
}

// Joins three sources: the index record, the full-text store and the file itself. Only the record
// is required; without text or a readable file the answer is still 200.
ApiResponse DocumentHandler::metadata(const ApiRequest& request) const {
    auto document = documentOfRequest(request, context);
    if (auto* answer = std::get_if<ApiResponse>(&document)) return *answer;
    const auto& found = std::get<ApiDocumentLookup::Result>(document);
    const PimItem& item = found.pimItem;

    std::optional<std::string> content;
    {
        auto shard = found.bdm->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(item.combinedHash()));
        content = shard->content(item.combinedHash());
    }
    // The size of the file as it is opened for reading: nothing for one that
    // is gone or whose path leads out of its folder.
    auto opened = openIndexedDocument(found);
    // Null when opening was refused; "file_size" is then left out and no error is sent.
    const auto* file = std::get_if<processing::DocumentFile>(&opened);

    Json body;
    body["id"] = request.pathParameters.at("id");
    body["file_path"] = apiPathText(item.urlString());
    body["file_name"] = apiPathText(item.fileName());
    body["file_type"] = lowercasedPathExtension(item.urlString());
    if (file && !file->isFolder()) body["file_size"] = file->size();
    if (item.totalPageCount() >= 0) body["page_count"] = item.totalPageCount();
    body["processing_state"] = processingStateText(item.processingState());
    // Tells whether the store has an entry, so a stored empty text also counts as available.
    body["ocr_text_available"] = content.has_value();
    if (isAfterEpochSecond(item.fileCreatedDate())) body["created_at"] = formatApiDate(item.fileCreatedDate());
    body["modified_at"] = formatApiDate(item.fileModifiedDate());
    body["folder"] = folderRef(found.rootFolderUrlString);
    return ApiResponse::json(200, body);
}

// Tries the cheapest source first and draws only when nothing is stored. No picture at all gives
// 404, a failed PNG encoding 500.
ApiResponse DocumentHandler::thumbnail(const ApiRequest& request) const {
    auto document = documentOfRequest(request, context);
    if (auto* answer = std::get_if<ApiResponse>(&document)) return *answer;
    const auto& found = std::get<ApiDocumentLookup::Result>(document);

    const std::int64_t page = pageNumber(request);
    // Pages are asked for from 1 and stored from 0: page 3 becomes index 2, while 1, 0 and -5 all
    // become 0.
    const std::int64_t index = page <= 1 ? 0 : page - 1;
    const auto url = found.pimItem.url();
    // A page that may be drawn is drawn only from what was opened for the
    // document (IndexedDocumentFile); a file that is gone has nothing to draw.
    std::optional<processing::DocumentFile> opened;
    // Other file types are never opened, so for them `file` stays empty and only a stored picture
    // can be found.
    if (indexing::isTextFile(url) || processing::isDrawnAsPdf(url)) {
        auto opening = openIndexedDocumentIfPresent(found);
        if (const auto* refusal = std::get_if<UnreadableDocument>(&opening))
            return unreadableDocument(found.pimItem.urlString(), refusal->reason);
        // Empty when the file is gone, which is no error here: a stored thumbnail can still be
        // sent. `opened` owns the descriptor passed to drawThumbnail and must live until the
        // drawing is done.
        opened = std::move(std::get<std::optional<processing::DocumentFile>>(opening));
    }
    const fs::path file = opened ? opened->readable() : fs::path();
    // The stored thumbnail, else a PDF's page drawn in the PDF worker.
    auto image = processing::pageThumbnail(found.rootFolderUrlString, url, file, index, found.pimItem.totalPageCount());
    // A short text's page is drawn when asked for: indexing stores no picture of it.
    if (!image && indexing::isTextFile(url))
        if (auto drawn = processing::PimItemsProcessingText::drawThumbnail(
                url, opened ? opened->file.get() : -1, index,
                processing::SavePimImagesHelper(found.rootFolderUrlString).thumbnailWidth()))
            image = std::make_shared<const processing::Bitmap>(std::move(*drawn));
    if (!image)
        return ApiResponse::error(404, "not_found", "Thumbnail not available for page " + std::to_string(page));
    auto png = processing::pngData(*image);
    if (!png) return ApiResponse::error(500, "internal_error", "Failed to encode thumbnail as PNG");

    ApiResponse response;
    response.headers["Content-Type"] = "image/png";
    response.body = std::move(*png);
    return response;
}

// With a page number the answer holds exactly one entry, even an empty one; without it, only pages
// that have rectangles are listed.
ApiResponse DocumentHandler::ocrRects(const ApiRequest& request) const {
    auto document = documentOfRequest(request, context);
    if (auto* answer = std::get_if<ApiResponse>(&document)) return *answer;
    const auto& found = std::get<ApiDocumentLookup::Result>(document);
    const std::uint32_t hash = found.pimItem.combinedHash();
    auto& store = found.bdm->ocrRectsDatabaseBalancer();

    Json pages = Json::array();
    // A `page` that does not read as a number counts as absent and gives all pages, unlike in
    // thumbnail, where it means page 1.
    if (const auto page = queryNumber(request.query("page"))) {
        // Page 0 and below name no stored page: an empty page, as a read that found nothing.
        pages.push_back(ocrPage(*page, *page >= 1 ? store.ocrRects(hash, *page - 1) : std::unordered_set<OcrRect>{}));
    } else {
        // A count of zero or below still reads index 0, so rectangles stored for a document
        // without a known page count are found.
        const std::int64_t count = std::max<std::int64_t>(1, found.pimItem.totalPageCount());
        for (std::int64_t index = 0; index < count; ++index) {
            const auto rects = store.ocrRects(hash, index);
            // With three pages and rectangles at indexes 0 and 2, the answer lists pages 1 and 3.
            if (!rects.empty()) pages.push_back(ocrPage(index + 1, rects));
        }
    }
    Json body;
    body["id"] = request.pathParameters.at("id");
    body["pages"] = std::move(pages);
    return ApiResponse::json(200, body);
}

ApiResponse DocumentHandler::removeDocument(const ApiRequest& request) const {
    auto document = documentOfRequest(request, context);
    if (auto* answer = std::get_if<ApiResponse>(&document)) return *answer;
    remove(std::get<ApiDocumentLookup::Result>(document));
    Json body;
    body["message"] = "Document removed from index";
    return ApiResponse::json(200, body);
}

// Runs in two passes, so that a batch met by opening folders is turned away before its first
// removal. After that, a miss no longer stops the batch.
ApiResponse DocumentHandler::bulkDelete(const ApiRequest& request) const {
    auto decoded = decodeBulkDeleteBody(request.body);
    if (auto* refusal = std::get_if<ApiResponse>(&decoded)) return std::move(*refusal);
    // Refers into `decoded`, which must stay alive and unmoved until the last loop ends.
    const auto& ids = std::get<BulkDeleteBody>(decoded).ids;

    // While the folders are still opening, a document not found may be one
    // of theirs: then nothing is removed and the answer says "not yet".
    if (context.foldersOpening())
        for (const auto& id : ids)
            if (const auto hash = ApiDocumentLookup::readIdentifier(id);
                hash && !ApiDocumentLookup::resolve(*hash, *context.registry))
                return foldersStillOpening();
    Json removed = Json::array();
    Json notFound = Json::array();
    // Each entry lands in exactly one of the two lists, in the order and spelling of the request.
    // An unreadable id counts as not found, and the answer is 200 even when nothing was removed.
    for (const auto& id : ids) {
        const auto hash = ApiDocumentLookup::readIdentifier(id);
        const auto found = hash ? ApiDocumentLookup::resolve(*hash, *context.registry) : std::nullopt;
        if (!found) {
            notFound.push_back(id);
            continue;
        }
        remove(*found);
        removed.push_back(id);
    }
    Json body;
    body["removed"] = std::move(removed);
    body["not_found"] = std::move(notFound);
    return ApiResponse::json(200, body);
}

} // namespace trovix::api
