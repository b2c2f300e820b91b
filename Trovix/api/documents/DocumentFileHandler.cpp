/*
 * Answers the upload and download requests for documents and offers the same steps to callers that
 * bring their content in memory. An upload passes from query parsing through a plan, which holds
 * the checks made before writing, to a writer callback that stores the bytes; then the code polls
 * the folder's manager for the new item and builds a 201 answer. A download resolves an ID to an
 * indexed document, opens it once and works from that open file. Steps that can fail return a
 * variant of result or finished error response, so callers pass the response on unchanged.
 * TransferError exceptions from the storing code are turned into responses here.
 */
#include "Trovix/api/documents/DocumentFileHandler.hpp"

#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/FolderHandler.hpp"
#include "Trovix/api/documents/IndexedDocumentFile.hpp"
#include "Trovix/api/documents/ProcessingStateNames.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/indexing/ChosenFolder.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "UlaTools/Utf8.hpp"

#include <cerrno>
#include <future>
#include <memory>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
using DocumentFileTransfer::TransferError;

// Pause between two looks at the index. With the default wait of 4.0 seconds an upload looks about
// 17 times: at 0, 0.25, 0.5 and so on up to 4.0.
constexpr auto pollInterval = std::chrono::milliseconds(250);

ApiResponse disabled() { return ApiResponse::error(403, "forbidden", DocumentFileTransfer::disabledMessage()); }

/// Sleeps on the scheduler's clock, so a manual clock steps it.
void sleepOn(platform::Scheduler& scheduler, platform::Duration duration) {
    // The promise is shared because the callback may still be inside set_value() when the waiting
    // thread wakes and leaves this function. The callback's own share keeps the promise alive
    // until it has finished.
    auto woken = std::make_shared<std::promise<void>>();
    auto done = woken->get_future();
    scheduler.after(duration, [woken] { woken->set_value(); });
    done.wait();
}

} // namespace

// Maps a storing error to its HTTP answer. The error's own message goes to the client as it is, so
// the wording in DocumentFileTransfer is what API users read.
ApiResponse DocumentFileHandler::errorResponse(const TransferError& error) {
    using C = TransferError::Case;
    // There is no default branch, so a compiler that warns about unhandled enum values can point
    // here when a case is added.
    switch (error.errorCase()) {
    case C::writeFailed: return ApiResponse::error(500, "internal_error", error.message());
    case C::alreadyExists: return ApiResponse::error(409, "conflict", error.message());
    case C::tooLarge: return ApiResponse::error(413, "payload_too_large", error.message());
    // These share one answer because the request itself has to change before a retry can succeed.
    case C::invalidFilename:
    case C::invalidSubpath:
    case C::unsupportedFileType:
    case C::outsideFolder:
    case C::invalidSavePath:
    case C::emptyContent:
    case C::invalidBase64: return ApiResponse::error(400, "bad_request", error.message());
    }
    // Reached when an error case has no branch above. It ends the process, so a new case needs its
    // status here as well.
    std::abort();
}

// Finds a folder by computing the ID of each entry's path and comparing it with the wanted one.
// The first match decides: if that entry is not a folder or its path is not absolute, the result
// is empty and the search does not go on.
std::optional<SearchFolderEntry> DocumentFileHandler::findSearchFolder(std::string_view folderId) const {
    const auto wanted = ApiDocumentLookup::readIdentifier(folderId);
    if (!wanted) return std::nullopt;
    for (const auto& entry : context.host->searchFolders())
        if (ApiDocumentLookup::folderId(entry.urlString) == *wanted)
            return entry.isFolder() && fs::path(entry.urlString).is_absolute() ? std::optional(entry) : std::nullopt;
    return std::nullopt;
}

// Polls the folder's manager on the calling thread until the item shows up or the deadline passes.
// Without a manager for the folder it returns at once, since waiting could not produce an item.
std::optional<PimItem> DocumentFileHandler::waitForIndexedItem(const fs::path& file, const std::string& folderPath,
                                                               double seconds) const {
    const auto manager = context.registry->managerForKey(folderPath);
    if (!manager) return std::nullopt;
    // The lookup uses the composed form of the path, as storeUpload() does when it asks for the
    // document's identity. Both must use the same form, or one file could be known under two keys.
    const std::string key = ula::composedIfUtf8(file.string());
    auto& scheduler = *context.scheduler;
    // The deadline is fixed once and read from the scheduler's clock, the same clock sleepOn()
    // waits on. Mixing in another clock would break the wait under a manual one.
    const auto deadline = scheduler.clock().now() + platform::seconds(seconds);
    for (;;) {
        // The look comes before the deadline test, so a wait of zero seconds still looks once and
        // the last sleep is followed by another look.
        if (auto item = manager->itemForUrl(key)) return item;
        if (scheduler.clock().now() >= deadline) return std::nullopt;
        sleepOn(scheduler, pollInterval);
    }
}

std::vector<platform::AllowedRoot> DocumentFileHandler::registeredFolders() const {
    std::vector<platform::AllowedRoot> folders;
    for (const auto& entry : context.host->searchFolders())
        if (entry.isFolder()) folders.push_back(indexing::chosenFolderRoot(*context.registry, entry.urlString));
    return folders;
}

std::vector<platform::AllowedRoot> DocumentFileHandler::saveRoots() const {
    auto roots = registeredFolders();
    roots.push_back(platform::rootAtItsPath(platform::paths::home()));
    return roots;
}

// Reads the query into an UploadRequest. The names are passed on as they came; planUpload()
// validates them. The settings gate comes first, so a switched-off transfer answers 403 even when
// parameters are missing too.
std::variant<DocumentFileHandler::UploadRequest, ApiResponse>
DocumentFileHandler::uploadRequestOf(const ApiRequest& request) const {
    if (!DocumentFileTransfer::isEnabled(*context.settings)) return disabled();
    const auto folderId = request.query("folder_id");
    if (!folderId || folderId->empty())
        return ApiResponse::error(
            400, "bad_request",
            "Missing query parameter `folder_id` (from GET /api/v1/folders), e.g. POST "
            "/api/v1/documents/upload?folder_id=123&filename=report.pdf with the file's bytes as the body.");
    const auto fileName = request.query("filename");
    if (!fileName || fileName->empty())
        return ApiResponse::error(400, "bad_request",
                                  "Missing query parameter `filename`, e.g. POST /api/v1/documents/upload?folder_id=" +
                                      *folderId + "&filename=report.pdf with the file's bytes as the body.");
    // Renaming is the default. A missing or empty if_exists leaves it in place, and the comparison
    // ignores ASCII case, so "FAIL" works like "fail".
    bool failIfExists = false;
    if (const auto ifExists = request.query("if_exists"); ifExists && !ifExists->empty()) {
        const std::string choice = asciiLowercased(*ifExists);
        if (choice == "fail") failIfExists = true;
        else if (choice != "rename")
            return ApiResponse::error(400, "bad_request", "`if_exists` must be 'rename' (default) or 'fail'.");
    }
    return UploadRequest{*folderId, *fileName, request.query("subpath"), failIfExists};
}

// Runs the same two steps as upload(), with the announced size in place of the real one, so both
// give the same refusals in the same order. Keep new checks in those shared steps rather than in
// one of the callers.
std::optional<ApiResponse> DocumentFileHandler::checkUploadHead(const ApiRequest& request,
                                                                std::uint64_t announced) const {
    auto asked = uploadRequestOf(request);
    if (auto* answer = std::get_if<ApiResponse>(&asked)) return std::move(*answer);
    const auto& upload = std::get<UploadRequest>(asked);
    auto plan = planUpload(upload, static_cast<std::int64_t>(announced), DocumentFileTransfer::restUploadLimit);
    if (auto* answer = std::get_if<ApiResponse>(&plan)) return std::move(*answer);
    return std::nullopt;
}

// Takes the body from the temporary file if the server supplied one, otherwise from memory. The
// plan is made again here, because settings and folders may have changed since the head was
// checked.
ApiResponse DocumentFileHandler::upload(const ApiRequest& request) const {
    auto asked = uploadRequestOf(request);
    if (auto* answer = std::get_if<ApiResponse>(&asked)) return std::move(*answer);
    const auto& upload = std::get<UploadRequest>(asked);
    // The writer captures by reference, which works because storeUpload() calls it before
    // returning.
    if (const auto& file = request.bodyFile)
        return storeUpload(upload, static_cast<std::int64_t>(file->size()), DocumentFileTransfer::restUploadLimit,
                           [&](const DocumentFileTransfer::TargetDirectory& target, const std::string& name) {
                               return DocumentFileTransfer::store(*file, target, name, upload.failIfExists);
                           });
    // A request without a body becomes an empty view of size 0, which planUpload() refuses as
    // empty content.
    return storeUpload(upload.folderId, upload.fileName, upload.subpath, upload.failIfExists,
                       request.body ? std::string_view(*request.body) : std::string_view(),
                       DocumentFileTransfer::restUploadLimit);
}

std::variant<DocumentFileHandler::UploadPlan, ApiResponse>
DocumentFileHandler::planUpload(const UploadRequest& upload, std::int64_t size, std::int64_t limit) const {
    // Repeated here because the public storeUpload() arrives without passing through
    // uploadRequestOf().
    if (!DocumentFileTransfer::isEnabled(*context.settings)) return disabled();
    const auto folder = findSearchFolder(upload.folderId);
    // While folders are still being restored an unknown ID proves nothing yet, so this answer has
    // to come before the 404.
    if (!folder && context.host->restoringFolders()) return foldersStillOpening();
    if (!folder)
        return ApiResponse::error(404, "not_found",
                                  "Search folder " + upload.folderId +
                                      " not found. list_folders (GET /api/v1/folders) lists the IDs.");
    // findSearchFolder() returns AI folders too, so they have to be turned away here.
    if (folder->kind == SearchFolderEntry::Kind::aiFolder)
        return ApiResponse::error(400, "bad_request",
                                  "Folder " + upload.folderId + " is an AI folder. Uploads go into search folders only.");
    if (auto refusal = FolderHandler{context}.replacedFolderRefusal(folder->urlString)) return std::move(*refusal);
    try {
        // Braced initialisers are evaluated from left to right, so a bad file name is reported
        // before a bad subpath, and both before a problem with the size.
        UploadPlan plan{*folder, DocumentFileTransfer::validateFileName(upload.fileName),
                        DocumentFileTransfer::validateSubpath(upload.subpath)};
        if (size == 0) throw TransferError::emptyContent();
        // The limit itself is still allowed; one byte more is refused.
        if (size > limit) throw TransferError::tooLarge(size, limit);
        return plan;
    } catch (const TransferError& error) {
        return errorResponse(error);
    }
}

ApiResponse DocumentFileHandler::storeUpload(const std::string& folderId, const std::string& fileName,
                                             const std::optional<std::string>& subpath, bool failIfExists,
                                             std::string_view content, std::int64_t limit) const {
    const UploadRequest upload{folderId, fileName, subpath, failIfExists};
    return storeUpload(upload, static_cast<std::int64_t>(content.size()), limit,
                       [&](const DocumentFileTransfer::TargetDirectory& target, const std::string& name) {
                           return DocumentFileTransfer::store(content, target, name, failIfExists);
                       });
}

// The common path of both kinds of upload: plan, open the folder, resolve the target, write, wait
// for the index, answer. The writer runs after the checks have passed and gets the validated name,
// not the requested one.
ApiResponse DocumentFileHandler::storeUpload(const UploadRequest& upload, std::int64_t size, std::int64_t limit,
                                             const StoreContent& write) const {
    auto planned = planUpload(upload, size, limit);
    if (auto* answer = std::get_if<ApiResponse>(&planned)) return std::move(*answer);
    const auto& plan = std::get<UploadPlan>(planned);
    const auto& folder = plan.folder;

    DocumentFileTransfer::StoredFile stored;
    try {
        // The folder as it was chosen; one that another folder or a link took
        // the place of since the plan was made answers as it would have then.
        auto root = indexing::openChosenFolder(*context.registry, folder.urlString);
        // errno has to be read directly after the opening, before another call can change it.
        // Other failures leave the root empty and are reported by resolveTargetDirectory().
        if (!root && errno == EXDEV) return FolderHandler::replacedFolderConflict(folder.urlString);
        const auto target = DocumentFileTransfer::resolveTargetDirectory(std::move(root), folder.urlString,
                                                                         plan.subfolders, upload.subpath.value_or(""));
        stored = write(target, plan.fileName);
    } catch (const TransferError& error) {
        return errorResponse(error);
    } catch (const std::exception& error) {
        return ApiResponse::error(500, "internal_error", std::string("Could not store the file: ") + error.what());
    }

    // The file is already in place here, so running out of time is no error: the answer stays 201
    // and gives the state as "queued".
    const auto item = waitForIndexedItem(stored.fileUrl, folder.urlString, indexWait);
    context.host->requestListReload();

    // Not indexed yet: the identity its folder gives it (handed out now, so
    // the indexing finds it taken for this file).
    std::uint32_t identity = item ? item->combinedHash() : combinedHash(stored.fileUrl, std::nullopt);
    // The manager is asked only if the item was not found. Without a manager the hash computed
    // above stays as the ID.
    if (const auto manager = item ? nullptr : context.registry->managerForKey(folder.urlString))
        identity = manager->documentIdentity(ula::composedIfUtf8(stored.fileUrl.string()), identity);

    Json body;
    body["document_id"] = std::to_string(identity);
    body["file_path"] = apiPathText(stored.fileUrl.string());
    body["file_name"] = apiPathText(stored.fileUrl.filename().string());
    body["folder_id"] = upload.folderId;
    body["size"] = stored.bytes;
    body["sha256"] = stored.sha256;
    body["renamed"] = stored.renamed;
    body["processing_state"] = item ? apiProcessingStateName(item->processingState()) : "queued";
    body["note"] = item ? "Stored and indexed. Text recognition may still be running; get_document_metadata shows "
                          "the processing state."
                        : "The file is stored; Trovix has not picked it up yet. Check get_document_by_path with "
                          "file_path in a few seconds, then get_document_metadata for the processing state.";
    return ApiResponse::json(201, body);
}

// Resolves the ID and opens the document. The checks below use the status that came with the open
// file, so they describe the file that will be read and not whatever the path names later.
std::variant<DocumentFileHandler::OpenedOriginal, ApiResponse>
DocumentFileHandler::openOriginal(const std::string& documentId) const {
    if (!DocumentFileTransfer::isEnabled(*context.settings)) return disabled();
    const auto hash = ApiDocumentLookup::readIdentifier(documentId);
    if (!hash) return ApiResponse::error(400, "bad_request", "Invalid document ID");
    const auto found = ApiDocumentLookup::resolve(*hash, *context.registry);
    if (!found) return documentNotFound(context);
    const std::string& path = found->pimItem.urlString();

    auto opening = openIndexedDocument(*found);
    if (auto* refusal = std::get_if<UnreadableDocument>(&opening)) return unreadableDocument(path, refusal->reason);
    auto& opened = std::get<processing::DocumentFile>(opening);
    const struct stat& status = opened.status;
    if (!S_ISREG(status.st_mode)) return unreadableDocument(path, "it is not a regular file");
    if (status.st_size > DocumentFileTransfer::downloadLimit) {
        std::string message = TransferError::tooLarge(status.st_size, DocumentFileTransfer::downloadLimit).message();
        // Cuts the last sentence off the shared message, since it makes no sense for a download.
        // This relies on tooLarge() ending in exactly this text.
        message.erase(message.size() - std::string_view(" Nothing was written.").size());
        return ApiResponse::error(413, "payload_too_large", message);
    }
    return OpenedOriginal{std::make_shared<const ApiFileBody>(std::move(opened.file), status), path};
}

// Reads the whole file into memory for callers that need the content in one piece; download()
// streams it instead.
std::variant<DocumentFileHandler::Original, ApiResponse>
DocumentFileHandler::loadOriginal(const std::string& documentId) const {
    auto opened = openOriginal(documentId);
    if (auto* answer = std::get_if<ApiResponse>(&opened)) return std::move(*answer);
    const auto& original = std::get<OpenedOriginal>(opened);
    Original loaded{std::string(), original.fileUrl, documentId};
    loaded.data.reserve(static_cast<std::size_t>(original.file->size()));
    // The length read so far is the next offset, so short chunks are no problem. With full chunks,
    // 150000 bytes are read at offsets 0, 65536 and 131072.
    while (loaded.data.size() < original.file->size()) {
        auto chunk = original.file->read(loaded.data.size(), 65536);
        if (!chunk) return unreadableDocument(original.fileUrl.string(), "it changed while it was read");
        loaded.data += *chunk;
    }
    return loaded;
}

ApiResponse DocumentFileHandler::download(const ApiRequest& request) const {
    // Asked before the ID is looked at, so a switched-off transfer answers 403 even for a request
    // without an ID.
    if (!DocumentFileTransfer::isEnabled(*context.settings)) return disabled();
    const auto id = request.pathParameters.find("id");
    if (id == request.pathParameters.end()) return ApiResponse::error(400, "bad_request", "Invalid document ID");
    auto opened = openOriginal(id->second);
    if (auto* answer = std::get_if<ApiResponse>(&opened)) return std::move(*answer);
    auto& original = std::get<OpenedOriginal>(opened);

    // The digest goes into a header, so the file is read once for it here and
    // again, chunk by chunk, while the server sends it; never held whole.
    const auto digest = DocumentFileTransfer::sha256HexOf(*original.file);
    if (!digest) return unreadableDocument(original.fileUrl.string(), "it changed while it was read");

    ApiResponse response;
    response.headers["Content-Type"] = DocumentFileTransfer::mimeType(original.fileUrl);
    response.headers["Content-Disposition"] =
        DocumentFileTransfer::contentDisposition(original.fileUrl.filename().string());
    response.headers["X-Content-SHA256"] = *digest;
    // The response takes over the share of the open file, so the bytes sent come from the same
    // file the digest was computed from.
    response.fileBody = std::move(original.file);
    return response;
}

} // namespace trovix::api
