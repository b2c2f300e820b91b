/*
 * Opens an indexed document through its folder's manager and turns a refusal into the API's own
 * type, keeping whether the file is merely missing. The second function builds on the first for
 * callers that can go on without the file.
 */
#include "Trovix/api/documents/IndexedDocumentFile.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"

namespace trovix::api {

std::variant<processing::DocumentFile, UnreadableDocument> openIndexedDocument(const ApiDocumentLookup::Result& found) {
    auto opening = found.bdm->openDocumentFile(found.pimItem);
    if (auto* refusal = std::get_if<processing::RefusedDocumentFile>(&opening))
        return UnreadableDocument{refusal->refusal == processing::DocumentFileRefusal::missing,
                                  std::move(refusal->reason)};
    return std::move(std::get<processing::DocumentFile>(opening));
}

std::variant<std::optional<processing::DocumentFile>, UnreadableDocument>
openIndexedDocumentIfPresent(const ApiDocumentLookup::Result& found) {
    auto opening = openIndexedDocument(found);
    if (auto* refusal = std::get_if<UnreadableDocument>(&opening)) {
        // Only a missing file becomes an empty optional; other refusals are passed on, so callers
        // must test for both.
        if (refusal->missing) return std::nullopt;
        return std::move(*refusal);
    }
    return std::move(std::get<processing::DocumentFile>(opening));
}

ApiResponse unreadableDocument(const std::string& path, const std::string& reason) {
    return ApiResponse::error(404, "not_found", "The indexed file cannot be read at " + path + ": " + reason);
}

} // namespace trovix::api
