/*
 * Turns a path into bookmark data stored in a file, and reads that file back into a path. The
 * methods share only the file at documentsDirectory() / name, so resolving and removing need the
 * exact name used for saving.
 */
#include "UlaTools/SecurityBookmarks2.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "UlaTools/FolderBookmark.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/internal/Shared.hpp"

#include <unistd.h>

namespace fs = std::filesystem;

namespace ula {
using internal::printLine;

bool SecurityBookmarks2::saveBookmark(const fs::path& url, const std::string& name) {
    std::string error;
    auto data = makeFolderBookmark(url, error);
    // Checked before the disk is touched: a failure here leaves a bookmark already stored under
    // this name as it was.
    if (!data) {
        printLine(error);
        return false;
    }
    try {
        platform::paths::ensureDirectory(documentsDirectory());
        platform::writeFileAtomically(documentsDirectory() / name, *data);
    } catch (const platform::FileError& e) {
        printLine(e.what());
        return false;
    }
    return true;
}

std::optional<fs::path> SecurityBookmarks2::resolveBookmark(const std::string& name) {
    fs::path file = documentsDirectory() / name;
    std::error_code ec;
    // With the error code this overload doesn't throw; a failed lookup reads as a missing file.
    if (!fs::exists(file, ec)) return std::nullopt;
    printLine("bookmarkData Url " + file.string());
    std::string data, error;
    if (!readFolderBookmarkFile(file, data, error)) {
        printLine(error);
        return std::nullopt;
    }
    auto resolved = resolveFolderBookmark(data, error);
    if (!resolved) {
        printLine(error);
        return std::nullopt;
    }
    // The stale file stays on disk, so later calls read it again until it is saved anew or
    // removed.
    if (resolved->isStale) return std::nullopt;
    return resolved->path;
}

void SecurityBookmarks2::removeBookmark(const std::string& name) {
    fs::path file = documentsDirectory() / name;
    // A missing file counts as a failure too, so removing a name twice prints the second time.
    if (::unlink(file.c_str()) != 0) printLine("Delete failed e354656 " + file.string());
}

} // namespace ula
