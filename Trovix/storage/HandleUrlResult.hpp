#pragma once
// What the folder walker and the file-event handling produce for one file of a
// searchable folder: its shard, its identity, the fresh record built from its
// current attributes, and whether the system processes files of its kind. The
// folder's data manager compares it with what it already knows to tell new,
// changed and unchanged files apart. Producers return no result (nullopt) for
// a directory (an ".rtfd" package counts as a file) and for a file whose
// attributes can't be read.
//
// Producers' rule for the record: processing state readyForProcessing when
// isProcessingItem is true, notSupported otherwise; page count -1; content
// hash 0; and pimItem->combinedHash() == combinedHash.

#include "TrovixGlobal/PimItem.hpp"

#include <cstdint>
#include <optional>

namespace trovix::storage {

struct HandleUrlResult {
    /// Shard of the file: combinedHash % 20.
    std::uint32_t balancerId = 0;
    /// Combined hash of the file's URL and its content modification date.
    std::uint32_t combinedHash = 0;
    /// The record built for the file from its current attributes.
    std::optional<PimItem> pimItem;
    /// True when the lowercased extension is a supported file type and, for a
    /// non-empty extension, not one of the user's excluded extensions.
    std::optional<bool> isProcessingItem;
    /// Size and inode of the file when classified: with the modification time
    /// they tell two saves of one file apart that fall into one second (and so
    /// share a combined hash).
    std::uint64_t fileSize = 0;
    std::uint64_t inode = 0;
};

} // namespace trovix::storage
