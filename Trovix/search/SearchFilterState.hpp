#pragma once
// The criteria of the search filter, which narrows a result list without
// searching again, and the test of one hit against them.
//
// Every field has a value meaning "not set"; the initial state has all of
// them. Bounds are inclusive. A hit's urlString serves as its file path: a
// missing or unreadable file has size 0 and no tags. A mail hit has size 0
// and no tags without any file-system read (its urlString is a message id).
// File tags are the freedesktop ones: the comma-separated extended attribute
// "user.xdg.tags". The state lives in memory only.

#include "Trovix/search/FileTypeCategory.hpp"
#include "Trovix/search/MatchCounts.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trovix::search {

struct SearchFilterState {
    std::set<FileTypeCategory> selectedFileTypes; ///< the hit's category must be one of them
    std::set<std::string> selectedFinderTags;     ///< the file must carry at least one
    std::optional<std::int64_t> fileSizeMin;      ///< bytes
    std::optional<std::int64_t> fileSizeMax;      ///< bytes
    std::optional<WallTime> dateRangeMin;         ///< earliest fileModifiedDate
    std::optional<WallTime> dateRangeMax;         ///< latest fileModifiedDate
    std::optional<std::int64_t> pageCountMin;
    std::optional<std::int64_t> pageCountMax;
    std::set<std::string> selectedRootFolders; ///< paths of searchable folders
    std::int64_t minimumMatchCount = 0;        ///< below 1: off

    /// Criterion groups set, 0 to 7 (a range with both bounds counts once).
    int activeFilterCount() const;

    /// True when `item` meets every set criterion. Tested in the order file
    /// type, tags, size, dates, pages, folder, matches; the first failure ends
    /// the test, so later file-system reads are skipped. Reads the file system
    /// on the calling thread.
    bool passes(const PimItem& item, const MatchCounts& matchCounts) const;

    /// Size in bytes of the item at `path` (a final symbolic link not
    /// followed); 0 when it can't be read.
    static std::int64_t fileSize(const std::filesystem::path& path);
    /// The tag names of the file at `path`, in stored order; empty when it has
    /// none or they can't be read.
    static std::vector<std::string> finderTags(const std::filesystem::path& path);
    /// False for a mail hit, whose urlString is a message id, never a path.
    static bool hasFile(const PimItem& item) { return item.type() != PimItemTypes::emailMessage; }

    friend bool operator==(const SearchFilterState&, const SearchFilterState&) = default;
};

} // namespace trovix::search
