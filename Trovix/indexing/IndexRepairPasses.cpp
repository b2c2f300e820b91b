#include "Trovix/indexing/IndexRepairPasses.hpp"

#include "Trovix/indexing/SearchIndexMaintenance.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"
#include "UlaTools/Log.hpp"

#include <future>
#include <utility>

namespace trovix::indexing {

namespace {
constexpr std::uint32_t shardCount = 20;
}

std::int64_t folderFoldingVersion(std::string_view rootFolderUrlString) {
    return platform::SettingsStore::standard().intValue(
        std::string(foldingVersionPrefix) + std::string(rootFolderUrlString), 0);
}

IndexRepairPasses::IndexRepairPasses(FolderIndexParts parts, QueueForProcessing queueForProcessing)
    : IndexRepairPasses(std::move(parts), std::move(queueForProcessing), platform::SettingsStore::standard()) {}

IndexRepairPasses::IndexRepairPasses(FolderIndexParts parts, QueueForProcessing queueForProcessing,
                                     platform::SettingsStore& settings)
    : parts(std::move(parts)), queueForProcessing(std::move(queueForProcessing)), settings(settings) {}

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
    } catch (const platform::SettingsError& error) {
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
    const auto hashes = parts.ftsDatabaseBalancer.emptiedCombinedHashes();
    if (!hashes) return {};
    if (cancelled()) return {true, false, std::nullopt};
    if (hashes->empty()) return finish(emptiedContentRepairPrefix, true, std::nullopt);

    FolderSearch search(parts);
    std::int64_t count = 0;
    for (std::uint32_t hash : *hashes) {
        auto item = parts.pimItemsDict.pimItem(hash);
        if (!item) item = parts.databaseBalancer.pimItemsHashesDict().pimItem(hash, hash % shardCount);
        if (!item || item->processingState() == PimItemProcessingStates::notSupported) continue;

        // The rows of the document go first, all three stores at once, as for
        // any document processed again.
        const std::set<std::uint32_t> only{hash};
        auto indexRows = std::async(std::launch::async, [&] { search.deleteIndexRows(only); });
        auto ocrRows = std::async(std::launch::async, [&] { parts.ocrRectsDatabaseBalancer.deleteOcrRects(only); });
        parts.databaseBalancer.markTombstones(only);
        indexRows.get();
        ocrRows.get();
        if (queueForProcessing) queueForProcessing(*item);
        ++count;
    }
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
