#pragma once
// IndexedDocumentFile — how the document endpoints (text, thumbnail, export,
// download, metadata, and so the assistant's tools) reach the file of an
// indexed document: opened once, through its folder, by the folder's data
// manager (BalancedDataManager::openDocumentFile, processing/DocumentFile.hpp),
// and read only through that descriptor: libraries and the PDF worker get
// its descriptor path (readable()), which reaches the opened file whatever
// the names lead to by then.
//
// A file that is gone is told apart (`missing`): the text endpoint still
// answers from the index then. Any thread; nothing is kept.

#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/processing/DocumentFile.hpp"

#include <optional>
#include <string>
#include <variant>

namespace trovix::api {

/// Why a document's file is not read.
struct UnreadableDocument {
    bool missing = false; ///< nothing is at its path (any more)
    std::string reason;   ///< as the answer names it: "it lies outside its search folder", the system's text
};

/// Opens the file of `found` as described above.
std::variant<processing::DocumentFile, UnreadableDocument> openIndexedDocument(const ApiDocumentLookup::Result& found);
/// The same for a reader that does without a file that is gone: nothing then.
std::variant<std::optional<processing::DocumentFile>, UnreadableDocument>
openIndexedDocumentIfPresent(const ApiDocumentLookup::Result& found);

/// 404 "not_found" "The indexed file cannot be read at <path>: <reason>".
ApiResponse unreadableDocument(const std::string& path, const std::string& reason);

} // namespace trovix::api
