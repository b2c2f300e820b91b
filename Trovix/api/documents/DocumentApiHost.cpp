/*
 * Supplies the host's do-nothing defaults and the answers that depend on whether folders are still
 * opening. The context asks the host and the registry for that state, and documentNotFound uses it
 * to choose between a retry and a 404.
 */
#include "Trovix/api/documents/DocumentApiHost.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"

namespace trovix::api {

namespace {

/// A folder opens within a second or two of the start (its index loads).
constexpr int openingRetrySeconds = 1;

} // namespace

bool DocumentApiHost::addRootFolder(const std::filesystem::path&, indexing::RootFolderTypes) { return false; }

void DocumentApiHost::removeFolder(const SearchFolderEntry&) {}

std::vector<ApiMailHit> DocumentApiHost::searchMail(const std::string&, std::int64_t) const { return {}; }

std::vector<std::string> DocumentApiContext::searchFolderPaths() const {
    std::vector<std::string> paths;
    for (const auto& entry : host->searchFolders()) paths.push_back(entry.urlString);
    return paths;
}

bool DocumentApiContext::foldersOpening() const {
    // Either source is enough: the host may still be restoring its list, or a folder already
    // registered may still be loading.
    return host->restoringFolders() || registry->anyFolderOpening();
}

ApiResponse foldersStillOpening() {
    // The wait stands both in the message and in the retry value, and one constant feeds both so
    // that they can't disagree.
    return ApiResponse::retryLater("The searchable folders are still opening; try again in " +
                                       std::to_string(openingRetrySeconds) + " second",
                                   openingRetrySeconds);
}

ApiResponse documentNotFound(const DocumentApiContext& context) {
    // Checked before the 404, since a client could take "not found" as final although the
    // document's folder just hasn't opened yet.
    if (context.foldersOpening()) return foldersStillOpening();
    return ApiResponse::error(404, "not_found", "Document not found");
}

} // namespace trovix::api
