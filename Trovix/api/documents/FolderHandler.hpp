#pragma once
// The folder routes of the local API:
//   GET    /api/v1/folders               the searched sidebar entries
//   POST   /api/v1/folders               registers a granted folder {"path","type"?} → 201
//   DELETE /api/v1/folders/:id           takes a folder (or the mail source) out of the sidebar
//   GET    /api/v1/folders/:id/contents  a page of the folder's entries (offset, limit ≤ 500)
//   GET    /api/v1/folders/:id/stats     the folder's documents counted by processing state
//
// A folder is named by its folder_id: the FNV-1a hash of the path its
// sidebar entry stores (ApiDocumentLookup). Entries are objects
// {"id","path","name","type"} with type "ai" or "searchable".
//
// Adding a folder checks, before it answers, what would make the
// registration fail: the path (normalised first) must be one the user once
// chose in the application (it has a folder bookmark; else 403), an existing
// directory, and not a folder that can't be a root folder (home, Library,
// Documents for AI folders, "/" and system folders). A folder registered
// already keeps its kind: asked for as the other kind, the answer is 409 and
// nothing changes; asked for as its own kind, its entry is selected. Then
// the application registers it in the background and the answer is 201.
//
// The mail source's entry is listed like a folder but names no file: its
// contents are empty and its removal only drops its sidebar entry.
//
// A registered folder that another folder or a link took the place of
// (BalancedDataManager::rootFolderState) is not listed, scanned or written
// into until the user chooses it again: its contents, a rescan and an upload
// into it answer 409 (replacedFolderRefusal); a search of it alone, too.
//
// Until the start-up has registered the recorded folders
// (DocumentApiHost::restoringFolders), the list and a folder not found
// answer 503 with Retry-After: the folders are not known yet.
//
// Stateless; any thread.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace trovix::api {

struct FolderHandler {
    DocumentApiContext context;

    ApiResponse listFolders() const;
    ApiResponse addFolder(const ApiRequest& request) const;
    ApiResponse removeFolder(const ApiRequest& request) const;
    ApiResponse folderContents(const ApiRequest& request) const;
    ApiResponse folderStats(const ApiRequest& request) const;

    /// The first searched entry whose stored path hashes to the number
    /// `folderId` names; nothing for an invalid text or no match.
    std::optional<SearchFolderEntry> resolveFolder(std::string_view folderId) const;
    /// The entry of the request's `:id`, or the answer for a missing id (400
    /// "Missing folder ID") or an unknown one (404 "Folder not found").
    std::variant<SearchFolderEntry, ApiResponse> folderOfRequest(const ApiRequest& request) const;
    /// 409 for the registered folder `path` when another folder or a link
    /// took its place; nothing for any other folder.
    std::optional<ApiResponse> replacedFolderRefusal(const std::string& path) const;
    /// The 409 of replacedFolderRefusal, for a folder found replaced when it was opened.
    static ApiResponse replacedFolderConflict(const std::string& path);
};

} // namespace trovix::api
