#pragma once
// IndexedDocumentFile — the one way the document endpoints (text, thumbnail,
// export, download, and so the assistant's tools) reach the file of an
// indexed document. It is opened once, through its folder:
//   (1) the folder itself, as itself (never through a link at its path) and
//       checked on the descriptor to be the folder that was chosen
//       (BalancedDataManager::openRootFolder);
//   (2) from there the document's names one at a time, never through a link
//       (platform::openBeneath): a link anywhere below the folder, a name that
//       leads out or a path that doesn't lie below it is refused;
//   (3) only a regular file, or a folder (an ".rtfd" package), is taken, and
//       it is opened without blocking, so a pipe under a document's name
//       never stalls a request.
// What was opened is then judged and read only through its descriptor:
// libraries and the PDF worker get its descriptor path (readable()), which
// reaches the opened file whatever the names lead to by then.
//
// A file that is gone is told apart (`missing`): the text endpoint still
// answers from the index then. Any thread; nothing is kept.

#include "Platform/DirectoryHandles.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace trovix::api {

struct OpenedDocument {
    platform::UniqueFd file;
    struct stat status {};
    /// The name under which readers open it (platform::descriptorPath).
    std::filesystem::path readable() const { return platform::descriptorPath(file.get()); }
};

/// Why a document's file is not read.
struct UnreadableDocument {
    bool missing = false; ///< nothing is at its path (any more)
    std::string reason;   ///< as the answer names it: "it lies outside its search folder", the system's text
};

/// Opens the file of `found` as described above.
std::variant<OpenedDocument, UnreadableDocument> openIndexedDocument(const ApiDocumentLookup::Result& found);
/// The same for a reader that does without a file that is gone: nothing then.
std::variant<std::optional<OpenedDocument>, UnreadableDocument>
openIndexedDocumentIfPresent(const ApiDocumentLookup::Result& found);

/// 404 "not_found" "The indexed file cannot be read at <path>: <reason>".
ApiResponse unreadableDocument(const std::string& path, const std::string& reason);

} // namespace trovix::api
