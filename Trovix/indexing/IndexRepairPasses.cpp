#include "Trovix/indexing/IndexRepairPasses.hpp"

#include "Trovix/indexing/SearchIndexMaintenance.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"
#include "UlaTools/Log.hpp"

#include <exception>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trovix::indexing {

using storage::shardCount;

std::int64_t folderFoldingVersion(std::string_view rootFolderUrlString) {
    return folderFoldingVersion(rootFolderUrlString, platform::SettingsStore::standard());
}

std::int64_t folderFoldingVersion(std::string_view rootFolderUrlString, const platform::SettingsStore& settings) {
    return settings.intValue(std::string(foldingVersionPrefix) + std::string(rootFolderUrlString), 0);
}

IndexRepairPasses::IndexRepairPasses(FolderIndexParts parts, RepairClaims& claims,
                                     QueueForProcessing queueForProcessing)
    : IndexRepairPasses(std::move(parts), claims, std::move(queueForProcessing), platform::SettingsStore::standard()) {}

IndexRepairPasses::IndexRepairPasses(FolderIndexParts parts, RepairClaims& claims,
                                     QueueForProcessing queueForProcessing, platform::SettingsStore& settings)
    : parts(std::move(parts)), claims(claims), queueForProcessing(std::move(queueForProcessing)),
      settings(settings) {}

std::string IndexRepairPasses::key(std::string_view prefix) const {
    return std::string(prefix) + parts.rootFolderUrlString;
}

bool IndexRepairPasses::cancelled() const {
    return parts.cancellationToken && parts.cancellationToken->isCancelled();
}

bool IndexRepairPasses::isDone(std::string_view prefix) const {
    return settings.boolValue(key(prefix), false);
}

bool IndexRepairPasses::record(std::string_view prefix, const nlohmann::json& value) {
    try {
        settings.set(key(prefix), value);
        return true;
    } catch (const std::exception& error) {
        // The settings file can't be written, or can't hold the key (a folder
        // path that is no UTF-8 makes no JSON key).
        ula::logMessage("IndexRepairPasses: " + key(prefix) + " not recorded: " + error.what());
        return false;
    }
}

RepairOutcome IndexRepairPasses::finish(std::string_view prefix, const nlohmann::json& value,
                                        std::optional<std::string> logLine) {
    RepairOutcome outcome{true, record(prefix, value), std::nullopt};
    if (outcome.recorded && logLine) {
        ula::logMessage(*logLine);
        outcome.logLine = std::move(logLine);
    }
    return outcome;
}

std::int64_t IndexRepairPasses::processAgain(const std::vector<PimItem>& wanting, RepairClaims::Moment readAt) {
    // A document another pass has queued is being processed again, and one
    // whose repair ended a save since `readAt` may have been read before its
    // rows were written anew: their rows and entries are not this pass's to
    // remove.
    const std::vector<PimItem> items = claims.claim(wanting, readAt);
    if (items.empty()) return 0;
    // Their rows are gone until their processing writes them again: until the
    // last is queued, the processing tracker counts this as work under way.
    const auto handingIn = processing::ProcessingTasks::shared().hold();
    std::set<std::uint32_t> hashes;
    for (const PimItem& item : items) hashes.insert(item.combinedHash());
    {
        const RepairClaims::Clearing clearing(claims, hashes);
        if (!parts.databaseBalancer.markTombstones(hashes)) {
            ula::logMessage("IndexRepairPasses: stored entries not tombstoned, " + std::to_string(items.size()) +
                            " documents stay as they are");
            for (const std::uint32_t hash : hashes) claims.release(hash);
            return 0;
        }
        auto indexRows = std::async(std::launch::async, [&] { FolderSearch(parts).deleteIndexRows(hashes); });
        parts.ocrRectsDatabaseBalancer.deleteOcrRects(hashes);
        indexRows.get();
    }
    if (queueForProcessing)
        for (const PimItem& item : items) queueForProcessing(item);
    return static_cast<std::int64_t>(items.size());
}

namespace {

enum class Rows { unknown, none, own, foreign };

/// Document → the paths of its rows in one store.
using RowPaths = std::unordered_map<std::uint32_t, std::vector<std::string>>;

/// Whose rows a store holds under the document's identity.
Rows rowsOf(const std::optional<RowPaths>& rowPaths, const PimItem& item) {
    if (!rowPaths) return Rows::unknown; // a shard that can't be read says nothing
    const auto found = rowPaths->find(item.combinedHash());
    if (found == rowPaths->end()) return Rows::none;
    for (const auto& path : found->second)
        if (path != item.urlString()) return Rows::foreign;
    return Rows::own;
}

/// Rows a store reads under one hold of its shard: the check runs at every
/// start beside the first searches, which wait for the shard while it is held
/// (a few milliseconds a slice, not a whole shard's rows).
constexpr std::size_t rowPathsSlice = 256;

/// The paths of the rows of `stored` documents, in row order, from a shard
/// read slice by slice in one pass over its rows (`rowsAfter(rowId, limit)`):
/// a look-up per document costs several times that at every start. Nothing
/// when a slice could not be read.
template <typename RowsAfter>
std::optional<RowPaths> rowPathsBySlice(const std::set<std::uint32_t>& stored, RowsAfter&& rowsAfter) {
    RowPaths found;
    found.reserve(stored.size());
    for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
        auto slice = rowsAfter(after, rowPathsSlice);
        if (!slice) return std::nullopt;
        for (auto& row : *slice)
            if (stored.contains(row.combinedHash)) found[row.combinedHash].push_back(std::move(row.urlPath));
        if (slice->size() < rowPathsSlice) return found;
        after = slice->back().rowId;
    }
}

} // namespace

RepairOutcome IndexRepairPasses::requeueDocumentsWithoutIndexRows() {
    const RepairClaims::Moment readAt = claims.now();
    std::mutex found;
    std::vector<PimItem> incomplete; // guarded by found
    std::vector<PimItem> foreign;    // guarded by found; not complete, with another document's rows
    storage::forEachShardInParallel(shardCount, [&](std::uint32_t shard) {
        if (cancelled()) return;
        const std::set<std::uint32_t> stored = parts.databaseBalancer.combinedHashes(shard);
        if (stored.empty()) return;
        const auto items = parts.databaseBalancer.pimItemsHashesDict().pimItems(
            shard, std::vector<std::uint32_t>(stored.begin(), stored.end()));
        const auto text = rowPathsBySlice(stored, [&](std::int64_t after, std::size_t limit) {
            return parts.ftsDatabaseBalancer.rowPathsAfter(shard, after, limit);
        });
        const auto numbers = rowPathsBySlice(stored, [&](std::int64_t after, std::size_t limit) {
            return parts.numbersDatabaseBalancer.rowPathsAfter(shard, after, limit);
        });
        std::lock_guard lock(found);
        for (const auto& [hash, item] : items) {
            const Rows textRows = rowsOf(text, item);
            const Rows numberRows = rowsOf(numbers, item);
            const auto wanting = [](Rows rows) { return rows == Rows::none || rows == Rows::foreign; };
            if (item.processingState() == PimItemProcessingStates::complete) {
                if (wanting(textRows) || wanting(numberRows)) incomplete.push_back(item);
            } else if (textRows == Rows::foreign || numberRows == Rows::foreign) {
                foreign.push_back(item);
            }
        }
    });
    if (cancelled()) return {true, false, std::nullopt};
    if (!foreign.empty()) {
        std::set<std::uint32_t> hashes;
        for (const PimItem& item : foreign) hashes.insert(item.combinedHash());
        FolderSearch(parts).deleteIndexRows(hashes);
        parts.ocrRectsDatabaseBalancer.deleteOcrRects(hashes);
        ula::logMessage("Zeilen anderer Dokumente entfernt: " + std::to_string(foreign.size()));
    }
    if (incomplete.empty()) return {true, false, std::nullopt};
    const std::int64_t count = processAgain(incomplete, readAt);
    if (count == 0) return {true, false, std::nullopt};
    std::string line = "Dokumente ohne Volltext- oder Zahlenzeile neu eingereiht: " + std::to_string(count);
    ula::logMessage(line);
    return {true, false, std::move(line)};
}

bool IndexRepairPasses::recordNothingToRepair() {
    // The passes' entries are one change of the settings: one write of the
    // file for a new folder, not one per pass.
    std::vector<std::pair<std::string, nlohmann::json>> entries;
    if (settings.intValue(key(foldingVersionPrefix), 0) < currentFoldingVersion)
        entries.emplace_back(key(foldingVersionPrefix), currentFoldingVersion);
    for (const std::string_view prefix : {emptiedContentRepairPrefix, ocrRectsDeduplicatedPrefix, textLayerTailRepairPrefix})
        if (!isDone(prefix)) entries.emplace_back(key(prefix), true);
    if (entries.empty()) return true;
    try {
        settings.setValues(entries);
        return true;
    } catch (const std::exception& error) {
        ula::logMessage("IndexRepairPasses: the passes of " + parts.rootFolderUrlString +
                        " not recorded: " + error.what());
        return false;
    }
}

RepairOutcome IndexRepairPasses::refoldSearchIndexIfNeeded() {
    if (settings.intValue(key(foldingVersionPrefix), 0) >= currentFoldingVersion) return {};
    static const storage::CancellationToken neverCancelled;
    const storage::CancellationToken& token = parts.cancellationToken ? *parts.cancellationToken : neverCancelled;
    const auto fullText = parts.ftsDatabaseBalancer.refoldAll(token);
    // The OCR texts are re-folded whatever the full-text run answered.
    const auto ocr = parts.ocrRectsDatabaseBalancer.refoldAll(token);
    if (!fullText || !ocr || cancelled()) return {true, false, std::nullopt};
    std::optional<std::string> line;
    if (*fullText > 0 || *ocr > 0) {
        line = "Suchindex nachgefaltet: " + std::to_string(*fullText) + " Volltext-, " + std::to_string(*ocr) +
               " OCR-Zeilen";
    }
    return finish(foldingVersionPrefix, currentFoldingVersion, std::move(line));
}

RepairOutcome IndexRepairPasses::repairEmptiedContentIfNeeded() {
    if (isDone(emptiedContentRepairPrefix)) return {};
    const RepairClaims::Moment readAt = claims.now();
    const auto hashes = parts.ftsDatabaseBalancer.emptiedCombinedHashes();
    if (!hashes) return {};
    if (cancelled()) return {true, false, std::nullopt};
    if (hashes->empty()) return finish(emptiedContentRepairPrefix, true, std::nullopt);

    std::vector<PimItem> documents;
    for (std::uint32_t hash : *hashes) {
        auto item = parts.pimItemsDict.pimItem(hash);
        if (!item) item = parts.databaseBalancer.pimItemsHashesDict().pimItem(hash, hash % shardCount);
        if (!item || item->processingState() == PimItemProcessingStates::notSupported) continue;
        documents.push_back(std::move(*item));
    }
    const std::int64_t count = processAgain(documents, readAt);
    std::optional<std::string> line;
    if (count >= 1) line = "Von 1.34 geleerten Volltext neu erkannt: " + std::to_string(count) + " Dokumente";
    return finish(emptiedContentRepairPrefix, true, std::move(line));
}

RepairOutcome IndexRepairPasses::deduplicateOcrRectsIfNeeded() {
    if (isDone(ocrRectsDeduplicatedPrefix)) return {};
    static const storage::CancellationToken neverCancelled;
    const auto removed = parts.ocrRectsDatabaseBalancer.removeDuplicateRows(
        parts.cancellationToken ? *parts.cancellationToken : neverCancelled);
    if (!removed || cancelled()) return {true, false, std::nullopt};
    std::optional<std::string> line;
    if (*removed >= 1) line = "Mehrfach gespeicherte OCR-Zeilen entfernt: " + std::to_string(*removed);
    return finish(ocrRectsDeduplicatedPrefix, true, std::move(line));
}

RepairOutcome IndexRepairPasses::repairTextLayerTailsIfNeeded() {
    if (isDone(textLayerTailRepairPrefix)) return {};
    // The repair compares the stored tail with the current folding: wait for the re-folding.
    if (settings.intValue(key(foldingVersionPrefix), 0) <= 1) return {};
    static const storage::CancellationToken neverCancelled;
    const auto repaired = parts.ftsDatabaseBalancer.repairTextLayerTails(
        parts.cancellationToken ? *parts.cancellationToken : neverCancelled, textLayerTailRepairs);
    if (!repaired || cancelled()) return {true, false, std::nullopt};
    std::optional<std::string> line;
    if (*repaired >= 1) line = "Textebenen-Anhang neu geschrieben: " + std::to_string(*repaired) + " Dokumente";
    return finish(textLayerTailRepairPrefix, true, std::move(line));
}

} // namespace trovix::indexing
