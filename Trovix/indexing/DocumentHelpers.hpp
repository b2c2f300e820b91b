#pragma once
// Helpers on the document record shared by several subsystems: the path of an
// item's converted PDF, items for file-system entries and the folder list's
// back-navigation row, the test for failed cloud conversions, and the
// comparators and sort keys of the folder list.
//
// Threading: stateless; the factories and cloudWorkDirectory touch the file
// system on the calling thread.

#include "TrovixGlobal/PimItem.hpp"

#include <filesystem>
#include <functional>

namespace trovix::indexing {

/// True for cloudFailed and cloudRejected only.
bool isCloudFailure(PimItemProcessingStates state);

/// <storage folder of the item's root>/cloud_v2/<combinedHash>.pdf. Creates
/// "cloud_v2" when missing; a failure to create it is ignored.
std::filesystem::path cloudWorkDirectory(const PimItem& item);

/// The item of a file or folder found on disk: id and urlString from the NFC
/// path, the file's modification date and combined hash (folders: epoch and 0),
/// state complete.
PimItem pimItemForFileSystemUrl(const std::filesystem::path& url, const std::filesystem::path& rootFolderUrl,
                                bool isFolder);

/// The row leading back to `folderUrl` in the folder list; its id is the stable
/// UUID of "parent:" + the NFC path, so it never equals the folder's own item.
PimItem parentFolderItem(const std::filesystem::path& folderUrl, const std::filesystem::path& rootFolderUrl);

/// The name as the file manager shows it: the last path component, composed.
std::string displayName(const std::filesystem::path& url);

/// Names ordered as the file manager orders them: case-insensitive first,
/// numbers by value (file2 before file10), locale-aware.
bool nameAscending(const PimItem& a, const PimItem& b);
bool nameDescending(const PimItem& a, const PimItem& b);

WallTime modifiedDateKey(const PimItem& item);
/// The date recentlyAdded sorts by: the far future for an item not yet indexed
/// and waiting for processing, else indexedDate, else the later of the
/// modification and creation dates.
WallTime addedDateKey(const PimItem& item);

using ItemComparator = std::function<bool(const PimItem&, const PimItem&)>;
using DateKey = std::function<WallTime(const PimItem&)>;

/// Non-file rows (folders, back-navigation) come before files; among non-files
/// and among files of equal key date `tieBreak` decides; otherwise the key
/// date, newest first when `descending`.
bool dateOrder(const PimItem& a, const PimItem& b, const ItemComparator& tieBreak, const DateKey& key,
               bool descending);

} // namespace trovix::indexing
