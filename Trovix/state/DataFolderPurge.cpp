#include "Trovix/state/DataFolderPurge.hpp"

#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Uuid.hpp"

#include <cstdio>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace trovix::state {

namespace {

// Removes `item` and everything below it, checking `stop` at every entry; a
// link is removed, never followed.
void removeTree(const fs::path& item, std::stop_token stop) {
    if (stop.stop_requested()) return;
    if (fs::is_directory(fs::symlink_status(item))) {
        for (const auto& entry : fs::directory_iterator(item)) {
            removeTree(entry.path(), stop);
            if (stop.stop_requested()) return;
        }
    }
    fs::remove(item);
}

} // namespace

void deleteDirectoryDeferred(const fs::path& rootFolder) {
    // Only a folder this root owns: a storage name shared with another root
    // must never take that root's index away.
    if (const auto folder = existingStorageFolderUrl(rootFolder)) {
        const auto name = folder->filename().string();
        const auto destination =
            folder->parent_path() / (std::string(deletionMarkerPrefix) + ula::Uuid::random().toString() + "_" + name);
        ula::logMessage("deleteDirectoryDeferred " + name);
        std::error_code error;
        fs::rename(*folder, destination, error);
        if (error) ula::logMessage("deleteDirectoryDeferred failed: " + error.message());
    }
    clearStorageFolderCaches();
}

void purgeDeletedDataFolders(const fs::path& dataDirectory, std::stop_token stop) {
    try {
        std::error_code missing;
        if (!fs::is_directory(dataDirectory, missing)) return;
        for (const auto& entry : fs::directory_iterator(dataDirectory)) {
            if (entry.path().filename().string().rfind(deletionMarkerPrefix, 0) != 0) continue;
            removeTree(entry.path(), stop);
            if (stop.stop_requested()) return;
        }
    } catch (const fs::filesystem_error& error) {
        std::printf("Delete failed kkksi525i %s\n", error.what());
        std::fflush(stdout);
    }
}

} // namespace trovix::state
