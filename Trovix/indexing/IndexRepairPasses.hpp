#pragma once
// IndexRepairPasses — the one-time passes that bring a folder's stored rows,
// written by earlier versions, into the current form:
//
//   refoldSearchIndexIfNeeded     re-folds stored full-text and OCR texts with
//                                 the current folding; sets the folding version
//                                 to currentFoldingVersion
//   repairEmptiedContentIfNeeded  queues documents whose full text was stored
//                                 empty for recognition again
//   deduplicateOcrRectsIfNeeded   removes OCR rectangle rows stored twice
//   repairTextLayerTailsIfNeeded  rewrites verbatim text-layer appendices into
//                                 the marked form (only once the folder is re-folded)
//
// and one check that runs at every start, because it repairs what a failed
// or lost write leaves behind (a power cut loses the last commits of the
// full-text and number shards, which are not synced at each commit):
//
//   requeueDocumentsWithoutIndexRows  queues the documents that the item store
//                                 holds as complete but whose full-text or
//                                 number row is missing or another document's,
//                                 and removes the rows another document left
//                                 under the identity of one that is not complete
//                                 (two documents that shared an identity in
//                                 earlier versions wrote into each other's rows)
//
// Each pass records its completion in the settings under a fixed prefix
// followed by the folder's rootFolderUrlString, and returns at once when that
// entry says it is done. Invariant: a pass records nothing when it was
// interrupted, i.e. the folder's cancellation token was set or a store run did
// not complete (a shard failed); it runs again when the folder is next
// enqueued. The emptied-content repair is the exception the format allows: it
// records its completion even when some listed documents could not be found.
//
// The settings entries are never removed: a folder registered again under the
// same path finds its passes done.
//
// The passes are run one at a time per folder by SearchIndexMaintenance (the
// data manager implements MaintainedFolder by delegating to this class). They
// never throw for store failures; every method returns what it did so that the
// caller (and tests) can see whether it recorded completion. A document is
// repaired by one pass at a time: processAgain() leaves alone the documents
// whose repair another pass holds in the folder's RepairClaims.

#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/indexing/RepairClaims.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::indexing {

/// Settings prefixes of the four passes (followed by rootFolderUrlString).
inline constexpr std::string_view foldingVersionPrefix = "searchIndexFoldingVersion_";
inline constexpr std::string_view emptiedContentRepairPrefix = "searchIndexEmptiedContentRepair_";
inline constexpr std::string_view ocrRectsDeduplicatedPrefix = "ocrRectsDeduplicated_";
inline constexpr std::string_view textLayerTailRepairPrefix = "searchIndexTextLayerTailRepair_";

/// The folding version the re-folding pass records. Version 2 was the first
/// re-folding; 3 adds the final-sigma rule. A folder below this version is
/// re-folded once more (only rows whose text changes are rewritten).
inline constexpr std::int64_t currentFoldingVersion = 3;

/// The folder's folding version from the standard settings: 0 when absent.
/// Below 1 its searches also use the previous folding; above 1 it has been
/// re-folded at least once.
std::int64_t folderFoldingVersion(std::string_view rootFolderUrlString);
/// The same, read from `settings` (a search reads it for each folder it goes over).
std::int64_t folderFoldingVersion(std::string_view rootFolderUrlString, const platform::SettingsStore& settings);

/// What one pass did.
struct RepairOutcome {
    bool ran = false;      ///< false when its entry said it was done (or it had nothing to start from)
    bool recorded = false; ///< completion written to the settings
    std::optional<std::string> logLine;

    friend bool operator==(const RepairOutcome&, const RepairOutcome&) = default;
};

class IndexRepairPasses {
public:
    /// Queues one document for processing again: counts it as one more
    /// document to process for the folder and hands its file to the folder's
    /// file-event handling. Runs after its rows were removed.
    using QueueForProcessing = std::function<void(const PimItem& item)>;

    /// Passes over `parts` that claim the documents they process again in
    /// `claims` (the folder's, which outlives the passes), recording in
    /// `settings` (the standard store by default).
    IndexRepairPasses(FolderIndexParts parts, RepairClaims& claims, QueueForProcessing queueForProcessing);
    IndexRepairPasses(FolderIndexParts parts, RepairClaims& claims, QueueForProcessing queueForProcessing,
                      platform::SettingsStore& settings);

    RepairOutcome requeueDocumentsWithoutIndexRows();
    RepairOutcome refoldSearchIndexIfNeeded();
    RepairOutcome repairEmptiedContentIfNeeded();
    RepairOutcome deduplicateOcrRectsIfNeeded();
    RepairOutcome repairTextLayerTailsIfNeeded();

    /// For a folder whose index holds nothing yet: records every one-time pass
    /// as done and the current folding version, since the rows this version
    /// writes need none of them. Entries already recorded are not written
    /// again. False when the settings could not be written.
    bool recordNothingToRepair();

    /// Processes the documents again, `items` as read at `readAt`: those whose
    /// repair no other pass holds and whose repair ended no save since are
    /// claimed, their stored entries are tombstoned first (were their rows
    /// removed while the entry still said complete, the folder would hold a
    /// complete document without text), then their full-text, number and OCR
    /// rows are removed, with their saves held off meanwhile, and each is
    /// queued. Nothing happens (and the claims are given back) when the
    /// entries can't be tombstoned. Returns how many were queued.
    std::int64_t processAgain(const std::vector<PimItem>& items, RepairClaims::Moment readAt);

private:
    std::string key(std::string_view prefix) const;
    bool cancelled() const;
    bool isDone(std::string_view prefix) const;
    /// Writes the value; false (and a log line) when the settings file can't be written.
    bool record(std::string_view prefix, const nlohmann::json& value);
    RepairOutcome finish(std::string_view prefix, const nlohmann::json& value, std::optional<std::string> logLine);

    FolderIndexParts parts;
    RepairClaims& claims;
    QueueForProcessing queueForProcessing;
    platform::SettingsStore& settings;
};

} // namespace trovix::indexing
