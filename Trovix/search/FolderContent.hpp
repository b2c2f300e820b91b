#pragma once
// The content of a folder as the folder list shows it: one row per visible
// directory entry, sorted by the folder sort order, after a back-navigation
// row when the folder is a sub-folder of a searchable folder.
//
// An entry's row is the folder's stored document for its path when the
// folder's index holds one, else the entry as found on disk; a file whose
// path isn't stored may still be stored under its combined hash (the same
// file under another spelling of its path); otherwise it becomes a new row,
// ready for processing when its extension is indexed, else not supported.
//
// The stored documents are gathered once per load: the folder's entries of
// the item maps and of the item store, one pass over each, then one lookup
// of all combined hashes still unmatched. Nothing is looked up entry by
// entry, so a large folder under a large index loads in time proportional to
// the two, not to their product.
//
// Pure apart from the reads of the disk and the registry; any thread. The
// load blocks on both, so the folder list runs it off the main thread.

#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::search {

/// One row per visible entry of `folderUrl` in listing order: a folder (a
/// package counts as a file) or a file with its modification date and
/// combined hash. Nothing when the folder can't be listed.
std::vector<PimItem> folderEntryRows(const std::filesystem::path& folderUrl,
                                     const std::filesystem::path& rootFolderUrl);

/// The folder list's order of two rows: by name for a2z, z2a and relevance;
/// by modification date (new2Old, old2New) or added date (recentlyAdded),
/// folders first, equal dates by name.
bool folderOrder(SortOrders order, const PimItem& a, const PimItem& b);

/// The rows in `order` (stable: equal rows keep their order), the first
/// back-navigation row, if any, at the top; further back rows are dropped.
std::vector<PimItem> sortedFolderItems(const std::vector<PimItem>& rows, SortOrders order);

/// True when the lists agree row by row in id, urlString, processing state,
/// file name, modification date, page count and indexed date (hashes, other
/// dates and the type are not compared).
bool rowsAreUnchanged(const std::vector<PimItem>& a, const std::vector<PimItem>& b);

/// Where `item` goes into `rows`, which are sorted by `order`: unless
/// `forceSort`, a name order keeps `currentIndex`; otherwise the index of the
/// first row (back rows skipped) before which `item` sorts, else the end.
std::size_t insertionIndex(const std::vector<PimItem>& rows, const PimItem& item, std::size_t currentIndex,
                           bool forceSort, SortOrders order);

/// Where `arriving` go when they are put into `rows` (sorted by `order`) at
/// once: each after the rows it doesn't sort before, as insertionIndex
/// (forced) would place them one after another in the order given. Sorts
/// `arriving` by `order` (stable) and returns the index of each in the rows
/// after (ascending; RowRearrangement::inserted).
std::vector<std::size_t> sortedInsertionPlaces(const std::vector<PimItem>& rows, std::vector<PimItem>& arriving,
                                               SortOrders order);

/// True when `item`, a newer version of the row at `index` of `rows` (sorted
/// by `order`), stays at that index: where the row taken out and `item` put
/// back by insertionIndex (not forced) would land it there again.
bool keepsPlace(const std::vector<PimItem>& rows, const PimItem& item, std::size_t index, SortOrders order);

/// The sorted rows of the folder `folderItem` names (its urlString and
/// rootFolderUrl). `isSearchableFolder` tells that the folder is itself a
/// searchable folder, which gets no back row. Nothing when `stop` was
/// requested before the rows were complete.
std::optional<std::vector<PimItem>> loadFolderContent(const indexing::CoreManagerData& registry,
                                                      const PimItem& folderItem, bool isSearchableFolder,
                                                      SortOrders order, std::stop_token stop);

} // namespace trovix::search
