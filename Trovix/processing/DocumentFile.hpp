#pragma once
// DocumentFile — the one way the bytes of a document of a searchable folder
// are reached, for processing and for display (detail pane, Quick Look,
// thumbnails, the document routes). The file is opened once, through its
// folder, and read only through that descriptor:
//   (1) the folder is opened as itself, never through a link at its path; its
//       data manager also checks on the descriptor that it is still the
//       folder that was chosen (BalancedDataManager::openDocumentFile);
//   (2) below it the document's names are opened one at a time, never through
//       a link (platform::openBeneath); a name stored composed that is
//       written decomposed on disk is found by its composed form (asked only
//       for a name with a character that has a decomposition; a folder's
//       spellings are read once per state of the folder and kept for the
//       next opens, so a walk reads each folder once);
//   (3) only a regular file, or the folder of an ".rtfd" package, is taken,
//       opened without blocking, so a pipe under a document's name stalls
//       nobody.
// Our own readers read the descriptor; libraries and helper programs that take
// a path get its descriptor path (readable()), which reaches the opened file
// whatever the document's names lead to by then; the PDF worker is handed the
// descriptor itself.
//
// A document whose path leads anywhere else (a link in its place or in place
// of a folder on its way, a device, a pipe) is `notInFolder`: like a link the
// walk finds, it is no file of the folder, and nothing of it is read.
// Any thread; only the spellings of (2) are kept, for a few dozen folders.

#include "Platform/DirectoryHandles.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

namespace trovix::processing {

/// A document's file, open for reading.
struct DocumentFile {
    platform::UniqueFd file;
    struct stat status {};
    /// The document's path with its names as they are written on disk (they
    /// may be decomposed where the stored path is composed).
    std::filesystem::path onDisk;

    /// The name under which libraries and helper programs open exactly this
    /// file (platform::descriptorPath); valid while the DocumentFile lives.
    std::filesystem::path readable() const { return platform::descriptorPath(file.get()); }
    bool isFolder() const { return S_ISDIR(status.st_mode); }
    std::int64_t size() const { return static_cast<std::int64_t>(status.st_size); }
};

/// Why a document's file is not read.
enum class DocumentFileRefusal {
    missing,        ///< nothing is at its path (any more), or its folder is unreachable
    folderReplaced, ///< its folder is no longer the folder that was chosen
    notInFolder,    ///< its path leads to something other than a file of its folder
    failed,         ///< the system refused the open (permissions, descriptors, I/O)
};

struct RefusedDocumentFile {
    DocumentFileRefusal refusal = DocumentFileRefusal::failed;
    /// As a reply names it: "it lies outside its search folder", "it is not a
    /// regular file", "its search folder is no longer the folder that was
    /// chosen", or the system's text.
    std::string reason;
};

using DocumentFileOpening = std::variant<DocumentFile, RefusedDocumentFile>;
/// How a reader opens the file of a document (`item`), as described above.
using OpenDocumentFile = std::function<DocumentFileOpening(const PimItem& item)>;

/// Steps (2) and (3) for the document `urlString` (its stored, composed path)
/// below `root`, the open folder at `rootFolderUrl` whose composed path is
/// `rootFolderKey`.
DocumentFileOpening openDocumentBelow(int root, const std::filesystem::path& rootFolderUrl,
                                      const std::string& rootFolderKey, const std::string& urlString);
/// All three steps for the document `urlString` of the folder at
/// `rootFolderUrl`, which is opened by its path as itself; there is no record
/// here of which folder was chosen: readers of a registered folder go through
/// its data manager.
DocumentFileOpening openDocumentFile(const std::filesystem::path& rootFolderUrl, const std::string& rootFolderKey,
                                     const std::string& urlString);
/// The same for `item` in its root folder.
DocumentFileOpening openDocumentFile(const PimItem& item);
/// `open`, or where it is null openDocumentFile(item): for readers that are
/// handed a folder registry's opener, and do without one in tests.
OpenDocumentFile orThroughRootFolder(OpenDocumentFile open);

} // namespace trovix::processing
