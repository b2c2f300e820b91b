#pragma once
// One run of the indexing engine over a folder, as the program starts it: a
// registry of its own with the directory scanner as first scan, the folder
// registered, its first scan done and every document it started processed;
// and what the tests ask of it afterwards.

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/FolderEvents.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace trovix::indexing {

/// A text long enough to be read as text (no page image): `count` lines around `words`.
inline std::string textLines(const std::string& words, int count = 120) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "Zeile " + std::to_string(i) + " " + words + ".\n";
    return text;
}

struct ProgramRun {
    explicit ProgramRun(const std::filesystem::path& root) : registry(CoreManagerData::create()) {
        registry->setFirstScan(directoryScannerFirstScan(*registry));
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        registry->waitForFirstScans();
        settle();
    }
    void settle() {
        manager->folderEvents().waitUntilIdle();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    }
    SearchParameters query(const std::string& words) const {
        return SearchParameters({manager->rootFolderUrl().string()}, std::nullopt, words, SortOrders::new2Old,
                                std::nullopt, std::nullopt, DateSearchParameters{}, false, true);
    }
    /// The file names of the documents the folder's result list shows for `words`.
    std::set<std::string> found(const std::string& words) {
        std::set<std::string> names;
        for (const auto& item : FolderSearch(*manager).search(query(words), 50)) names.insert(item.fileName());
        return names;
    }
    /// The file names of the full-text rows that hold `words`.
    std::set<std::string> rows(const std::string& words) {
        std::set<std::string> names;
        for (const auto& hit : FolderSearch(*manager).searchFts(query(words), 50, true, true))
            names.insert(std::filesystem::path(hit.urlPath).filename());
        return names;
    }
    std::optional<PimItemProcessingStates> state(const std::filesystem::path& file) {
        const auto item = manager->itemForUrl(file.string());
        return item ? std::optional(item->processingState()) : std::nullopt;
    }
    /// The identity of the document at `file`, 0 when there is none.
    std::uint32_t identity(const std::filesystem::path& file) {
        const auto item = manager->itemForUrl(file.string());
        return item ? item->combinedHash() : 0;
    }
    /// The stored full text of the document at `file`.
    std::string text(const std::filesystem::path& file) {
        const std::uint32_t hash = identity(file);
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash).value_or("");
    }
    void report(const std::filesystem::path& file, PimFilePresenter_v3::FileChangeType change) {
        manager->folderEvents().handleEvent(file, change);
        settle();
    }

    std::shared_ptr<CoreManagerData> registry;
    std::shared_ptr<BalancedDataManager> manager;
};

} // namespace trovix::indexing
