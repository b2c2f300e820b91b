#pragma once
// File upload and download through the local API:
//   POST /api/v1/documents/upload?folder_id=&filename=[&subpath=][&if_exists=rename|fail]
//        body: the file's bytes (at most 100 MiB) → 201 {"document_id","file_path",
//        "file_name","folder_id","size","sha256","renamed","processing_state","note"}
//   GET  /api/v1/documents/:id/file → the bytes, with Content-Type,
//        Content-Disposition and X-Content-SHA256; sent from the open file as
//        the client takes them, never held whole
// Both work only while file transfer is switched on in the settings (else 403).
// The server checks an upload's head with checkUploadHead() before it reads
// the body, and hands the body over as a temporary file.
//
// An upload goes only into a searchable folder of the sidebar (never an AI
// folder, never the mail source) under the rules of DocumentFileTransfer;
// then it waits up to `indexWait` seconds, looking every 0.25 s on the
// shared scheduler, for the folder's watcher to index the file. A download
// serves only a regular file opened through the folder the document is
// registered in, never through a link (IndexedDocumentFile).
//
// The assistant tools call storeUpload and loadOriginal directly. Stateless;
// any thread.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace trovix::api {

struct DocumentFileHandler {
    /// The file of an indexed document as read for a download.
    struct Original {
        std::string data;
        std::filesystem::path fileUrl;
        std::string documentId; ///< as the caller passed it
    };
    /// The file of an indexed document, open and checked, not read yet.
    struct OpenedOriginal {
        std::shared_ptr<const ApiFileBody> file;
        std::filesystem::path fileUrl;
    };

    /// What an upload asks for, read from its query.
    struct UploadRequest {
        std::string folderId;
        std::string fileName;
        std::optional<std::string> subpath;
        bool failIfExists = false;
    };
    /// Where an upload that passed every check goes.
    struct UploadPlan {
        SearchFolderEntry folder;
        std::string fileName;                 ///< validated
        std::vector<std::string> subfolders;  ///< validated, below the folder
    };
    /// Writes the content into the target directory under the name.
    using StoreContent = std::function<DocumentFileTransfer::StoredFile(const DocumentFileTransfer::TargetDirectory&,
                                                                        const std::string& name)>;

    DocumentApiContext context;
    /// Seconds an upload waits for its document to appear in the index.
    double indexWait = 4.0;

    ApiResponse upload(const ApiRequest& request) const;
    /// The refusal upload() would give a body of `announced` bytes, from the
    /// head alone (gate, query, folder, name, type, subpath, size); nothing
    /// when it would take it. Reads no file; quick.
    std::optional<ApiResponse> checkUploadHead(const ApiRequest& request, std::uint64_t announced) const;
    ApiResponse download(const ApiRequest& request) const;

    /// Stores `content` as `fileName` in the searchable folder `folderId`
    /// (201), or the error answer.
    ApiResponse storeUpload(const std::string& folderId, const std::string& fileName,
                            const std::optional<std::string>& subpath, bool failIfExists, std::string_view content,
                            std::int64_t limit) const;
    /// The indexed document's file, read whole, or the error answer.
    std::variant<Original, ApiResponse> loadOriginal(const std::string& documentId) const;
    /// The indexed document's file opened for reading (a regular file inside
    /// its folder, links resolved after opening, within the download limit),
    /// or the error answer.
    std::variant<OpenedOriginal, ApiResponse> openOriginal(const std::string& documentId) const;

    /// The searchable or AI folder entry `folderId` names (not the mail source).
    std::optional<SearchFolderEntry> findSearchFolder(std::string_view folderId) const;
    /// The indexed document of `file` in the folder `folderPath`, waited for
    /// up to `seconds`; nothing when it doesn't appear in time.
    std::optional<PimItem> waitForIndexedItem(const std::filesystem::path& file, const std::string& folderPath,
                                              double seconds) const;
    /// The searchable and AI folders of the sidebar, each opened only while
    /// it is the folder that was chosen (indexing::chosenFolderRoot).
    std::vector<platform::AllowedRoot> registeredFolders() const;
    /// Where the tools may save a file: the registered folders and the home
    /// folder (opened as itself).
    std::vector<platform::AllowedRoot> saveRoots() const;

    static ApiResponse errorResponse(const DocumentFileTransfer::TransferError& error);

private:
    std::variant<UploadRequest, ApiResponse> uploadRequestOf(const ApiRequest& request) const;
    /// The checks before anything is written, in the order of their answers.
    std::variant<UploadPlan, ApiResponse> planUpload(const UploadRequest& upload, std::int64_t size,
                                                     std::int64_t limit) const;
    ApiResponse storeUpload(const UploadRequest& upload, std::int64_t size, std::int64_t limit,
                            const StoreContent& write) const;
};

} // namespace trovix::api
