#pragma once
// SearchFolderSnapshot — the searchable folders of the sidebar, in sidebar
// order, for readers on other threads (the local API's folder lookups). The
// global state replaces the list whenever its searchable sidebar entries are
// assigned; readers copy it under the lock and work on the copy.
//
// Actor: `mutex` guards `stored` and is held only while the list is replaced
// or copied. Any thread.

#include <mutex>
#include <string>
#include <vector>

namespace trovix {

class SearchFolderSnapshot {
public:
    struct Folder {
        std::string urlString; ///< the folder's path as its sidebar record holds it
        bool isAiFolder = false;
        bool operator==(const Folder&) const = default;
    };

    /// The process-wide snapshot, empty until the global state stores one.
    static SearchFolderSnapshot& shared();

    void store(std::vector<Folder> folders);
    /// The urlString of every stored folder, in order.
    std::vector<std::string> folders() const;
    /// A copy of the stored folders.
    std::vector<Folder> storedFolders() const;

private:
    mutable std::mutex mutex;
    std::vector<Folder> stored; // guarded by mutex
};

} // namespace trovix
