/*
 * Keeps one list that is replaced whole and read by copying, both under one mutex, so no reference
 * into it outlives the lock.
 */
#include "TrovixGlobal/SearchFolderSnapshot.hpp"

namespace trovix {

SearchFolderSnapshot& SearchFolderSnapshot::shared() {
    // Built on the first call; concurrent first callers wait for that one construction.
    static SearchFolderSnapshot snapshot;
    return snapshot;
}

void SearchFolderSnapshot::store(std::vector<Folder> folders) {
    std::lock_guard lock(mutex);
    stored = std::move(folders);
}

std::vector<std::string> SearchFolderSnapshot::folders() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> paths;
    paths.reserve(stored.size());
    for (const auto& folder : stored) paths.push_back(folder.urlString);
    return paths;
}

std::vector<SearchFolderSnapshot::Folder> SearchFolderSnapshot::storedFolders() const {
    std::lock_guard lock(mutex);
    return stored;
}

} // namespace trovix
