/*
 * Serves the folder routes by mapping ids and paths onto the host's search entries. Routes with an
 * id go through folderOfRequest, which yields either the entry or a finished error answer that the
 * route passes on. Adding works the other way round, from a path to a folder bookmark and then to
 * the host. Paths are compared in composed Unicode form, while the file system is given the
 * spelling found on disk or stored in the entry. Processing states come from the folder's manager
 * in the registry, which may be absent.
 */
#include "Trovix/api/documents/FolderHandler.hpp"

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/ProcessingStateNames.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;

// Applies when the request gives no readable limit; larger requests are cut to the maximum below
// instead of being refused.
constexpr std::int64_t defaultContentsLimit = 50;
constexpr std::int64_t maxContentsLimit = 500;

std::string folderIdText(std::string_view path) { return std::to_string(ApiDocumentLookup::folderId(path)); }

Json folderItem(const std::string& path, std::string_view type) {
    Json item;
    item["id"] = folderIdText(path);
    item["path"] = path;
    item["name"] = lastPathComponent(path);
    item["type"] = type;
    return item;
}

/// True when the user once chose `folder` in the application: a folder
/// bookmark resolves to it (paths compared in composed form).
/// The bookmarked folder whose composed path is `folder`, as it is written on
/// disk (its names may be decomposed); nothing when none is bookmarked.
std::optional<fs::path> grantedFolder(const std::string& folder) {
    // Only the bookmark's side is composed here, so `folder` must arrive composed. A bookmark
    // written as "e" plus a combining accent then matches a key holding the single character "é".
    SecurityBookmarks bookmarks;
    for (const auto& url : bookmarks.allBookmarkedUrls())
        if (ula::composedIfUtf8(url.string()) == folder) return url;
    return std::nullopt;
}

} // namespace

std::optional<SearchFolderEntry> FolderHandler::resolveFolder(std::string_view folderId) const {
    const auto wanted = ApiDocumentLookup::readIdentifier(folderId);
    if (!wanted) return std::nullopt;
    // The id is not stored anywhere here; it is hashed anew from each entry's path, so an entry
    // whose stored path changes in spelling also changes its id.
    for (const auto& entry : context.host->searchFolders())
        if (ApiDocumentLookup::folderId(entry.urlString) == *wanted) return entry;
    return std::nullopt;
}

std::variant<SearchFolderEntry, ApiResponse> FolderHandler::folderOfRequest(const ApiRequest& request) const {
    const auto it = request.pathParameters.find("id");
    if (it == request.pathParameters.end()) return ApiResponse::error(400, "bad_request", "Missing folder ID");
    auto entry = resolveFolder(it->second);
    // Asked only after the lookup failed, so a folder already registered is served even while
    // others are still being restored.
    if (!entry && context.host->restoringFolders()) return foldersStillOpening();
    if (!entry) return ApiResponse::error(404, "not_found", "Folder not found");
    return *entry;
}

std::optional<ApiResponse> FolderHandler::replacedFolderRefusal(const std::string& path) const {
    // A folder without a manager counts as not replaced, so callers go on and must cope with the
    // missing manager themselves.
    const auto manager = context.registry->managerForKey(path);
    if (!manager || manager->rootFolderState() != indexing::BalancedDataManager::RootFolderState::replaced)
        return std::nullopt;
    return replacedFolderConflict(path);
}

ApiResponse FolderHandler::replacedFolderConflict(const std::string& path) {
    return ApiResponse::error(409, "conflict",
                              "The folder " + path +
                                  " is no longer the folder chosen in Trovix: another folder or a link has taken its "
                                  "place. Nothing in it is read or written until the folder is chosen again in the "
                                  "app.");
}

ApiResponse FolderHandler::listFolders() const {
    // The recorded folders are listed once the start-up has registered them:
    // an empty list before that would say there are none.
    if (context.host->restoringFolders()) return foldersStillOpening();
    Json folders = Json::array();
    // Every kind other than an AI folder is given as "searchable", and that includes the mail
    // source.
    for (const auto& entry : context.host->searchFolders())
        folders.push_back(folderItem(entry.urlString, entry.kind == SearchFolderEntry::Kind::aiFolder ? "ai"
                                                                                                        : "searchable"));
    Json body;
    body["folders"] = std::move(folders);
    return ApiResponse::json(200, body);
}

ApiResponse FolderHandler::addFolder(const ApiRequest& request) const {
    auto decoded = decodeFolderAddBody(request.body);
    if (auto* refusal = std::get_if<ApiResponse>(&decoded)) return std::move(*refusal);
    const auto& [requestedPath, type] = std::get<FolderAddBody>(decoded);

    // The request's spelling is only the key; the folder is used as it is on disk.
    const std::string key = normalizedPath(requestedPath);
    // From here on `key` serves only for comparing and `path` for everything that touches the
    // folder. The bookmark is looked up first, so a path the user never chose gets the same 403
    // whether or not it exists.
    const auto granted = grantedFolder(key);
    if (!granted)
        return ApiResponse::error(403, "forbidden",
                                  "No security bookmark for this path. Add the folder via the app UI first.");
    const std::string path = granted->string();
    if (!ula::isPlainDirectory(path))
        return ApiResponse::error(400, "bad_request", "No folder exists at " + path + ".");
    // `type` is optional, and an empty optional never equals "ai", so a request without a type
    // adds a searchable folder.
    const auto folderType =
        type == "ai" ? indexing::RootFolderTypes::aiFolder : indexing::RootFolderTypes::searchableFolder;
    // The refusal depends on the kind: a folder may be barred as an AI folder yet accepted as a
    // searchable one, so the kind must be settled before this call.
    if (auto refusal =
            indexing::RootfolderManager::rootFolderRefusal(path, folderType == indexing::RootFolderTypes::aiFolder))
        return ApiResponse::error(400, "bad_request", *refusal);
    // A registered folder keeps its kind: asked for as the other kind, the
    // answer says so and nothing changes (a 201 would claim a kind the
    // folder does not have).
    const bool wantsAi = folderType == indexing::RootFolderTypes::aiFolder;
    for (const auto& entry : context.host->searchFolders()) {
        if (!entry.isFolder() || ula::composedIfUtf8(entry.urlString) != key) continue;
        const bool isAi = entry.kind == SearchFolderEntry::Kind::aiFolder;
        // The same kind is no conflict: the loop ends and addRootFolder is still called, so asking
        // again for a registered folder can answer 201 like the first time.
        if (isAi == wantsAi) break;
        return ApiResponse::error(409, "conflict",
                                  isAi ? "The folder is already registered as an AI folder; remove it first to add "
                                         "it as a searchable folder."
                                       : "The folder is already registered as a searchable folder; remove it first "
                                         "to add it as an AI folder.");
    }
    if (!context.host->addRootFolder(path, folderType))
        return ApiResponse::error(500, "internal_error", "The application could not start adding the folder.");
    // The id is hashed from the on-disk spelling handed to addRootFolder, not from the request's,
    // since later lookups hash the stored path.
    return ApiResponse::json(201, folderItem(path, type.value_or("searchable")));
}

ApiResponse FolderHandler::removeFolder(const ApiRequest& request) const {
    auto folder = folderOfRequest(request);
    if (auto* answer = std::get_if<ApiResponse>(&folder)) return *answer;
    // The whole entry is passed on, not just its path, so the host can tell the mail source from a
    // folder.
    context.host->removeFolder(std::get<SearchFolderEntry>(folder));
    Json body;
    body["message"] = "Folder removed";
    return ApiResponse::json(200, body);
}

ApiResponse FolderHandler::folderContents(const ApiRequest& request) const {
    auto folder = folderOfRequest(request);
    if (auto* answer = std::get_if<ApiResponse>(&folder)) return *answer;
    const auto& entry = std::get<SearchFolderEntry>(folder);
    // Must come before the listing, or the entries of whatever now stands in the folder's place
    // would be read.
    if (auto refusal = entry.isFolder() ? replacedFolderRefusal(entry.urlString) : std::nullopt) return *refusal;

    std::vector<fs::path> entries;
    // The mail source and a directory that cannot be listed both leave `entries` empty, and the
    // answer is then a 200 with a total of 0.
    if (entry.isFolder())
        if (auto listing = ula::directoryContents(entry.urlString)) entries = std::move(*listing);
    std::vector<std::pair<std::string, fs::path>> keyed;
    keyed.reserve(entries.size());
    for (auto& e : entries) keyed.emplace_back(ula::composedIfUtf8(ula::lowercased(e.filename().string())), e);
    // The keys are built once per entry, not in each comparison. Names that differ only in case
    // have equal keys and keep the order of the listing.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Negative numbers count as 0: nothing skipped, nothing listed.
    const std::int64_t offset = std::max<std::int64_t>(0, queryNumber(request.query("offset")).value_or(0));
    const std::int64_t limit = std::clamp<std::int64_t>(
        queryNumber(request.query("limit")).value_or(defaultContentsLimit), 0, maxContentsLimit);
    const auto total = static_cast<std::int64_t>(keyed.size());

    const auto manager = entry.isFolder() ? context.registry->managerForKey(entry.urlString) : nullptr;
    Json items = Json::array();
    // With 120 entries, offset 100 and limit 50 this gives entries 100 to 119. An offset past the
    // end starts at `total` and lists nothing. Testing i - offset avoids the sum offset + limit,
    // which could overflow for a huge offset.
    for (std::int64_t i = std::min(offset, total); i < total && i - offset < limit; ++i) {
        const fs::path& url = keyed[static_cast<std::size_t>(i)].second;
        const std::string composed = ula::composedIfUtf8(url.string());
        Json item;
        // Entries the manager does not know, such as files not indexed, are still listed, but
        // without id and processing state. The lookup takes the composed path, while the directory
        // test below uses the path as listed.
        if (manager)
            if (auto stored = manager->itemForUrl(composed)) {
                item["id"] = std::to_string(stored->combinedHash());
                item["processing_state"] = apiProcessingStateName(stored->processingState());
            }
        item["file_name"] = apiPathText(ula::composedIfUtf8(url.filename().string()));
        item["file_path"] = apiPathText(composed);
        item["is_directory"] = ula::isPlainDirectory(url);
        items.push_back(std::move(item));
    }

    Json body;
    // The lookup cannot throw, because folderOfRequest has already found this parameter.
    body["folder_id"] = request.pathParameters.at("id");
    body["path"] = entry.urlString;
    body["items"] = std::move(items);
    body["total_count"] = total;
    return ApiResponse::json(200, body);
}

ApiResponse FolderHandler::folderStats(const ApiRequest& request) const {
    auto folder = folderOfRequest(request);
    if (auto* answer = std::get_if<ApiResponse>(&folder)) return *answer;
    const auto& entry = std::get<SearchFolderEntry>(folder);
    const auto manager = entry.isFolder() ? context.registry->managerForKey(entry.urlString) : nullptr;
    // Without a manager the answer carries default counts instead of an error. Nothing is read
    // from the directory, so there is no check for a replaced folder here.
    const auto counts = manager ? apiStateCounts(manager->processingStateCounts()) : ApiStateCounts{};
    Json body;
    body["folder_id"] = request.pathParameters.at("id");
    body["total_files"] = counts.total;
    body["by_state"] = counts.byName;
    return ApiResponse::json(200, body);
}

} // namespace trovix::api
